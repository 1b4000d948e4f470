// The cleanup pieces with the back end answered by a table: the clock lengths, the banner's
// question, the trash dialog's restore and purge questions, and the settings block's scan.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { Toaster } from 'sonner';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { CleanupBanner, CleanupSettingsSection, TrashDialog, formatClockLength } = await import('./cleanup');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const show = (node: ReactNode) => {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider>{node}</LanguageProvider>);
};

const row = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Meeting ${id}`,
  createdAt: '2025-01-10T08:00:00+00:00',
  deletedAt: '2025-01-11T08:00:00+00:00',
  purgeAt: '2025-02-10T08:00:00+00:00',
  shareLevel: 1,
  shareIssue: null,
  keepsOnlineCopy: false,
  ...extra,
});

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = {};
});
afterEach(cleanup);

describe('formatClockLength', () => {
  it.each([
    [59.9, '0:59'],
    [125, '2:05'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [-4, '0:00'],
  ])('writes %s seconds as %s', (seconds, text) => expect(formatClockLength(seconds)).toBe(text));
});

describe('the cleanup banner', () => {
  it('asks about a silent recording with its length, speech and characters', () => {
    show(<CleanupBanner info={{ reason: 'silent', seconds: 150, speechSeconds: 20, chars: 400 }} onKeep={() => {}} onDelete={() => {}} />);
    expect(screen.getByText('This recording is 2:30 but almost nobody spoke (0:20 of speech, 400 characters). Delete it?')).toBeTruthy();
  });
});

describe('the trash dialog', () => {
  it('that cannot read the trash says why, never that the trash is empty, and lists it once it can', async () => {
    let readable = false;
    bridge.answers = {
      trash_list: () => {
        if (!readable) throw new Error('The meeting data could not be read or written: database disk image is malformed');
        return [row('a')];
      },
    };
    show(<TrashDialog open onOpenChange={() => {}} />);
    const dialog = await screen.findByTestId('trash-dialog');
    const failure = await within(dialog).findByTestId('trash-unreadable');
    expect(failure.textContent).not.toBe('');
    expect(failure.textContent).not.toContain('malformed');
    expect(within(dialog).queryByText('The trash is empty.')).toBeNull();
    expect(within(dialog).queryByText('Empty the trash')).toBeNull();
    readable = true;
    emitEvent(AppEvent.meetings_changed, ['a']);
    expect((await within(dialog).findAllByTestId('trash-row')).length).toBe(1);
    expect(within(dialog).queryByTestId('trash-unreadable')).toBeNull();
  });

  it('restores a meeting and tells the page, and purges all only after a question with each share note once, telling the page again', async () => {
    bridge.answers = {
      trash_list: [
        row('a', { shareLevel: 3, keepsOnlineCopy: true }),
        row('b', { shareIssue: 'upload_unknown', keepsOnlineCopy: true }),
        row('c', { shareLevel: 2 }),
      ],
      trash_restore: null,
      trash_purge: 3,
    };
    const changed = vi.fn();
    show(<TrashDialog open onOpenChange={() => {}} onChanged={changed} />);
    // Dates read as on every other page of the interface language.
    expect((await screen.findAllByTestId('trash-row'))[2].textContent).toContain('Meeting of Jan 10, 2025 · deleted for good on Feb 10, 2025');
    fireEvent.click((await screen.findAllByText('Restore'))[0]);
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(calls(Command.trash_restore)).toEqual([{ command: Command.trash_restore, args: { meetingId: 'a' } }]);

    fireEvent.click(screen.getByText('Empty the trash'));
    const question = (await screen.findByTestId('trash-confirm')).textContent ?? '';
    expect(question).toContain('Delete the 3 meetings in the trash and their recordings for good?');
    expect(question.split('does not delete the online copy')).toHaveLength(2);
    expect(question).toContain('an online copy may exist');
    expect(calls(Command.trash_purge)).toHaveLength(0);
    fireEvent.click(screen.getAllByText('Delete for good').at(-1)!);
    await waitFor(() => expect(calls(Command.trash_purge)).toEqual([{ command: Command.trash_purge, args: { meetingIds: null } }]));
    // Pages that still name the purged meetings learn that they are gone for good.
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(2));
  });

  it('says why meetings stayed in the trash, and still reads the list again and tells the page of those that went', async () => {
    let listed = 0;
    bridge.answers = {
      trash_list: () => (listed++ === 0 ? [row('a'), row('b')] : [row('b')]),
      trash_purge: new Error('diskFull|Deleted 1 meeting for good; the rest stayed in the trash. The disk is full.'),
    };
    const changed = vi.fn();
    show(
      <>
        <Toaster />
        <TrashDialog open onOpenChange={() => {}} onChanged={changed} />
      </>,
    );
    expect(await screen.findAllByTestId('trash-row')).toHaveLength(2);
    fireEvent.click(screen.getByText('Empty the trash'));
    await screen.findByTestId('trash-confirm');
    fireEvent.click(screen.getAllByText('Delete for good').at(-1)!);
    expect(await screen.findByText('Deleted 1 meeting for good; the rest stayed in the trash. The disk is full.')).toBeTruthy();
    expect(screen.queryByText(/Deleted \d+ meetings? for good$/)).toBeNull();
    await waitFor(() => expect(screen.getAllByTestId('trash-row')).toHaveLength(1));
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('names the meeting a merged one went into, which opens, and offers it neither back nor for deletion', async () => {
    bridge.answers = {
      trash_list: [
        row('later', { mergedInto: 'middle' }),
        row('middle', { mergedInto: 'kept' }),
        row('lost', { mergedInto: 'purged' }),
        row('plain'),
      ],
    };
    const closed = vi.fn();
    show(<TrashDialog open onOpenChange={closed} live={[{ id: 'kept', title: 'Quarterly plan' }]} />);
    const rows = await screen.findAllByTestId('trash-row');
    // Followed through a later merge to the meeting that holds the lines now.
    expect(rows.map((element) => element.textContent)).toEqual([
      'Meeting laterMerged into Quarterly plan',
      'Meeting middleMerged into Quarterly plan',
      'Meeting lostMerged into another meeting',
      'Meeting plainMeeting of Jan 10, 2025 · deleted for good on Feb 10, 2025RestoreDelete for good',
    ]);
    window.history.replaceState(null, '', '/');
    fireEvent.click(screen.getAllByTestId('trash-merged-into')[0]);
    expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=kept');
    expect(closed).toHaveBeenCalledWith(false);
  });

  it('follows meetings purged or trashed elsewhere while it is open', async () => {
    bridge.answers = { trash_list: [row('a'), row('b')] };
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    render(
      <LanguageProvider>
        <TrashDialog open onOpenChange={() => {}} />
      </LanguageProvider>,
    );
    await waitFor(() => expect(screen.getAllByTestId('trash-row')).toHaveLength(2));
    bridge.answers = { trash_list: [row('b')] };
    emitEvent(AppEvent.meetings_changed, ['a']);
    await waitFor(() => expect(screen.getAllByTestId('trash-row').map((r) => r.textContent?.includes('Meeting a'))).toEqual([false]));
    bridge.answers = { trash_list: [] };
    emitEvent(AppEvent.meetings_changed, ['b']);
    expect(await screen.findByText('Der Papierkorb ist leer.')).toBeTruthy();
  });

  it('draws only the rows in view of a trash of 2,000 meetings, and empties all of them', async () => {
    bridge.answers = { trash_list: Array.from({ length: 2000 }, (_, i) => row(`m${i}`)), trash_purge: 2000 };
    show(<TrashDialog open onOpenChange={() => {}} />);
    const rows = await screen.findAllByTestId('trash-row');
    expect(rows[0].textContent).toContain('Meeting m0');
    expect(rows.length).toBeLessThan(100);
    fireEvent.click(screen.getByText('Empty the trash'));
    expect((await screen.findByTestId('trash-confirm')).textContent).toContain('Delete the 2,000 meetings in the trash');
  });

  it("names each row's buttons after its meeting and, after a restore or a purge, gives the focus to the next row, or the one before at the end", async () => {
    let listed = [row('a'), row('b'), row('c')];
    bridge.answers = {
      trash_list: () => listed,
      trash_restore: ({ meetingId }: { meetingId: string }) => void (listed = listed.filter((r) => r.id !== meetingId)),
      trash_purge: ({ meetingIds }: { meetingIds: string[] }) => ((listed = listed.filter((r) => !meetingIds.includes(r.id))), meetingIds.length),
    };
    show(<TrashDialog open onOpenChange={() => {}} />);
    const restoreB = await screen.findByRole('button', { name: 'Restore Meeting b' });
    restoreB.focus();
    fireEvent.click(restoreB);
    await waitFor(() => expect(screen.getAllByTestId('trash-row')).toHaveLength(2));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Restore Meeting c' })));

    const purgeC = screen.getByRole('button', { name: 'Delete for good Meeting c' });
    purgeC.focus();
    fireEvent.click(purgeC);
    fireEvent.click(within(await screen.findByTestId('trash-confirm')).getByRole('button', { name: 'Delete for good' }));
    await waitFor(() => expect(screen.getAllByTestId('trash-row')).toHaveLength(1));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Restore Meeting a' })));
  });

  it('shows the empty text when the list cannot be read', async () => {
    show(<TrashDialog open onOpenChange={() => {}} />);
    expect(await screen.findByText('The trash is empty.')).toBeTruthy();
  });
});

describe('the cleanup settings', () => {
  it('sends the whole settings on a change and moves only the ticked candidates', async () => {
    bridge.answers = {
      cleanup_get_settings: { enabled: false, minMinutes: 4, trashDays: 30 },
      cleanup_set_settings: null,
      cleanup_candidates: [
        { id: 'x', title: 'Short one', createdAt: '2025-01-10T08:00:00+00:00', invalid: { reason: 'short', seconds: 40, speechSeconds: 5, chars: 12 } },
        { id: 'y', title: 'Quiet one', createdAt: '2025-01-09T08:00:00+00:00', invalid: { reason: 'silent', seconds: 400, speechSeconds: 5, chars: 9 } },
      ],
      trash_meetings: 1,
    };
    show(<CleanupSettingsSection />);
    const minutes = (await screen.findByLabelText('Ask to delete recordings shorter than', { selector: 'select' })) as HTMLSelectElement;
    expect(minutes.disabled).toBe(true);
    fireEvent.change(screen.getByDisplayValue('30 days'), { target: { value: '7' } });
    await waitFor(() =>
      expect(calls(Command.cleanup_set_settings)).toEqual([
        { command: Command.cleanup_set_settings, args: { settings: { enabled: false, minMinutes: 4, trashDays: 7 } } },
      ]),
    );

    fireEvent.click(screen.getByText('Clean up invalid recordings...'));
    await screen.findByText('Short one');
    expect(screen.getAllByTestId('cleanup-candidate')[0].textContent).toContain('Jan 10, 2025 · 0:40 · 12 characters');
    fireEvent.click(screen.getAllByRole('checkbox')[1]);
    fireEvent.click(screen.getAllByRole('checkbox')[2]);
    fireEvent.click(screen.getByText('Move to trash (0)'));
    expect(calls(Command.trash_meetings)).toHaveLength(0);
    fireEvent.click(screen.getAllByRole('checkbox')[2]);
    fireEvent.click(screen.getByText('Move to trash (1)'));
    await waitFor(() => expect(calls(Command.trash_meetings)).toEqual([{ command: Command.trash_meetings, args: { meetingIds: ['y'] } }]));
    await waitFor(() => expect(screen.queryByText('Quiet one')).toBeNull());
  });

  // Some moved before the disk filled up: the list shows only those left, and the library's lists
  // are told, on a failure as on a success.
  it('after a move that failed part way lists only what is left and tells the library', async () => {
    let left = [
      { id: 'x', title: 'Short one', createdAt: '2025-01-10T08:00:00+00:00', invalid: { reason: 'short', seconds: 40, speechSeconds: 5, chars: 12 } },
      { id: 'y', title: 'Quiet one', createdAt: '2025-01-09T08:00:00+00:00', invalid: { reason: 'silent', seconds: 400, speechSeconds: 5, chars: 9 } },
    ];
    bridge.answers = {
      cleanup_get_settings: { enabled: true, minMinutes: 4, trashDays: 30 },
      cleanup_candidates: () => left,
      trash_meetings: () => {
        left = left.slice(1);
        return Promise.reject(new Error('Moved 1 meeting to the trash; the rest stayed in the library. The disk is full.'));
      },
    };
    const changed = vi.fn();
    window.addEventListener(WindowEvent.meetingsChanged, changed);
    show(<CleanupSettingsSection />);
    fireEvent.click(await screen.findByText('Clean up invalid recordings...'));
    await screen.findByText('Short one');
    fireEvent.click(screen.getByText('Move to trash (2)'));
    await waitFor(() => expect(screen.queryByText('Short one')).toBeNull());
    expect(screen.getByText('Quiet one')).toBeTruthy();
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener(WindowEvent.meetingsChanged, changed);
  });
});
