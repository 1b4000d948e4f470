// The block editor as a user drives it: a click opens a block, the slash menu turns it into
// another kind, Escape takes the command back out, the side menu changes or deletes a block, and a
// checklist box is ticked; every change reaches the lines handed to the page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { LanguageProvider } from '../i18n';
import { BlockEditor } from './BlockEditor';
import type { Line } from './blockEditing';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

let latest: Line[] = [];
function Harness({ initial, sideMenu = false }: { initial: Line[]; sideMenu?: boolean }) {
  const [lines, setLines] = useState(initial);
  latest = lines;
  return (
    <BlockEditor
      lines={lines}
      sideMenu={sideMenu}
      onChange={(next) => {
        latest = next;
        setLines(next);
      }}
    />
  );
}

const line = (id: string, text: string, kind: Line['kind'] = 'paragraph'): Line => ({ id, kind, text, checked: false, depth: 0 });
const draw = (initial: Line[], sideMenu = false) =>
  render(
    <LanguageProvider>
      <Harness initial={initial} sideMenu={sideMenu} />
    </LanguageProvider>,
  );
const type = (value: string) => fireEvent.change(screen.getByTestId('summary-block-input'), { target: { value, selectionStart: value.length, selectionEnd: value.length } });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(cleanup);

describe('block editor', () => {
  // A block runs the way its own words do: an Arabic item's bullet or number stands at its right,
  // beside its first word, and a nested one is indented from the right; an English one keeps them
  // at its left. Editing it keeps it so.
  it('lays out a right-to-left item with its marker at its right', () => {
    const arabic = 'اعتماد ميزانية Q3 بقيمة 250,000 درهم.';
    draw([
      { ...line('a', arabic, 'bulletListItem'), depth: 1 },
      line('b', '**مهم:** 3 مهام', 'numberedListItem'),
      line('c', 'Send the report', 'bulletListItem'),
      line('d', '15/3 – ارسال التقرير', 'paragraph'),
    ]);
    const rows = () => screen.getAllByTestId('summary-block');
    expect(rows().map((row) => row.getAttribute('dir'))).toEqual(['rtl', 'rtl', 'ltr', 'rtl']);
    expect(rows()[0].style.paddingInlineStart).toBe('20px');
    expect(rows()[0].style.paddingLeft).toBe('');
    fireEvent.click(screen.getByText(arabic));
    expect(rows()[0].getAttribute('dir')).toBe('rtl');
  });

  it('turns a block into a heading from the slash menu, filtered by what follows the slash', () => {
    draw([line('a', 'Next steps')]);
    fireEvent.click(screen.getByText('Next steps'));
    type('Next steps /head');
    const menu = screen.getByTestId('summary-slash-menu');
    expect([...menu.querySelectorAll('[role="option"]')].map((o) => o.getAttribute('data-testid'))).toEqual([
      'summary-slash-heading1',
      'summary-slash-heading2',
      'summary-slash-heading3',
    ]);
    expect(menu.textContent).toContain('Big section heading');
    fireEvent.keyDown(screen.getByTestId('summary-block-input'), { key: 'ArrowDown' });
    fireEvent.keyDown(screen.getByTestId('summary-block-input'), { key: 'Enter' });
    expect(latest).toMatchObject([{ kind: 'heading2', text: 'Next steps' }]);
    expect(screen.queryByTestId('summary-slash-menu')).toBeNull();
  });

  it('takes the slash command back out on Escape', () => {
    draw([line('a', 'Plan')]);
    fireEvent.click(screen.getByText('Plan'));
    type('Plan /bul');
    expect(screen.getByTestId('summary-slash-menu')).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId('summary-block-input'), { key: 'Escape' });
    expect(latest).toMatchObject([{ kind: 'paragraph', text: 'Plan' }]);
    expect(screen.queryByTestId('summary-slash-menu')).toBeNull();
  });

  it('joins a block to the one above on Backspace at its start and moves on with the arrows', () => {
    draw([line('a', 'One'), line('b', 'two'), line('c', 'three')]);
    fireEvent.click(screen.getByText('two'));
    const field = screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
    field.setSelectionRange(0, 0);
    fireEvent.keyDown(field, { key: 'Backspace' });
    expect(latest.map((l) => l.text)).toEqual(['Onetwo', 'three']);
    const joined = screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
    expect(joined.value).toBe('Onetwo');
    expect(joined.selectionStart).toBe(3);
    joined.setSelectionRange(6, 6);
    fireEvent.keyDown(joined, { key: 'ArrowDown' });
    expect((screen.getByTestId('summary-block-input') as HTMLTextAreaElement).value).toBe('three');
  });

  it('changes and deletes a block from the menu beside it, and ticks a checklist item', () => {
    draw([line('a', 'Call Bo'), line('b', 'Spare')], true);
    fireEvent.click(screen.getAllByTestId('summary-block-menu')[0]);
    fireEvent.click(screen.getByTestId('summary-block-kind-checkListItem'));
    expect(latest[0].kind).toBe('checkListItem');
    fireEvent.click(screen.getByTestId('summary-block-check'));
    expect(latest[0].checked).toBe(true);
    fireEvent.click(screen.getAllByTestId('summary-block-menu')[1]);
    fireEvent.click(screen.getByTestId('summary-block-delete'));
    expect(latest.map((l) => l.text)).toEqual(['Call Bo']);
  });

  it('draws styled runs as text and offers an empty document one block to type into', () => {
    draw([line('a', '**Ship** on `Friday`', 'heading1')]);
    expect(screen.getByRole('heading').textContent).toBe('Ship on Friday');
    cleanup();
    draw([]);
    fireEvent.click(screen.getByTestId('summary-block-text'));
    type('First line');
    expect(latest).toMatchObject([{ kind: 'paragraph', text: 'First line' }]);
  });

  it('makes a to-do of a block typed as "- [ ] …", with its box and the caret after the brackets', () => {
    draw([line('a', '')]);
    fireEvent.click(screen.getByTestId('summary-block-text'));
    type('- [ ] Call Bo');
    expect(latest).toMatchObject([{ kind: 'checkListItem', text: 'Call Bo', checked: false }]);
    expect(screen.getByTestId('summary-block-check')).toBeTruthy();
    const field = screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
    expect([field.value, field.selectionStart]).toEqual(['Call Bo', 7]);
  });

  it('shows a table as a table, opens its lines on a click, and takes Enter as its next row', () => {
    draw([{ id: 't', kind: 'table', text: '| Owner | Task |\n| --- | --- |\n| Ana | **Offer** |', checked: false, depth: 0 }]);
    const table = screen.getByTestId('summary-table');
    expect([...table.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['Owner', 'Task']);
    expect([...table.querySelectorAll('td')].map((c) => c.textContent)).toEqual(['Ana', 'Offer']);
    fireEvent.click(screen.getByText('Ana'));
    const field = screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
    expect(field.value).toBe('| Owner | Task |\n| --- | --- |\n| Ana | **Offer** |');
    field.setSelectionRange(field.value.length, field.value.length);
    const enter = fireEvent.keyDown(field, { key: 'Enter' });
    expect(enter).toBe(true);
    expect(latest).toHaveLength(1);
  });

  it('shows a block of code as its lines, opens them fenced on a click, and takes Enter as a new line', () => {
    const text = '```sh\n# install\nmake *all*\n```';
    draw([{ id: 'c', kind: 'codeBlock', text, checked: false, depth: 0 }, line('e', '\\# not a heading, \\*not em\\*')]);
    const code = screen.getByTestId('summary-code');
    expect(code.textContent).toBe('# install\nmake *all*');
    expect(code.querySelector('em, .italic')).toBeNull();
    expect(screen.getByText('# not a heading, *not em*')).toBeTruthy();
    fireEvent.click(code);
    const field = screen.getByTestId('summary-block-input') as HTMLTextAreaElement;
    expect(field.value).toBe(text);
    field.setSelectionRange(10, 10);
    expect(fireEvent.keyDown(field, { key: 'Enter' })).toBe(true);
    fireEvent.keyDown(field, { key: 'Backspace' });
    field.setSelectionRange(0, 0);
    fireEvent.keyDown(field, { key: 'Backspace' });
    expect(latest.map((l) => [l.kind, l.text])).toEqual([['codeBlock', text], ['paragraph', '\\# not a heading, \\*not em\\*']]);
  });
});
