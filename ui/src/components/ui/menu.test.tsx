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
