import { describe, expect, it } from 'vitest';
import { DICTIONARIES } from '../i18n/translate';
import { CollabRefusal, collabErrorText, insertMention, mentionQuery, mentionedIds, threadComments, withoutMarkers } from './onlineCollab';

const en = DICTIONARIES.en as Record<string, string>;
const t = (key: string) => en[key] ?? key;

describe('mentions', () => {
  it.each([
    ['hi @an', 'an'],
    ['@', ''],
    ['hi @', ''],
    ['hi @Ann and', null],
    ['mail@example', null],
    ['hi @Ann ', null],
  ])('%j asks for the member list with %j', (text, query) => expect(mentionQuery(text)).toBe(query));

  it('completes the last word and keeps the ids whose names are still in the text', () => {
    expect(insertMention('hi @an', 'Ann')).toBe('hi @Ann ');
    const chosen = [
      { id: 'u1', name: 'Ann' },
      { id: 'u2', name: 'Bo' },
    ];
    expect(mentionedIds('thanks @Ann ', chosen)).toEqual(['u1']);
    expect(mentionedIds('@Bo and @Ann', chosen)).toEqual(['u1', 'u2']);
  });
});

describe('answers of the service', () => {
  it('puts replies under their comment, in the order received', () => {
    const threads = threadComments([
      { id: 'a', body: 'first' },
      { id: 'r2', body: 'to b', parent_id: 'b' },
      { id: 'b', body: 'second' },
      { id: 'r1', body: 'to a', parent_id: 'a' },
      { id: 'r3', body: 'to b again', parent_id: 'b' },
    ]);
    expect(threads.map(({ comment, replies }) => [comment.id, replies.map((r) => r.id)])).toEqual([
      ['a', ['r1']],
      ['b', ['r2', 'r3']],
    ]);
  });

  it('drops the citation markers of an answer', () => {
    expect(withoutMarkers('We ship Friday [M1] and test [M12].')).toBe('We ship Friday and test.');
    expect(withoutMarkers('[M1] at the start stays')).toBe('[M1] at the start stays');
  });

  it.each([
    ['a known refusal', new CollabRefusal(403, 'email_not_verified'), 'Verify your email address first.'],
    ['a clip of the wrong length', new CollabRefusal(422, 'bad_clip_length'), 'A clip must be 1 second to 10 minutes long.'],
    ['an unknown refusal', new CollabRefusal(500, 'database_down'), 'Something went wrong. Please try again.'],
    ['a refusal without a code', new CollabRefusal(404, ''), 'Something went wrong. Please try again.'],
    ['signed out', new Error('cloud.signin'), en['v1810.err.signin']],
    ['the network switch off', new Error('cloud.netoff'), en['v1811.cloud.switchFirst']],
    ["the program's own text", new Error('This meeting is not shared online yet.'), 'This meeting is not shared online yet.'],
  ])('%s', (_, failure, text) => expect(collabErrorText(t, failure)).toBe(text));
});
