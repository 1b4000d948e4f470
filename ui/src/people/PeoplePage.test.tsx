import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { labelShown, talkTime } from './talkText';
import { AppEvent, Command } from '../bridge/names';
import { UI_LANGUAGES, type UiLanguage } from '../i18n/languages';
import { DICTIONARIES } from '../i18n/translate';
import { pasteInto } from '../lib/chars.testkit';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { PeoplePage, matchPeople } = await import('./PeoplePage');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const at = (path: string) => window.history.replaceState(null, '', path);

const anna = { key: 'name:anna-lee', name: 'Anna-Lee', voiceprintId: null, sampleCount: 0, meetingCount: 2, talkSeconds: 4000, lastMeetingAt: '2026-03-02T10:00:00Z' };
const bo = { key: 'vp:v1', name: 'Bo', voiceprintId: 'v1', sampleCount: 3, meetingCount: 0, talkSeconds: 0, lastMeetingAt: null };
const meeting = (id: string, date: string, talkSeconds: number, share: number, unitsPerMinute: number | null) => ({
  meetingId: id, title: `T ${id}`, date, lengthSeconds: 600, talkSeconds, share, unitsPerMinute, segments: 1,
  projectId: null, projectName: null, speakerKeys: ['system:1'],
});

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = { people_list: [anna, bo], [Command.plugin_dialog_message]: 'Ok' };
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(() => {
  cleanup();
  at('/');
});

const show = () =>
  render(
    <LanguageProvider>
      <PeoplePage />
    </LanguageProvider>,
  );

describe('the people list', () => {
  it('filters by the trimmed, lower-cased search and keeps the count of everybody', async () => {
    at('/people');
    show();
    await screen.findAllByTestId('person-card');
    fireEvent.change(screen.getByTestId('people-search'), { target: { value: '  ANNA ' } });
    expect(screen.getAllByTestId('person-card').map((c) => c.textContent)).toEqual([expect.stringContaining('Anna-Lee')]);
    expect(screen.getByText('2 people')).toBeTruthy();
    fireEvent.change(screen.getByTestId('people-search'), { target: { value: 'zzz' } });
    expect(screen.queryAllByTestId('person-card')).toHaveLength(0);
    expect(screen.queryByTestId('people-empty')).toBeNull();
  });

  it('finds a name typed with its accents composed, decomposed (as pasted from a Mac) or left out, or in full-width letters', () => {
    const people = [{ ...anna, key: 'name:\u00e9mile', name: 'E\u0301mile' }, { ...bo, name: 'Zo\u00eb' }];
    expect(matchPeople(people, '\u00c9MILE').map((p) => p.name)).toEqual(['E\u0301mile']);
    expect(matchPeople(people, 'zoe\u0308').map((p) => p.name)).toEqual(['Zo\u00eb']);
    expect(matchPeople(people, '\uff3a\uff2f').map((p) => p.name)).toEqual(['Zo\u00eb']);  // full-width, as an input method types
    // Without its accents, as the meeting search finds it.
    expect(matchPeople(people, 'zoe').map((p) => p.name)).toEqual(['Zo\u00eb']);
    expect(matchPeople(people, 'emile').map((p) => p.name)).toEqual(['E\u0301mile']);
    expect(matchPeople([{ ...anna, name: 'Jörg Müller' }], 'muller').map((p) => p.name)).toEqual(['Jörg Müller']);
  });

  it('shows the meeting count alone for a person without meetings, and the latest meeting\'s day as every page writes dates', async () => {
    at('/people');
    show();
    const lines = (await screen.findAllByTestId('person-line')).map((l) => l.textContent);
    expect(lines[1]).toBe('0 meetings');
    expect(lines[0]).toBe('2 meetings · about 1 h 7 min · latest Mar 2, 2026');
  });

  // The card's figures are parted as the language parts them: an English or Hindi card read
  // "2 meetings・about 1 h 7 min · latest …", a Japanese middle dot before its own separator.
  it.each([
    ['hi', '2 मीटिंग · लगभग 1 घं. 7 मि. · नवीनतम'],
    ['zh-TW', '2 場會議・約 1 小時 7 分・最近'],
  ] as const)('parts the figures of a card in %s with one separator', async (language, start) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    at('/people');
    show();
    const [line] = (await screen.findAllByTestId('person-line')).map((l) => l.textContent ?? '');
    expect(line.startsWith(start), line).toBe(true);
  });
});

describe('one person', () => {
  it('breaks the share line at a meeting without talk time and shows dashes there', async () => {
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = {
      person: anna,
      meetings: [meeting('m1', '2026-03-01', 30, 0.5, 80), meeting('m2', '2026-03-02', 0, 0, null), meeting('m3', '2026-03-03', 60, 1.4, 40)],
    };
    show();
    const share = await screen.findByTestId('share-chart');
    expect(within(share).getAllByTestId('trend-line')).toHaveLength(2);
    const rows = screen.getAllByTestId('person-meeting');
    expect(rows[0].textContent).toContain('T m3');  // newest first
    expect(within(rows[1]).getByTestId('meeting-talk').textContent).toBe('—');
    expect(within(rows[1]).getByTestId('meeting-pace').textContent).toBe('—');
    expect((within(rows[0]).getByTestId('share-bar') as HTMLElement).style.width).toBe('100%');
    expect((screen.getByTestId('person-delete') as HTMLButtonElement).disabled).toBe(true);
  });

  // A chart point's tooltip names the meeting with the interface language's own quotes and colon:
  // a Hindi or English page showed "「T m1」：50%" with the Chinese brackets.
  it.each([
    ['hi', '“मानक बैठक”: 50%'],
    ['en', '“मानक बैठक”: 50%'],
    ['fr', '« मानक बैठक » : 50 %'],
    ['zh-TW', '「मानक बैठक」：50%'],
  ] as const)('titles the chart points in %s with its own punctuation', async (language, ending) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = { person: anna, meetings: [{ ...meeting('m1', '2026-03-01', 30, 0.5, 80), title: 'मानक बैठक' }] };
    show();
    const share = await screen.findByTestId('share-chart');
    const title = share.querySelector('circle title')?.textContent ?? '';
    expect(title.replace(/\u00a0|\u202f/g, ' ').endsWith(ending), title).toBe(true);
  });

  it('renames a name person and moves to the key of the new name; blank or unchanged names call nothing', async () => {
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = { person: anna, meetings: [] };
    bridge.answers.people_rename = null;
    show();
    fireEvent.click(await screen.findByTestId('person-rename'));
    fireEvent.keyDown(screen.getByTestId('person-name-input'), { key: 'Enter', currentTarget: { value: '   ' } });
    fireEvent.click(screen.getByTestId('person-rename'));
    fireEvent.blur(screen.getByTestId('person-name-input'));
    expect(calls(Command.people_rename)).toHaveLength(0);

    bridge.answers.people_list = [{ ...anna, key: 'name:ann', name: 'Ann' }];
    fireEvent.click(screen.getByTestId('person-rename'));
    fireEvent.change(screen.getByTestId('person-name-input'), { target: { value: ' Ann ' } });
    fireEvent.keyDown(screen.getByTestId('person-name-input'), { key: 'Enter' });
    await waitFor(() => expect(window.location.search).toBe('?key=name%3Aann'));
    expect(calls(Command.people_rename)[0].args).toEqual({ personKey: 'name:anna-lee', name: 'Ann' });
  });

  it("names the merge's choice by its sentence, takes the focus there and gives it back to Merge on cancel", async () => {
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = { person: anna, meetings: [] };
    show();
    const open = await screen.findByTestId('person-merge');
    open.focus();
    fireEvent.click(open);
    const choice = await screen.findByRole('combobox', { name: 'Merge "Anna-Lee" into' });
    await waitFor(() => expect(document.activeElement).toBe(choice));
    fireEvent.click(within(screen.getByTestId('merge-panel')).getByRole('button', { name: DICTIONARIES.en['people.s21'] }));
    expect(screen.queryByTestId('merge-panel')).toBeNull();
    expect(document.activeElement).toBe(open);
  });

  // French and German put a no-break space before the sign ("50 %"; French's narrow one in newer
  // Unicode locale data); English and Chinese do not.
  it.each([
    ['en', /^50%$/],
    ['fr', /^50[\u00a0\u202f]%$/],
    ['de', /^50\u00a0%$/],
    ['zh-TW', /^50%$/],
  ])('writes a meeting share in %s as the language writes a percentage', async (language, expected) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = { person: anna, meetings: [meeting('m1', '2026-03-01', 30, 0.5, 80)] };
    show();
    const row = await screen.findByTestId('person-meeting');
    expect(within(row).getByTestId('share-bar').closest('td')?.textContent).toMatch(expected);
  });

  // The back end takes 50 characters, counted by code point: a name of rare Chinese characters or
  // of emoji, two UTF-16 units each, is not cut at 25 by the field.
  it('renames a person to a name of 50 rare characters whole, and cuts a 51st', async () => {
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = { person: anna, meetings: [] };
    bridge.answers.people_rename = null;
    show();
    fireEvent.click(await screen.findByTestId('person-rename'));
    const name = '𠮷😀'.repeat(25);
    pasteInto(screen.getByTestId('person-name-input'), `${name}𠮷`);
    expect((screen.getByTestId('person-name-input') as HTMLInputElement).value).toBe(name);
    fireEvent.keyDown(screen.getByTestId('person-name-input'), { key: 'Enter' });
    await waitFor(() => expect(calls(Command.people_rename)).toHaveLength(1));
    expect(calls(Command.people_rename)[0].args).toEqual({ personKey: 'name:anna-lee', name });
  });

  it('merges into the chosen person after asking, and goes to its page', async () => {
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    bridge.answers.people_get = { person: anna, meetings: [] };
    bridge.answers.people_merge = null;
    show();
    fireEvent.click(await screen.findByTestId('person-merge'));
    const choice = await screen.findByTestId('merge-choice');
    expect((screen.getByTestId('merge-go') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(choice, { target: { value: 'vp:v1' } });
    fireEvent.click(screen.getByTestId('merge-go'));
    await waitFor(() => expect(calls(Command.people_merge)).toHaveLength(1));
    expect(calls(Command.plugin_dialog_message)[0].args?.message).toBe(
      'Merge "Anna-Lee" into "Bo"? Every "Anna-Lee" in all meetings becomes "Bo".',
    );
    expect(calls(Command.people_merge)[0].args).toEqual({ fromKey: 'name:anna-lee', intoKey: 'vp:v1' });
    await waitFor(() => expect(window.location.search).toBe('?key=vp%3Av1'));
  });
});

// A rename, merge or voiceprint deletion in another window is told to this one, whose people read
// again; answers that come back out of turn leave the latest one shown.
describe('a person changed in another window', () => {
  const deferred = <T,>() => {
    let resolve!: (value: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  };

  it('reads the list again and shows the latest answer, not an earlier one that comes late', async () => {
    at('/people');
    show();
    await screen.findByText('Anna-Lee');
    const early = deferred<unknown>();
    const late = deferred<unknown>();
    const answers = [early.promise, late.promise];
    bridge.answers.people_list = () => answers.shift();
    emitEvent(AppEvent.people_changed, { moved: [] });
    emitEvent(AppEvent.people_changed, { moved: [] });
    late.resolve([{ ...bo, name: 'Bob' }]);
    await screen.findByText('Bob');
    early.resolve([anna, bo]);
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getAllByTestId('person-card').map((c) => c.textContent)).toEqual([expect.stringContaining('Bob')]);
  });

  it('reads the person again in place, keeping what it shows until the answer comes', async () => {
    at(`/people?key=${encodeURIComponent(bo.key)}`);
    bridge.answers.people_get = { person: bo, meetings: [] };
    show();
    expect((await screen.findByTestId('person-name')).textContent).toBe('Bo');
    const answer = deferred<unknown>();
    bridge.answers.people_get = () => answer.promise;
    emitEvent(AppEvent.people_changed, { moved: [] });
    expect(screen.getByTestId('person-name').textContent).toBe('Bo');
    expect(screen.queryByTestId('people-loading')).toBeNull();
    answer.resolve({ person: { ...bo, name: 'Bob' }, meetings: [] });
    await waitFor(() => expect(screen.getByTestId('person-name').textContent).toBe('Bob'));
  });

  // Renamed or merged there, the person shown here goes by another key: read by the old one, it
  // would no longer be found.
  it('follows the person shown to the key a rename or a merge moved it to', async () => {
    at(`/people?key=${encodeURIComponent(anna.key)}`);
    const ann = { ...anna, key: 'name:ann', name: 'Ann' };
    bridge.answers.people_get = (args?: Record<string, unknown>) =>
      args?.personKey === anna.key ? { person: anna, meetings: [] } : args?.personKey === ann.key ? { person: ann, meetings: [] } : Promise.reject(new Error('找不到這個人'));
    show();
    expect((await screen.findByTestId('person-name')).textContent).toBe('Anna-Lee');
    emitEvent(AppEvent.people_changed, { moved: [{ fromKey: 'name:bo', toKey: 'vp:v1' }] });
    await waitFor(() => expect(calls(Command.people_get)).toHaveLength(2));
    expect(window.location.search).toBe(`?key=${encodeURIComponent(anna.key)}`);

    emitEvent(AppEvent.people_changed, { moved: [{ fromKey: anna.key, toKey: ann.key }] });
    await waitFor(() => expect(window.location.search).toBe('?key=name%3Aann'));
    await waitFor(() => expect(screen.getByTestId('person-name').textContent).toBe('Ann'));
    expect(calls(Command.people_get).map((c) => c.args?.personKey)).toEqual([anna.key, anna.key, ann.key]);
    expect(screen.queryByTestId('people-error')).toBeNull();
  });
});

describe('talk texts and chart labels', () => {
  const t = (key: string, values?: Record<string, string | number>) => `${key}:${JSON.stringify(values)}`;
  it('rounds seconds before choosing the unit', () => {
    expect(talkTime(t, 59.4)).toBe('talkLib.x1:{"s":59}');
    expect(talkTime(t, 3599.6)).toBe('talkLib.x4:{"h":1}');
    expect(talkTime(t, 3720)).toBe('talkLib.x3:{"h":1,"rest":2}');
    expect(talkTime(t, -3)).toBe('talkLib.x1:{"s":0}');
  });
  // One measure (CJK characters and words) under one name: a page whose chart said characters over
  // a table of words per minute gave two readings of the same figure.
  it('names the same unit of pace over the chart and in the table, in every interface language', () => {
    const units: Record<UiLanguage, string> = {
      'zh-TW': '字', 'zh-CN': '字', en: 'words', fr: 'mots', es: 'palabras', 'pt-BR': 'palavras', ja: '文字', de: 'Wörter', ko: '글자', hi: 'शब्द',
    };
    for (const language of UI_LANGUAGES) {
      const { 'people.s24': heading, 'talkLib.x5': cell } = DICTIONARIES[language];
      expect([language, heading.includes(units[language]), cell.includes(units[language])]).toEqual([language, true, true]);
    }
  });
  it('labels every third of 20 points and the last', () => {
    const shown = Array.from({ length: 20 }, (_, i) => i).filter((i) => labelShown(i, 20)).map((i) => i + 1);
    expect(shown).toEqual([1, 4, 7, 10, 13, 16, 19, 20]);
  });
});

// A keyboard user reaches a person's meeting by Tab: its title is a link to it, as the row is for a click.
it("opens a person's meeting from its title, a link the Tab key reaches", async () => {
  at(`/people?key=${encodeURIComponent(anna.key)}`);
  bridge.answers.people_get = { person: anna, meetings: [meeting('m1', '2026-03-01', 30, 0.5, 80)] };
  show();
  const row = await screen.findByTestId('person-meeting');
  const link = within(row).getByRole('link', { name: 'T m1' });
  expect(link.tabIndex).toBe(0);
  fireEvent.click(link);
  expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=m1');
});
