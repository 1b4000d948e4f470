// The sections editor as a user drives it: typing, Enter and the slash menu in a block, a range of
// blocks selected with Shift and deleted from the right-click menu, Ctrl+C and undo, a section's
// title renamed; what the page saves keeps the stored shape.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LanguageProvider } from '../i18n';
import { SectionsEditor } from './SectionsEditor';
import type { SummaryData } from './logic';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const data: SummaryData = {
  MeetingName: 'Weekly sync',
  Agenda: { title: 'Agenda', blocks: [{ id: 'Agenda-1', type: 'bullet', content: 'Budget', color: 'default' }, { id: 'Agenda-2', type: 'bullet', content: 'Hiring', color: 'default' }] },
  Decisions: { title: 'Decisions', blocks: [{ id: 'Decisions-1', type: 'text', content: 'Ship on Friday', color: 'default' }] },
};

const editorRef: { current: { save: () => SummaryData | null; markdown: () => string } | null } = { current: null };
const onDirty = vi.fn();
const draw = () =>
  render(
    <LanguageProvider>
      <SectionsEditor data={data} onDirty={onDirty} editorRef={editorRef} />
    </LanguageProvider>,
  );
const saved = () => editorRef.current!.save() as Record<string, { title: string; blocks: { content: string; type: string }[] }>;
const contents = () => screen.queryAllByTestId('summary-block').map((b) => b.textContent);
const input = () => screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
const type = (value: string) => fireEvent.change(input(), { target: { value, selectionStart: value.length, selectionEnd: value.length } });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  vi.useFakeTimers({ now: Date.now(), toFake: ['Date'] });
  onDirty.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('sections editor', () => {
  it('edits a block, cuts it with Enter into another bullet and turns a block into a heading from the slash menu', () => {
    draw();
    vi.setSystemTime(Date.now() + 200);
    fireEvent.click(screen.getByText('Budget'));
    type('Budget review');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(saved().Agenda.blocks.map((b) => [b.type, b.content])).toEqual([['bullet', 'Budget review'], ['bullet', ''], ['bullet', 'Hiring']]);
    type('/head');
    expect(screen.getByTestId('summary-slash-menu').textContent).toContain('Big section heading');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(saved().Agenda.blocks[1]).toMatchObject({ type: 'heading1', content: '' });
    expect(onDirty).toHaveBeenLastCalledWith(true);
    expect(saved().MeetingName).toBe('Weekly sync');

    // The last block of a section: Enter opens a new one after it, selected; a type picked
    // after text keeps the text.
    fireEvent.click(screen.getByText('Ship on Friday'));
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(saved().Decisions.blocks.map((b) => b.content)).toEqual(['Ship on Friday', '']);
    expect(screen.getAllByTestId('summary-block').at(-1)?.dataset.selected).toBe('true');
    type('Ask legal /h1');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(saved().Decisions.blocks[1]).toMatchObject({ type: 'heading1', content: 'Ask legal' });
  });

  it('selects a range with Shift, copies it, deletes it from the right-click menu and takes it back with Ctrl+Z', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    draw();
    const [budget, , ship] = screen.getAllByTestId('summary-block');
    fireEvent.mouseDown(budget, { button: 0 });
    fireEvent.mouseDown(ship, { button: 0, shiftKey: true });
    expect(screen.getAllByTestId('summary-block').map((b) => b.dataset.selected)).toEqual(['true', 'true', 'true']);
    fireEvent.keyDown(screen.getByTestId('summary-view'), { key: 'c', ctrlKey: true });
    expect(writeText).toHaveBeenCalledWith('Budget\nHiring\nShip on Friday');

    fireEvent.contextMenu(ship, { clientX: 5000, clientY: 5000 });
    const menu = screen.getByTestId('summary-blocks-menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 170}px`);
    expect(screen.getByTestId('summary-blocks-delete').textContent).toBe('Delete 3 blocks');
    fireEvent.click(screen.getByTestId('summary-blocks-delete'));
    expect(screen.queryAllByTestId('summary-block')).toHaveLength(0);

    fireEvent.keyDown(screen.getByTestId('summary-view'), { key: 'z', ctrlKey: true });
    expect(contents()).toEqual(['Budget', 'Hiring', 'Ship on Friday']);
    fireEvent.keyDown(screen.getByTestId('summary-view'), { key: 'z', ctrlKey: true, shiftKey: true });
    expect(contents()).toEqual([]);
  });

  it('renames a section, deletes another, and Backspace joins a block to the one above', () => {
    draw();
    // Blocks selected while a title is renamed: Backspace in the title is the title's.
    const [budget, hiring] = screen.getAllByTestId('summary-block');
    fireEvent.mouseDown(budget, { button: 0 });
    fireEvent.mouseDown(hiring, { button: 0, shiftKey: true });
    fireEvent.click(screen.getAllByTestId('summary-section-title')[1]);
    const title = screen.getByTestId('summary-section-title-input');
    fireEvent.keyDown(title, { key: 'Backspace' });
    expect(screen.getAllByTestId('summary-block')).toHaveLength(3);
    fireEvent.change(title, { target: { value: 'What we decided' } });
    fireEvent.keyDown(title, { key: 'Enter' });
    fireEvent.blur(title);
    expect(saved().Decisions.title).toBe('What we decided');

    fireEvent.mouseDown(screen.getByText('Hiring'), { button: 0 });
    fireEvent.click(screen.getByText('Hiring'));
    input().setSelectionRange(0, 0);
    fireEvent.keyDown(input(), { key: 'Backspace' });
    expect(saved().Agenda.blocks.map((b) => b.content)).toEqual(['BudgetHiring']);

    fireEvent.click(screen.getAllByTestId('summary-section-delete')[0]);
    expect(Object.keys(saved())).toEqual(['MeetingName', 'Decisions']);
    fireEvent.contextMenu(screen.getByText('Ship on Friday'));
    expect(screen.getByTestId('summary-blocks-copy').textContent).toBe('Copy block');
  });
});
