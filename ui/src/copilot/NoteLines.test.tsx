// A note line's moment as the user handles it: the time seeks the player, the pencil opens a field
// that stores a typed time, removes it when emptied and keeps it on an unreadable text, and a line
// without a time offers to add one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LanguageProvider } from '../i18n';
import { LineTime } from './NoteLines';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const changed = vi.fn();
const draw = (time: number | null, editable = true, hasText = true) =>
  render(
    <LanguageProvider>
      <LineTime time={time} editable={editable} hasText={hasText} onChange={changed} />
    </LanguageProvider>,
  );

beforeEach(() => {
  changed.mockReset();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('a note line\'s time', () => {
  it('seeks the player to its moment', () => {
    const seeks: unknown[] = [];
    const listen = (event: Event) => seeks.push((event as CustomEvent).detail);
    window.addEventListener(WindowEvent.seek, listen);
    draw(95);
    const time = screen.getByTestId('note-line-time');
    expect(time.textContent).toBe('01:35');
    expect(time.getAttribute('title')).toBe('Jump to this time');
    fireEvent.click(time);
    window.removeEventListener(WindowEvent.seek, listen);
    expect(seeks).toEqual([{ time: 95 }]);
  });

  it.each([
    ['a typed time is stored on Enter', '2:05', 'Enter', [125]],
    ['an emptied field removes the time', '', 'Enter', [null]],
    ['an unreadable text changes nothing', '2:75', 'Enter', []],
    ['Escape closes the field unchanged', '9:00', 'Escape', []],
  ])('%s', (_name, typed, key, expected) => {
    draw(95);
    fireEvent.click(screen.getByTestId('note-line-edit-time'));
    const field = screen.getByTestId('note-line-time-field');
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key });
    expect(changed.mock.calls.map(([time]) => time)).toEqual(expected);
    expect(screen.queryByTestId('note-line-time-field')).toBeNull();
  });

  it('offers to add a time to a line with text only where times can be edited', () => {
    draw(null);
    fireEvent.click(screen.getByTestId('note-line-add-time'));
    const field = screen.getByTestId('note-line-time-field');
    fireEvent.change(field, { target: { value: '0:30' } });
    fireEvent.blur(field);
    expect(changed).toHaveBeenCalledWith(30);
    cleanup();
    draw(null, false);
    expect(screen.queryByTestId('note-line-add-time')).toBeNull();
    cleanup();
    draw(95, false);
    expect(screen.queryByTestId('note-line-edit-time')).toBeNull();
  });
});
