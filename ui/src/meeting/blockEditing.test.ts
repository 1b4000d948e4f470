// The block editor's edits as data, and the stored block document and its Markdown both ways:
// what each keystroke makes of the lines, and that nesting, checklist state, styled runs and block
// properties the editor does not draw survive an edit.
import { describe, expect, it } from 'vitest';
import SHARED_CASES from '../../../app/testdata/summary_markdown.json';
import { applySlash, backspaceAtStart, filterKinds, fromLines, indentLine, itemNumber, slashQuery, splitLine, toLines, typedShortcut, type KindChoice, type Line } from './blockEditing';
import { blocksToMarkdown, markdownToBlocks, parseInline, readCodeBlock, shownText, readMarkdownTable, tableRows, type Block } from '../components/summaryMarkdown';

const line = (text: string, kind: Line['kind'] = 'paragraph', depth = 0): Line => ({ id: text || 'empty', kind, text, checked: false, depth });
const shape = (lines: Line[]) => lines.map((l) => [l.kind, l.text, l.depth]);

describe('edits', () => {
  it.each([
    ['a bullet cut in the middle starts another bullet', [line('Budget ok', 'bulletListItem')], 0, 6, [['bulletListItem', 'Budget', 0], ['bulletListItem', ' ok', 0]]],
    ['a heading cut at its end is followed by text', [line('Decisions', 'heading2')], 0, 9, [['heading2', 'Decisions', 0], ['paragraph', '', 0]]],
    ['a nested checklist item keeps its depth', [line('a'), line('Call Bo', 'checkListItem', 1)], 1, 7, [['paragraph', 'a', 0], ['checkListItem', 'Call Bo', 1], ['checkListItem', '', 1]]],
  ])('Enter: %s', (_name, lines, index, caret, expected) => {
    expect(shape(splitLine(lines, index, caret))).toEqual(expected);
  });

  it.each([
    ['joins a text line to the one above, caret at the join', [line('One'), line('two')], 1, [['paragraph', 'Onetwo', 0]], 0, 3],
    ['removes an empty line and goes to the end of the one above', [line('One'), line('')], 1, [['paragraph', 'One', 0]], 0, 3],
    ['turns a list item into text before joining it', [line('One'), line('two', 'bulletListItem')], 1, [['paragraph', 'One', 0], ['paragraph', 'two', 0]], 1, 0],
  ])('Backspace at the start %s', (_name, lines, index, expected, focus, caret) => {
    const result = backspaceAtStart(lines, index)!;
    expect(shape(result.lines)).toEqual(expected);
    expect([result.focus, result.caret]).toEqual([focus, caret]);
  });

  it('leaves the first line alone at its start', () => {
    expect(backspaceAtStart([line('Only')], 0)).toBeNull();
  });

  it('nests a line at most one level under the line above, and takes it out again', () => {
    const lines = [line('a', 'bulletListItem'), line('b', 'bulletListItem')];
    const once = indentLine(lines, 1, false);
    expect(once[1].depth).toBe(1);
    expect(indentLine(once, 1, false)[1].depth).toBe(1);
    expect(indentLine(once, 1, true)[1].depth).toBe(0);
    expect(indentLine(lines, 0, false)[0].depth).toBe(0);
  });

  it.each([
    ['/', 1, { start: 0, query: '' }],
    ['/head', 5, { start: 0, query: 'head' }],
    ['Notes /bu', 9, { start: 6, query: 'bu' }],
    ['a/b', 3, null],
    ['/two words', 10, null],
    ['/head', 2, { start: 0, query: 'h' }],
  ])('the slash command in %j at %i', (text, caret, expected) => {
    expect(slashQuery(text, caret)).toEqual(expected);
  });

  it('picks a kind from the slash menu: the command goes, the rest of the line stays', () => {
    const lines = [line('Plan /hea later')];
    expect(shape(applySlash(lines, 0, 5, 9, 'heading1'))).toEqual([['heading1', 'Plan later', 0]]);
    const choices: KindChoice[] = [
      { kind: 'heading1', label: 'Überschrift 1', hint: '', words: 'heading1 h1' },
      { kind: 'bulletListItem', label: 'Aufzählung', hint: '', words: 'bullet list' },
    ];
    expect(filterKinds(choices, 'h1').map((c) => c.kind)).toEqual(['heading1']);
    expect(filterKinds(choices, 'aufz').map((c) => c.kind)).toEqual(['bulletListItem']);
    expect(filterKinds(choices, '')).toHaveLength(2);
  });
});

describe('the stored document', () => {
  const stored: Block[] = [
    { id: 'h', type: 'heading', props: { level: 2, textColor: 'red' } as Block['props'], content: [{ type: 'text', text: 'Decisions' }], children: [] },
    {
      id: 'b',
      type: 'bulletListItem',
      props: {},
      content: [{ type: 'text', text: 'Ship', styles: { bold: true } }, { type: 'text', text: ' on Friday' }],
      children: [{ id: 'c', type: 'checkListItem', props: { checked: true }, content: [{ type: 'text', text: 'Book the room' }], children: [] }],
    },
  ];

  it('comes back whole when nothing was edited', () => {
    expect(fromLines(toLines(stored))).toEqual(stored);
  });

  it('keeps nesting, properties and styled runs through an edit of another line', () => {
    const lines = toLines(stored);
    expect(lines.map((l) => [l.kind, l.text, l.depth, l.checked])).toEqual([
      ['heading2', 'Decisions', 0, false],
      ['bulletListItem', '**Ship** on Friday', 0, false],
      ['checkListItem', 'Book the room', 1, true],
    ]);
    const edited = fromLines(lines.map((l, i) => (i === 0 ? { ...l, text: 'Decided' } : i === 1 ? { ...l, text: '**Ship** on Monday' } : l)));
    expect(edited[0].props).toEqual({ level: 2, textColor: 'red' });
    expect(edited[1].content).toEqual([{ type: 'text', text: 'Ship', styles: { bold: true } }, { type: 'text', text: ' on Monday' }]);
    expect(edited[1].children[0]).toEqual(stored[1].children[0]);
  });

  it('drops the level and check mark of a block that changes kind', () => {
    const [first] = toLines([stored[0]]);
    expect(fromLines([{ ...first, kind: 'checkListItem', checked: true }])[0]).toMatchObject({ type: 'checkListItem', props: { textColor: 'red', checked: true } });
    expect(fromLines([{ ...first, kind: 'paragraph' }])[0].props).toEqual({ textColor: 'red' });
  });

  it('reads unknown blocks as text, and skips what is no block', () => {
    const odd = [{ id: 'q', type: 'toggleListItem', props: {}, content: [{ type: 'text', text: 'Said' }], children: [] }, null] as unknown as Block[];
    expect(shape(toLines(odd))).toEqual([['paragraph', 'Said', 0]]);
  });

  it('shows the rows an earlier version kept as one text block each as one table, saved as a table', () => {
    const text = (id: string, value: string): Block => ({ id, type: 'paragraph', props: {}, content: [{ type: 'text', text: value }], children: [] });
    const stored = [text('h', '| Owner | Task |'), text('d', '| --- | --- |'), text('r', '| Ana | Send the offer |'), text('p', 'After the table')];
    const lines = toLines(stored);
    expect(shape(lines)).toEqual([
      ['table', '| Owner | Task |\n| --- | --- |\n| Ana | Send the offer |', 0],
      ['paragraph', 'After the table', 0],
    ]);
    const saved = fromLines(lines);
    expect(saved.map((b) => b.type)).toEqual(['table', 'paragraph']);
    expect(tableRows(saved[0].content)).toEqual([['Owner', 'Task'], ['Ana', 'Send the offer']]);
    // Text lines that start with a bar but make no table stay text.
    expect(shape(toLines([text('a', '| just a bar'), text('b', 'more')]))).toEqual([['paragraph', '| just a bar', 0], ['paragraph', 'more', 0]]);
  });

  it('keeps a table edited into lines that no longer read as one as text', () => {
    const [table] = toLines(markdownToBlocks('| A | B |\n|---|---|\n| 1 | 2 |'));
    expect(fromLines([{ ...table, text: '| A | B |\n| 1 | 2 |' }])[0]).toMatchObject({ type: 'paragraph' });
    expect(tableRows(fromLines([{ ...table, text: '| A | B |\n|---|---|\n| 3 | 4 |' }])[0].content)).toEqual([['A', 'B'], ['3', '4']]);
  });
});

describe('typing', () => {
  it.each([
    ['"- [ ] " on a text line', line('- [ ] Call Bo'), ['checkListItem', 'Call Bo', false]],
    ['"* [x] " on a text line', line('* [x] Booked'), ['checkListItem', 'Booked', true]],
    ['"[ ] " on a bullet', line('[ ] Call Bo', 'bulletListItem'), ['checkListItem', 'Call Bo', false]],
    ['an empty to-do', line('- [ ] '), ['checkListItem', '', false]],
    ['"- [ ]" without its space yet', line('- [ ]'), ['paragraph', '- [ ]', false]],
    ['brackets later in the line', line('Ask - [ ] later'), ['paragraph', 'Ask - [ ] later', false]],
    ['"- [ ] " in a heading', line('- [ ] x', 'heading2'), ['heading2', '- [ ] x', false]],
  ])('%s', (_name, typed, expected) => {
    const made = typedShortcut(typed);
    expect([made.kind, made.text, made.checked]).toEqual(expected);
  });

  it('numbers numbered items among their own, past deeper lines', () => {
    const lines = [line('a', 'numberedListItem'), line('b', 'numberedListItem'), line('sub', 'bulletListItem', 1), line('c', 'numberedListItem'), line('text'), line('d', 'numberedListItem')];
    expect([0, 1, 3, 5].map((i) => itemNumber(lines, i))).toEqual([1, 2, 3, 1]);
  });
});

describe('Markdown', () => {
  it('round-trips headings, nested bullets, checklist items, styled runs and links', () => {
    const markdown = '# Decisions\n- **Budget** approved\n  - [x] Call *Bo*\n  - see [notes](https://example.org/n)\nPlain `code` line';
    const blocks = markdownToBlocks(markdown);
    expect(blocks.map((b) => b.type)).toEqual(['heading', 'bulletListItem', 'paragraph']);
    expect(blocks[1].children.map((b) => b.type)).toEqual(['checkListItem', 'bulletListItem']);
    expect(blocks[1].children[0].props).toEqual({ checked: true });
    expect(blocksToMarkdown(blocks)).toBe(markdown);
  });

  it('ends a list at a heading or text line', () => {
    const blocks = markdownToBlocks('- a\n## Next\n  - b');
    expect(blocks.map((b) => b.type)).toEqual(['bulletListItem', 'heading', 'bulletListItem']);
  });

  it('reads numbered items nested with bullets and to-dos, numbered again on the way back', () => {
    const blocks = markdownToBlocks('1. Plan\n   - [ ] Book the room\n   - Ask Bo\n2) Ship\n\u2022 Loose');
    expect(blocks.map((b) => b.type)).toEqual(['numberedListItem', 'numberedListItem', 'bulletListItem']);
    expect(blocks[0].children.map((b) => [b.type, b.props])).toEqual([['checkListItem', { checked: false }], ['bulletListItem', {}]]);
    expect(blocksToMarkdown(blocks)).toBe('1. Plan\n   - [ ] Book the room\n   - Ask Bo\n2. Ship\n- Loose');
  });

  // The documents' reader takes a table by the same rules: the header over a delimiter row, rows
  // cut or filled to the header's cells, "\\|" a bar inside a cell, <br> a line break.
  it.each([
    [
      'a table under a to-do heading, with styled cells',
      '## Action items\n| Owner | Task |\n| :--- | ---: |\n| **Ana** | Send the offer |\n\nAfter',
      [['Owner', 'Task'], ['**Ana**', 'Send the offer']],
      ['heading', 'table', 'paragraph'],
    ],
    ['short rows filled and long rows cut', '| A | B |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |', [['A', 'B'], ['1', ''], ['1', '2']], ['table']],
    ['an escaped bar and a line break in a cell', '| Task | Note |\n|---|---|\n| a \\| b | one<br>two |', [['Task', 'Note'], ['a | b', 'one\ntwo']], ['table']],
    ['a header without a delimiter row is one paragraph of text', '| A | B |\n| 1 | 2 |', null, ['paragraph']],
  ])('tables: %s', (_name, markdown, rows, types) => {
    const blocks = markdownToBlocks(markdown);
    expect(blocks.map((b) => b.type)).toEqual(types);
    const table = blocks.find((b) => b.type === 'table');
    expect(table ? tableRows(table.content) : null).toEqual(rows);
  });

  // An edit of one line writes the whole summary back: what the summary's writer put there must
  // come back as written, or read as it did.
  it.each([
    ['blocks of code, fenced with backticks, tildes and a longer fence', '## Setup\n```sh\n# install\nmake  -j4\n\n  *not* a [link](https://x.example)\n```\n~~~python\nx = 2 * 3  # *x*\n~~~\n````md\n```js\nx()\n```\n````'],
    ['a block of code under a numbered step', '1. Build it:\n   ```sh\n   make\n\n     --quiet\n   ```\n2. Run it.'],
    ['items nested under numbered ones, indented to their text', '1. Plan\n   - [ ] Book the room\n   1. Ask Bo\n      - by Friday\n2. Ship'],
    ['paragraphs, one of two lines', '**Date:** Friday\nPlace: Room 4\n\nWe agreed.\n\nThen more.'],
    ['quotes, a block of code inside one', '> A quote\n> **two** lines\n\n> Note:\n> ```\n> # keep\n>\n> ```\n> end'],
    ['escaped marks, inside emphasis too', '\\# not a heading\n\\- not a bullet\n**use \\*stars\\*** and \\`ticks\\` and \\[x\\](y)'],
  ])('writes back as written: %s', (_name, markdown) => {
    expect(blocksToMarkdown(fromLines(toLines(markdownToBlocks(markdown))))).toBe(markdown);
    // Written on Windows, its line ends read the same.
    expect(blocksToMarkdown(markdownToBlocks(markdown.replace(/\n/g, '\r\n')))).toBe(markdown);
  });

  it('fences a stored block of code longer than any fence its lines begin with', () => {
    const block: Block = { id: 'c', type: 'codeBlock', props: { language: 'md' }, content: [{ type: 'text', text: '```js\ny()\n```' }], children: [] };
    const markdown = blocksToMarkdown([block]);
    expect(markdown).toBe('````md\n```js\ny()\n```\n````');
    expect(toLines(markdownToBlocks(markdown)).map((l) => [l.kind, l.text])).toEqual([['codeBlock', markdown]]);
  });

  it('writes a table back as Markdown that reads as the same table', () => {
    const markdown = '| Owner | Task |\n| --- | --- |\n| Ana | a \\| b<br>c |';
    expect(blocksToMarkdown(markdownToBlocks(markdown))).toBe(markdown);
  });
});

// The documents' reader is held to the same cases (app/export/doc_test.cpp).
const plain = (text: string) => parseInline(text).map((part) => shownText(part.type === 'link' ? part.content.map((c) => c.text).join('') : part.text)).join('');

function outlineOf(markdown: string): unknown[] {
  return toLines(markdownToBlocks(markdown)).map((line) => {
    if (line.kind.startsWith('heading')) return ['heading', Number(line.kind.slice(-1)), plain(line.text)];
    if (line.kind === 'table') return ['table', readMarkdownTable(line.text.split('\n'), 0)!.rows.map((row) => row.map(plain))];
    if (line.kind === 'codeBlock') {
      const code = readCodeBlock(line.text.split('\n'), 0)!;
      return ['code', code.language, code.code];
    }
    if (line.kind === 'paragraph') return ['paragraph', plain(line.text)];
    if (line.kind === 'quote') return ['quote', plain(line.text)];
    return ['item', line.depth, line.kind === 'numberedListItem', line.kind === 'checkListItem' ? line.checked : null, plain(line.text)];
  });
}

describe('Markdown as the documents read it', () => {
  it.each(SHARED_CASES.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(outlineOf(c.markdown)).toEqual(c.outline);
  });
});

