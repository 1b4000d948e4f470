import { describe, expect, it } from 'vitest';
import {
  askFilters,
  cleanSnippet,
  groupSources,
  inlineSpans,
  localDay,
  markedSnippet,
  parseAnswerMarkdown,
  parseCitationMarkers,
  passageStart,
  passageTime,
  presetRange,
} from './askText';
import { citation } from './citation.testkit';

describe('citation markers', () => {
  it.each([
    ['A[1][3] b', [{ kind: 'text', text: 'A' }, { kind: 'cite', numbers: [1, 3] }, { kind: 'text', text: ' b' }]],
    ['x [2-4].', [{ kind: 'text', text: 'x ' }, { kind: 'cite', numbers: [2, 3, 4] }, { kind: 'text', text: '.' }]],
    ['[6] and [1-20]', [{ kind: 'text', text: '[6] and [1-20]' }]],
    ['[ 1 ，5、2 ]', [{ kind: 'cite', numbers: [1, 5, 2] }]],
    ['[4–2][3-3]', [{ kind: 'text', text: '[4–2]' }, { kind: 'cite', numbers: [3] }]],
    ['[1] [2]', [{ kind: 'cite', numbers: [1] }, { kind: 'text', text: ' ' }, { kind: 'cite', numbers: [2] }]],
  ])('%s', (text, pieces) => {
    expect(parseCitationMarkers(text, 5)).toEqual(pieces);
  });
});

describe('answer text', () => {
  it('makes spacers, nested items, headings and paragraphs', () => {
    expect(parseAnswerMarkdown('\n# Title\r\n\n\n- one\n    * deep\n12) twelve\nplain\n\n')).toEqual([
      { kind: 'heading', text: 'Title' },
      { kind: 'spacer' },
      { kind: 'item', level: 0, marker: '•', text: 'one' },
      { kind: 'item', level: 2, marker: '•', text: 'deep' },
      { kind: 'item', level: 0, marker: '12)', text: 'twelve' },
      { kind: 'paragraph', text: 'plain' },
    ]);
    expect(inlineSpans('a **b** __c__ `d` *e* * f * g**')).toEqual([
      { style: 'plain', text: 'a ' },
      { style: 'bold', text: 'b' },
      { style: 'plain', text: ' ' },
      { style: 'bold', text: 'c' },
      { style: 'plain', text: ' ' },
      { style: 'code', text: 'd' },
      { style: 'plain', text: ' ' },
      { style: 'italic', text: 'e' },
      { style: 'plain', text: ' * f * g' },
    ]);
  });

  it('cleans snippets and groups sources into cards', () => {
    expect(cleanSnippet('## Plan\n- **Budget** is  `set`\nx *  item:  ## next *soft*')).toBe('Plan\nBudget is set\nx item: next soft');
    const groups = groupSources([citation(1, 'A'), citation(2, 'A', 'summary'), citation(3, 'B', 'transcript', 1), citation(4, 'A', 'summary')]);
    expect(groups.map((group) => group.map((s) => s.index))).toEqual([[1, 3], [2, 4]]);
    expect([passageTime(65.7), passageTime(-3), passageTime(3725)]).toEqual(['01:05', '00:00', '1:02:05']);
  });
});

describe('date filters', () => {
  it('presets start on the right day and "to" covers the whole chosen day', () => {
    const sunday = new Date(2026, 2, 15, 18, 30);
    expect(presetRange('today', sunday)).toEqual(['2026-03-15', '2026-03-15']);
    expect(presetRange('threeDays', sunday)).toEqual(['2026-03-13', '2026-03-15']);
    expect(presetRange('week', sunday)).toEqual(['2026-03-09', '2026-03-15']);
    expect(presetRange('month', sunday)).toEqual(['2026-03-01', '2026-03-15']);
    expect(presetRange('year', sunday)).toEqual(['2026-01-01', '2026-03-15']);
    const filters = askFilters('2026-03-09', '2026-03-15', ['m1']);
    expect(filters.dateFrom).toBe(new Date(2026, 2, 9).toISOString());
    expect(filters.dateTo).toBe(new Date(2026, 2, 16).toISOString());
    expect(askFilters('', '', [])).toEqual({ dateFrom: null, dateTo: null, meetingIds: [] });
  });
});

describe('found words and moments of a source', () => {
  it('keeps the marks on their words while the snippet is cleaned of Markdown', () => {
    // "**Budget**" loses its asterisks; the mark (on "Budget", 2..8) follows the word.
    expect(markedSnippet({ snippet: '**Budget** for the *launch*', snippetMarks: [[2, 8]] })).toEqual([
      { text: 'Budget', marked: true },
      { text: ' for the launch', marked: false },
    ]);
    expect(markedSnippet({ snippet: '- the plan', snippetMarks: [] })).toEqual([{ text: 'the plan', marked: false }]);
  });

  it('plays and opens a passage where its words were said', () => {
    expect(passageStart({ startTime: 0, matchStart: 10 })).toBe(10);
    // A citation kept before the moment was known plays from its passage's start.
    expect(passageStart({ startTime: 4.5, matchStart: null })).toBe(4.5);
    expect(passageStart({ startTime: null, matchStart: null })).toBeNull();
  });

  it('reads a plain date as that local day', () => {
    const day = localDay('2026-12-27') as Date;
    expect([day.getFullYear(), day.getMonth(), day.getDate(), day.getHours()]).toEqual([2026, 11, 27, 0]);
    expect(localDay('last week')).toBe('last week');
  });
});
