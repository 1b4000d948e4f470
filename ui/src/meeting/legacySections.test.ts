// Older section summaries: read in their stored order with ids that name their section, written
// back in the same shape, and the edits the sections editor makes.
import { describe, expect, it } from 'vitest';
import { backspaceBlock, copiedText, menuCorner, readSections, splitBlock, trailingSlash, writeSections, type Section } from './legacySections';

const stored = {
  MeetingName: 'Weekly sync',
  Decisions: { title: 'Decisions', blocks: [{ id: 'Decisions-1', type: 'text', content: 'Ship on Friday', color: 'default' }] },
  Agenda: { title: 'Agenda', blocks: [{ id: 'x1', type: 'bullet', content: 'Budget', color: 'red' }, { id: 'Agenda-2', type: 'odd', content: 'Hiring' }] },
  Empty: { title: 'Empty', blocks: [] },
  _section_order: ['Agenda', 'Decisions', 'Gone'],
  extra: 42,
};
const fixedId = (key: string) => `${key}-new`;

describe('section summaries', () => {
  it('reads sections in the stored order, mends ids that do not name their section, and writes the same shape back', () => {
    const sections = readSections(stored, fixedId);
    expect(sections.map((s) => s.key)).toEqual(['Agenda', 'Decisions', 'Empty']);
    expect(sections[0].blocks).toEqual([
      { id: 'Agenda-new', type: 'bullet', content: 'Budget', color: 'red' },
      { id: 'Agenda-2', type: 'text', content: 'Hiring', color: 'default' },
    ]);
    const edited: Section[] = [{ ...sections[1], title: 'What we decided' }, sections[0]];
    const written = writeSections(stored, edited);
    expect(written).toMatchObject({ MeetingName: 'Weekly sync', extra: 42, _section_order: ['Decisions', 'Agenda'] });
    expect(written.Decisions).toEqual({ title: 'What we decided', blocks: [{ id: 'Decisions-1', type: 'text', content: 'Ship on Friday', color: 'default' }] });
    expect('Empty' in written).toBe(false);
    expect(readSections(written, fixedId).map((s) => s.title)).toEqual(['What we decided', 'Agenda']);
  });

  it('cuts, joins and deletes blocks as the keys do', () => {
    const sections = readSections(stored, fixedId);
    const cut = splitBlock(sections, { section: 0, block: 0 }, 3, fixedId);
    expect(cut.sections[0].blocks.slice(0, 2)).toEqual([
      { id: 'Agenda-new', type: 'bullet', content: 'Bud', color: 'red' },
      { id: 'Agenda-new', type: 'bullet', content: 'get', color: 'red' },
    ]);
    expect(cut.focus).toEqual({ section: 0, block: 1 });
    expect(splitBlock(sections, { section: 1, block: 0 }, 4, fixedId).sections[1].blocks[1].type).toBe('text');

    const joined = backspaceBlock(sections, { section: 0, block: 1 });
    expect(joined?.sections[0].blocks.map((b) => b.content)).toEqual(['BudgetHiring']);
    expect(joined?.caret).toBe('Budget'.length);
    expect(backspaceBlock(sections, { section: 1, block: 0 })).toBeNull();
    const emptied = readSections({ A: { title: 'A', blocks: [{ id: 'A-1', type: 'text', content: '' }] } });
    expect(backspaceBlock(emptied, { section: 0, block: 0 })).toMatchObject({ focus: null, sections: [{ blocks: [] }] });
  });

  it('copies the selected blocks in the order shown, keeps the menu inside the window, and finds a slash only at the end', () => {
    const sections = readSections(stored, fixedId);
    expect(copiedText(sections, new Set(['Decisions-1', 'Agenda-2']))).toBe('Hiring\nShip on Friday');
    expect(menuCorner(5, 5, { width: 800, height: 600 })).toEqual({ x: 10, y: 10 });
    expect(menuCorner(790, 590, { width: 800, height: 600 })).toEqual({ x: 630, y: 510 });
    expect(trailingSlash('Notes /head', 11)).toEqual({ start: 6, query: 'head' });
    expect(trailingSlash('Notes /head more', 11)).toBeNull();
    expect(trailingSlash('a/b', 3)).toBeNull();
  });
});
