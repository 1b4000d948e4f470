// The sharing menu of a meeting's page against a table-answered back end: the level and its badges
// following the meeting, a change the user declined or agreed to, the people of a people level, the
// follow-ups of a sync issue, and the share link.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts: [string, string][] = [];
vi.mock('../components/toast', () => ({
  toast: { error: (m: string) => toasts.push(['error', m]), success: (m: string) => toasts.push(['success', m]) },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
import type { MeetingShareState } from './meetingShare';
import { AppEvent, Command } from '../bridge/names';
const { ShareMenu, useShareChoices } = await import('./ShareMenu');
const { Menu } = await import('../components/ui/menu');
const { LanguageProvider } = await import('../i18n');

type State = MeetingShareState;
let stored: State;
const base = (extra: Partial<State> = {}): State => ({
  level: 1, emails: [], syncedAt: null, onServer: false, pending: false, issue: null, link: null, linkExpires: null, ...extra,
});
/** A command of the fake back end that stores what it answers, as the program does. */
const storing =
  <A,>(answer: (args: A) => State | null | undefined) =>
  (args: A) => {
    const next = answer(args);
    if (next) stored = next;
    return next ?? null;
  };
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const clipboard: string[] = [];

// The network switch is one store for the whole window: each test sets it through its event.
async function show(online = true) {
  bridge.answers.net_mode_get = { online };
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(
    <LanguageProvider>
      <ShareMenu meetingId="m1" title="Weekly sync" />
    </LanguageProvider>,
  );
  await button();
  act(() => emitEvent(AppEvent.net_mode_changed, { online }));
}

const button = () => screen.findByTestId('share-menu-button');
async function openMenu() {
  fireEvent.click(await button());
  return screen.getByTestId('share-panel');
}

beforeEach(() => {
  stored = base();
  toasts.length = 0;
  clipboard.length = 0;
  bridge.calls.length = 0;
  bridge.answers = {
    share_sync_status: { available: true },
    meeting_share_get: () => ({ ...stored }),
    meeting_share_link_refresh: null,
  };
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void clipboard.push(text) } });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('the sharing menu', () => {
  it("follows the meeting's own changes, reading its state again after each", async () => {
    stored = base({ level: 3, syncedAt: '2026-12-01T10:00:00Z', onServer: true });
    await show();
    const badge = () => within(screen.getByTestId('share-menu-button')).getByTestId('share-badge');
    await waitFor(() => expect(badge().textContent).toBe('Team'));
    expect((await button()).getAttribute('aria-label')).toBe('Sharing: Team');
    expect(screen.getByTestId('share-sync-badge').dataset.state).toBe('synced');
    expect(calls(Command.meeting_share_get)).toEqual([{ meetingId: 'm1' }]);

    act(() => emitEvent(AppEvent.meeting_share_changed, { meetingId: 'm2', level: 5, pending: true, issue: null, syncedAt: null }));
    expect(badge().textContent).toBe('Team');
    expect(calls(Command.meeting_share_get)).toHaveLength(1);

    stored = base({ level: 1, onServer: true, pending: true });
    act(() => emitEvent(AppEvent.meeting_share_changed, { meetingId: 'm1', level: 1, pending: true, issue: null, syncedAt: null }));
    expect(badge().textContent).toBe('This computer only (online copy waiting to be removed)');
    expect(screen.queryByTestId('share-sync-badge')).toBeNull();
    await waitFor(() => expect(calls(Command.meeting_share_get)).toHaveLength(2));
  });

  it('takes the focus to the level chosen when it opens, keeps it there while a change is stored, and gives it back to its button on Escape', async () => {
    stored = base({ level: 3, onServer: true, syncedAt: '2026-12-01T10:00:00Z' });
    let answer: () => void = () => {};
    bridge.answers.meeting_share_set = (args: { level: State['level'] }) =>
      new Promise((resolve) => (answer = () => resolve((stored = base({ level: args.level, onServer: true, pending: true })))));
    await show();
    await waitFor(() => expect(within(screen.getByTestId('share-menu-button')).getByTestId('share-badge').textContent).toBe('Team'));
    (await button()).focus();
    await openMenu();
    expect(document.activeElement).toBe(screen.getByTestId('share-level-3'));

    // The levels are switched off while the change is stored, and the browser takes the focus from
    // the one pressed to the page's body (the test's document keeps it on a switched-off field, so a
    // stand-in that goes away takes it there).
    act(() => fireEvent.click(screen.getByTestId('share-level-1')));
    await waitFor(() => expect(calls(Command.meeting_share_set)).toHaveLength(1));
    const standIn = document.body.appendChild(document.createElement('button'));
    standIn.focus();
    standIn.remove();
    expect(document.activeElement).toBe(document.body);
    await act(async () => answer());
    await waitFor(() => expect((screen.getByTestId('share-level-1') as HTMLInputElement).checked).toBe(true));
    expect(document.activeElement?.getAttribute('data-testid')).toBe('share-level-1');

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByTestId('share-panel')).toBeNull();
    expect(document.activeElement).toBe(await button());
  });

  it('stores a level only when the program answers with it, and says what happens next', async () => {
    stored = base({ level: 2, onServer: true, syncedAt: '2026-12-01T10:00:00Z' });
    // The user says no to the program's question first, then yes.
    const answers: (State | null)[] = [null, base({ level: 3, onServer: true, pending: true })];
    bridge.answers.meeting_share_set = storing(() => answers.shift());
    await show(false);
    const panel = await openMenu();
    expect(within(panel).getByText('Who can see “Weekly sync”?')).toBeTruthy();

    await act(async () => fireEvent.click(within(panel).getByTestId('share-level-3')));
    expect(calls(Command.meeting_share_set)).toEqual([{ meetingId: 'm1', level: 3, emails: null }]);
    expect((within(panel).getByTestId('share-level-2') as HTMLInputElement).checked).toBe(true);
    expect(toasts).toEqual([]);

    await act(async () => fireEvent.click(within(panel).getByTestId('share-level-3')));
    expect((within(panel).getByTestId('share-level-3') as HTMLInputElement).checked).toBe(true);
    expect(toasts).toEqual([['success', 'Saved. It takes effect once it is synced.']]);
    // Offline, an online copy with a change still to send says both.
    expect(within(panel).getByTestId('share-status').textContent).toBe(
      'Sent once you switch to Can sync.Until this change is synced, the online copy keeps its earlier sharing.',
    );

    bridge.answers.meeting_share_set = () => {
      throw new Error('Sharing level could not be saved.');
    };
    await act(async () => fireEvent.click(within(panel).getByTestId('share-level-1')));
    expect(toasts.at(-1)).toEqual(['error', 'Sharing level could not be saved.']);
  });

  it("shows the sync's report on a change even when the change's own answer comes later", async () => {
    stored = base({ level: 1 });
    // The sync pass reports on the meeting while the command that started it is still answering.
    bridge.answers.meeting_share_set = () => {
      const answer = base({ level: 2, pending: true });
      stored = base({ level: 2, pending: true, issue: 'signin' });
      emitEvent(AppEvent.meeting_share_changed, { meetingId: 'm1', level: 2, pending: true, issue: 'signin', syncedAt: null });
      return answer;
    };
    await show();
    const panel = await openMenu();
    await act(async () => fireEvent.click(within(panel).getByTestId('share-level-2')));
    await waitFor(() => expect(within(panel).getByTestId('share-status').textContent).toBe('Sign in again to sync.'));
    expect(screen.getByTestId('share-sync-badge').dataset.state).toBe('failed');
  });

  it('edits the people of a people level before anything is stored', async () => {
    stored = base({ level: 5, emails: ['ana@example.com'], onServer: true, syncedAt: '2026-12-01T10:00:00Z' });
    bridge.answers.meeting_share_set = storing((args: { level: State['level']; emails: string[] }) => base({ level: args.level, emails: args.emails, onServer: true, pending: true }));
    await show();
    const panel = await openMenu();
    expect(within(panel).getByText('ana@example.com')).toBeTruthy();
    fireEvent.click(within(panel).getByTestId('share-level-4'));
    const people = screen.getByTestId('share-people');
    expect(within(people).getAllByTestId('share-person').map((row) => row.textContent)).toEqual(['ana@example.com']);

    const box = within(people).getByTestId('share-new-email');
    fireEvent.change(box, { target: { value: 'not an address' } });
    fireEvent.click(within(people).getByRole('button', { name: 'Add' }));
    expect(within(people).getByTestId('share-email-error').textContent).toBe('That is not an e-mail address.');
    fireEvent.change(box, { target: { value: ' Bo@Example.com ' } });
    fireEvent.click(within(people).getByRole('button', { name: 'Add' }));
    fireEvent.click(within(people).getByRole('button', { name: 'Remove ana@example.com' }));
    // An address still typed in the box joins the list when it is done.
    fireEvent.change(box, { target: { value: 'cy@example.com' } });
    await act(async () => fireEvent.click(within(people).getByTestId('share-people-done')));

    expect(calls(Command.meeting_share_set)).toEqual([{ meetingId: 'm1', level: 4, emails: ['bo@example.com', 'cy@example.com'] }]);
    expect(screen.queryByTestId('share-people')).toBeNull();
    expect(toasts).toEqual([['success', 'Sharing saved.']]);
  });

  it('gives the focus to the next address, the one before at the end, or the new address field when one is removed', async () => {
    stored = base({ level: 4, emails: ['ana@example.com', 'bo@example.com', 'cy@example.com'], onServer: true, syncedAt: '2026-12-01T10:00:00Z' });
    await show();
    const panel = await openMenu();
    await waitFor(() => expect((within(panel).getByTestId('share-level-4') as HTMLInputElement).checked).toBe(true));
    fireEvent.click(within(panel).getByTestId('share-level-4'));
    const people = screen.getByTestId('share-people');
    const remove = (email: string) => {
      const button = within(people).getByRole('button', { name: `Remove ${email}` });
      button.focus();
      fireEvent.click(button);
    };
    const steps: [string, string][] = [
      ['bo@example.com', 'Remove cy@example.com'],
      ['cy@example.com', 'Remove ana@example.com'],
      ['ana@example.com', 'E-mail address'],
    ];
    for (const [email, next] of steps) {
      remove(email);
      expect(document.activeElement, `after removing ${email}`).toBe(within(people).getByRole(next.startsWith('Remove') ? 'button' : 'textbox', { name: next }));
    }
  });

  it('keeps the specific-people level from being saved without anyone', async () => {
    stored = base({ level: 2 });
    await show();
    const panel = await openMenu();
    fireEvent.click(within(panel).getByTestId('share-level-4'));
    expect((screen.getByTestId('share-people-done') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId('share-new-email'), { target: { value: 'x' } });
    fireEvent.click(screen.getByTestId('share-people-done'));
    expect(screen.getByTestId('share-email-error').textContent).toBe('That is not an e-mail address.');
    expect(calls(Command.meeting_share_set)).toEqual([]);
  });

  it('retries a sync issue, asks again for a setting that needs a yes, and uploads again only after the user agreed', async () => {
    stored = base({ level: 4, emails: ['bo@example.com'], pending: true, issue: 'confirm_required' });
    bridge.answers.meeting_share_set = storing(() => base({ level: 4, emails: ['bo@example.com'], pending: true }));
    await show();
    let panel = await openMenu();
    expect(within(panel).getByTestId('share-status').textContent).toBe('This setting needs your confirmation: choose the sharing again.');
    await act(async () => fireEvent.click(within(panel).getByRole('button', { name: 'Agree and send' })));
    expect(calls(Command.meeting_share_set)).toEqual([{ meetingId: 'm1', level: 4, emails: ['bo@example.com'] }]);
    expect(within(panel).queryByTestId('share-follow-up')).toBeNull();
    cleanup();

    stored = base({ level: 2, pending: true, issue: 'upload_unknown' });
    bridge.answers.share_sync_retry = storing(() => base({ level: 2, pending: true }));
    await show();
    panel = await openMenu();
    fireEvent.click(within(panel).getByRole('button', { name: 'Upload again' }));
    fireEvent.click(within(screen.getByTestId('share-upload-again')).getByRole('button', { name: 'Cancel' }));
    expect(calls(Command.share_sync_retry)).toEqual([]);
    fireEvent.click(within(panel).getByRole('button', { name: 'Upload again' }));
    await act(async () => fireEvent.click(screen.getByTestId('share-upload-again-yes')));
    expect(calls(Command.share_sync_retry)).toEqual([{ meetingId: 'm1' }]);
    cleanup();

    stored = base({ level: 3, pending: true, issue: 'server' });
    bridge.answers.share_sync_retry = storing(() => base({ level: 3, pending: true }));
    await show();
    panel = await openMenu();
    await act(async () => fireEvent.click(within(panel).getByRole('button', { name: 'Try again' })));
    expect(calls(Command.share_sync_retry)).toEqual([{ meetingId: 'm1' }, { meetingId: 'm1' }]);
  });

  it('says in words why a retry was refused, where the sync names only its key', async () => {
    stored = base({ level: 3, pending: true, issue: 'server' });
    bridge.answers.share_sync_retry = () => new Error('cloud.storage');
    await show();
    const panel = await openMenu();
    await act(async () => fireEvent.click(within(panel).getByRole('button', { name: 'Try again' })));
    expect(toasts).toEqual([['error', 'Data on this computer could not be read or saved.']]);
  });

  it('asks for the current link when it opens, copies it, and asks for a new one', async () => {
    stored = base({ level: 5, onServer: true, syncedAt: '2026-12-01T10:00:00Z', link: 'https://share.example/abc', linkExpires: '2026-12-08T10:00:00+00:00' });
    bridge.answers.meeting_share_link_refresh = null;
    bridge.answers.meeting_share_new_link = null;
    await show();
    const panel = await openMenu();
    expect(calls(Command.meeting_share_link_refresh)).toEqual([{ meetingId: 'm1' }]);
    const link = within(panel).getByTestId('share-link');
    expect((within(link).getByRole('textbox') as HTMLInputElement).value).toBe('https://share.example/abc');
    expect(link.textContent).toContain('The link works until');
    await act(async () => fireEvent.click(within(link).getByRole('button', { name: 'Copy link' })));
    expect(clipboard).toEqual(['https://share.example/abc']);
    expect(toasts).toEqual([['success', 'Link copied.']]);

    // Declined: nothing changes; agreed: the old link is gone until the sync brings the new one.
    await act(async () => fireEvent.click(within(panel).getByTestId('share-new-link')));
    expect(within(panel).getByTestId('share-link')).toBeTruthy();
    bridge.answers.meeting_share_new_link = storing(() => base({ level: 5, onServer: true, pending: true, linkExpires: 'new' }));
    await act(async () => fireEvent.click(within(panel).getByTestId('share-new-link')));
    expect(calls(Command.meeting_share_new_link)).toEqual([{ meetingId: 'm1' }, { meetingId: 'm1' }]);
    expect(within(panel).queryByTestId('share-link')).toBeNull();
    expect(within(panel).queryByTestId('share-new-link')).toBeNull();
  });

  it('says where a link made online is, and asks for none while offline', async () => {
    stored = base({ level: 5, onServer: true, syncedAt: '2026-12-01T10:00:00Z' });
    await show(false);
    const panel = await openMenu();
    expect(calls(Command.meeting_share_link_refresh)).toEqual([]);
    expect(panel.textContent).toContain('The link was made online and is not kept on this computer.');
  });
});

// The library row's submenu: the same levels from a list that holds only the row's level.
describe('sharing from a list', () => {
  const changed: number[] = [];
  function Row({ level }: { level: number }) {
    const sharing = useShareChoices(() => changed.push(1));
    return (
      <>
        <Menu label="row" trigger={<span data-testid="row-menu">…</span>} entries={[{ label: 'Share', testId: 'row-share', submenu: sharing.entries('m1', level) }]} />
        {sharing.dialog}
      </>
    );
  }
  const pick = async (level: number, shown: number) => {
    bridge.answers.net_mode_get = { online: true };
    localStorage.setItem('tovrinax.uiLanguage', 'en');
    render(
      <LanguageProvider>
        <Row level={shown} />
      </LanguageProvider>,
    );
    act(() => emitEvent(AppEvent.net_mode_changed, { online: true }));
    fireEvent.click(screen.getByTestId('row-menu'));
    fireEvent.click(screen.getByTestId('row-share'));
    return screen.getByTestId(`row-share-${level}`);
  };
  beforeEach(() => {
    changed.length = 0;
  });

  it('marks the row\'s level and stores another one, then has the list read again', async () => {
    bridge.answers.meeting_share_set = storing(({ level }: { level: number }) => base({ level: level as State["level"], pending: true }));
    const team = await pick(3, 1);
    expect(screen.getByTestId('row-share-1').textContent).toBe('This computer only (current)');
    await act(async () => fireEvent.click(team));
    expect(calls(Command.meeting_share_set)).toEqual([{ meetingId: 'm1', level: 3, emails: null }]);
    expect(toasts).toEqual([['success', 'Sharing saved.']]);
    expect(changed).toHaveLength(1);
  });

  it('asks for the people of a people level before storing, and stores nothing the user declined', async () => {
    stored = base({ level: 2, onServer: true });
    bridge.answers.meeting_share_set = () => null;
    const people = await pick(4, 2);
    await act(async () => fireEvent.click(people));
    expect(calls(Command.meeting_share_set)).toEqual([]);
    fireEvent.change(screen.getByTestId('share-new-email'), { target: { value: 'Bo@Example.com' } });
    await act(async () => fireEvent.click(screen.getByTestId('share-people-done')));
    expect(calls(Command.meeting_share_set)).toEqual([{ meetingId: 'm1', level: 4, emails: ['bo@example.com'] }]);
    expect(toasts).toEqual([]);
    expect(changed).toHaveLength(0);
  });

  it('shows why the sharing could not be read and changes nothing', async () => {
    bridge.answers.meeting_share_get = () => {
      throw new Error('The library is locked');
    };
    const team = await pick(3, 1);
    await act(async () => fireEvent.click(team));
    expect(toasts).toEqual([['error', 'The library is locked']]);
    expect(calls(Command.meeting_share_set)).toEqual([]);
  });
});
