import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { unnamedFields } from '../lib/fieldNames.testkit';
import { DICTIONARIES, LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { MeetingCollabPanel } = await import('./MeetingCollabPanel');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = {
    bookmarks_list: [],
    clips_list: [],
    action_items_list: [],
    bookmark_add: (args: unknown) => args,
    clip_create: {},
    action_item_add: 'id',
  };
});
afterEach(cleanup);

const show = (position: number | null) =>
  render(
    <LanguageProvider>
      <MeetingCollabPanel meetingId="m1" position={() => position} />
    </LanguageProvider>,
  );

describe('the meeting panel', () => {
  it('names every field of the bookmarks, so a screen reader says what each one sets', async () => {
    show(null);
    await screen.findByTestId('bookmark-time');
    expect(unnamedFields()).toEqual([]);
    expect(screen.getByRole('combobox', { name: DICTIONARIES.en['collab.bookmark.kind'] })).toBeTruthy();
  });

  it('adds bookmarks at the typed time, else at the playing position, and refuses a bad time', async () => {
    show(12.3456);
    const time = await screen.findByTestId('bookmark-time');
    fireEvent.change(time, { target: { value: '1:30' } });
    fireEvent.click(screen.getByTestId('bookmark-add'));
    await waitFor(() => expect(calls(Command.bookmark_add)).toHaveLength(1));
    fireEvent.click(screen.getByTestId('bookmark-add'));
    await waitFor(() => expect(calls(Command.bookmark_add)).toHaveLength(2));
    expect(calls(Command.bookmark_add).map((c) => (c.args?.bookmark as { startMs: number }).startMs)).toEqual([90_000, 12_346]);

    fireEvent.change(time, { target: { value: '-5' } });
    fireEvent.click(screen.getByTestId('bookmark-add'));
    expect(await screen.findByTestId('collab-error')).toBeTruthy();
    expect(calls(Command.bookmark_add)).toHaveLength(2);
  });

  it('creates no clip from a backwards or blank span, and titles an untitled clip by its start', async () => {
    show(null);
    fireEvent.click(screen.getByTestId('collab-tab-clips'));
    const start = await screen.findByTestId('clip-start');
    fireEvent.change(start, { target: { value: '2:00' } });
    fireEvent.change(screen.getByTestId('clip-end'), { target: { value: '1:00' } });
    fireEvent.click(screen.getByTestId('clip-create'));
    expect(await screen.findByTestId('collab-error')).toBeTruthy();
    fireEvent.change(start, { target: { value: '' } });
    fireEvent.click(screen.getByTestId('clip-create'));
    expect(calls(Command.clip_create)).toHaveLength(0);

    fireEvent.change(start, { target: { value: '0:10' } });
    fireEvent.change(screen.getByTestId('clip-end'), { target: { value: '0:20' } });
    fireEvent.click(screen.getByTestId('clip-create'));
    await waitFor(() => expect(calls(Command.clip_create)).toHaveLength(1));
    expect(calls(Command.clip_create)[0].args?.clip).toMatchObject({ meetingId: 'm1', startMs: 10_000, endMs: 20_000 });
    expect((calls(Command.clip_create)[0].args?.clip as { title: string }).title).toContain('0:10');
  });

  it('sends owner and due date of an action item only when they are filled', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 11, 30, 10, 0));
    onTestFinished(() => {
      vi.useRealTimers();
    });
    // German, in a browser that speaks English.
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    onTestFinished(() => localStorage.removeItem('tovrinax.uiLanguage'));
    show(null);
    fireEvent.click(screen.getByTestId('collab-tab-actions'));
    const text = await screen.findByTestId('action-text');
    fireEvent.click(screen.getByTestId('action-add'));
    expect(calls(Command.action_item_add)).toHaveLength(0);
    fireEvent.change(text, { target: { value: 'Send the quote' } });
    fireEvent.click(screen.getByTestId('action-add'));
    await waitFor(() => expect(calls(Command.action_item_add)).toHaveLength(1));
    expect(calls(Command.action_item_add)[0].args).toEqual({ item: { meetingId: 'm1', text: 'Send the quote' } });

    // The due date is picked on a calendar of the interface language and sent as a plain date.
    fireEvent.change(text, { target: { value: 'Book the room' } });
    fireEvent.click(screen.getByTestId('action-due'));
    fireEvent.click(within(screen.getByTestId('month-calendar')).getByText('1'));
    expect(screen.getByTestId('action-due').textContent).toBe('1. Dez. 2026');
    fireEvent.click(screen.getByTestId('action-add'));
    await waitFor(() => expect(calls(Command.action_item_add)).toHaveLength(2));
    expect(calls(Command.action_item_add)[1].args).toEqual({ item: { meetingId: 'm1', text: 'Book the room', dueDate: '2026-12-01' } });
    await waitFor(() => expect(screen.getByTestId('action-due').textContent).toBe('—'));
  });
});
