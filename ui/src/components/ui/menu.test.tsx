// The pop-up menu tells its owner when it opens, whichever way it was opened, so a list the owner
// reads afresh (the library's tags) is there for a keyboard user too.
import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Menu } from './menu';

afterEach(cleanup);

it('calls onOpen each time the list opens, not when it closes', () => {
  const onOpen = vi.fn();
  render(<Menu label="More" trigger={<span>…</span>} entries={[{ label: 'Export' }]} onOpen={onOpen} />);
  const button = screen.getByRole('button', { name: 'More' });
  // A keyboard press on a button arrives as a click on the button itself, not on its icon.
  fireEvent.click(button);
  expect(screen.getByRole('menuitem', { name: 'Export' })).toBeTruthy();
  expect(onOpen).toHaveBeenCalledTimes(1);
  fireEvent.click(button);
  expect(screen.queryByRole('menuitem')).toBeNull();
  expect(onOpen).toHaveBeenCalledTimes(1);
  fireEvent.click(button);
  expect(onOpen).toHaveBeenCalledTimes(2);
});

it('keeps a submenu open when its entry is clicked after the pointer came onto it, and opens it by a click alone', () => {
  const entries = [{ label: 'Tags', submenu: [{ label: '#hiring (1)' }] }, { label: 'Trash' }];
  render(<Menu label="More" trigger={<span>…</span>} entries={entries} />);
  fireEvent.click(screen.getByRole('button', { name: 'More' }));
  const tags = screen.getByRole('menuitem', { name: /Tags/ });
  fireEvent.mouseEnter(tags.parentElement!);
  expect(screen.getByRole('menuitem', { name: '#hiring (1)' })).toBeTruthy();
  fireEvent.click(tags);
  expect(screen.getByRole('menuitem', { name: '#hiring (1)' })).toBeTruthy();
  fireEvent.mouseEnter(screen.getByRole('menuitem', { name: 'Trash' }).parentElement!);
  expect(screen.queryByRole('menuitem', { name: '#hiring (1)' })).toBeNull();
  // A keyboard user's Enter arrives as a click without the pointer.
  fireEvent.click(tags);
  expect(screen.getByRole('menuitem', { name: '#hiring (1)' })).toBeTruthy();
});

it('gives the focus back to its button when an entry is chosen, as the list goes with the entry', () => {
  const onSelect = vi.fn();
  render(<Menu label="More" trigger={<span>…</span>} entries={[{ label: 'Rename', onSelect }]} />);
  const button = screen.getByRole('button', { name: 'More' });
  fireEvent.click(button);
  const entry = screen.getByRole('menuitem', { name: 'Rename' });
  entry.focus();
  fireEvent.click(entry);
  expect(onSelect).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('menuitem')).toBeNull();
  expect(document.activeElement).toBe(button);
});

it('takes the focus to its first entry when it opens and moves it with the arrow keys, Home and End, past entries switched off', () => {
  const entries = [{ label: 'Rename' }, { label: 'Export', disabled: true }, { label: 'Tags', submenu: [{ label: '#hiring (1)' }, { label: '#sales (2)' }] }, { label: 'Trash' }];
  render(<Menu label="More" trigger={<span>…</span>} entries={entries} />);
  fireEvent.click(screen.getByRole('button', { name: 'More' }));
  const item = (name: string | RegExp) => screen.getByRole('menuitem', { name });
  expect(document.activeElement).toBe(item('Rename'));
  const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
  const steps: [string, string | RegExp][] = [
    ['ArrowDown', /Tags/],
    ['ArrowDown', 'Trash'],
    ['ArrowDown', 'Rename'],
    ['ArrowUp', 'Trash'],
    ['Home', 'Rename'],
    ['End', 'Trash'],
    ['ArrowUp', /Tags/],
    // The submenu opens to the left of its entry: the left arrow goes in, the right arrow back.
    ['ArrowLeft', '#hiring (1)'],
    ['ArrowDown', '#sales (2)'],
    ['ArrowRight', /Tags/],
  ];
  for (const [key, name] of steps) {
    press(key);
    expect(document.activeElement, `after ${key}`).toBe(item(name));
  }
  expect(screen.queryByRole('menuitem', { name: '#hiring (1)' })).toBeNull();
});
