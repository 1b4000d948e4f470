// The transcript line's bookmark button: what it stores, the note to the bookmarks panel and the
// filled mark, and a refused bookmark that changes nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { BookmarkSegmentButton } = await import('./BookmarkSegmentButton');

const segment = { id: 's1', startSeconds: 83.4567, endSeconds: 90, text: `${'长'.repeat(79)}😀 and more text after it`, speakerKey: null };

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.calls = [];
  bridge.handlers.clear();
  bridge.answers = { bookmark_add: { id: 'b1' } };
});
afterEach(cleanup);

describe('the bookmark button of a transcript line', () => {
  it("stores the line's start in ms and its first 80 characters, tells the panel and fills its mark", async () => {
    const heard = vi.fn();
    window.addEventListener(WindowEvent.bookmarkAdded, heard);
    render(<LanguageProvider><BookmarkSegmentButton meetingId="m1" segment={segment} /></LanguageProvider>);
    const button = screen.getByTestId('segment-bookmark');
    expect(button.getAttribute('title')).toBe('Bookmark this line');
    fireEvent.click(button);
    await waitFor(() => expect(button.getAttribute('data-added')).toBe('true'));
    expect(bridge.calls.filter((c) => c.command === Command.bookmark_add).map((c) => c.args)).toEqual([
      { bookmark: { meetingId: 'm1', startMs: 83457, kind: 'highlight', label: `${'长'.repeat(79)}😀` } },
    ]);
    expect(heard.mock.calls.map(([event]) => (event as CustomEvent).detail)).toEqual([{ meetingId: 'm1' }]);
    window.removeEventListener(WindowEvent.bookmarkAdded, heard);
  });

  it('stays unmarked and tells nobody when the bookmark is refused', async () => {
    bridge.answers.bookmark_add = () => Promise.reject(new Error('database not ready'));
    const heard = vi.fn();
    window.addEventListener(WindowEvent.bookmarkAdded, heard);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<LanguageProvider><BookmarkSegmentButton meetingId="m1" segment={segment} /></LanguageProvider>);
    fireEvent.click(screen.getByTestId('segment-bookmark'));
    await waitFor(() => expect(warn).toHaveBeenCalled());
    expect(screen.getByTestId('segment-bookmark').getAttribute('data-added')).toBe('false');
    expect(heard).not.toHaveBeenCalled();
    window.removeEventListener(WindowEvent.bookmarkAdded, heard);
    warn.mockRestore();
  });
});
