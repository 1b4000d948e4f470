// The cleanup of worthless recordings and the meeting trash as the pages show them: the check of
// the meeting shown with its banner, the trash dialog, the settings block with its scan for
// candidates, and two small formatters.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { normaliseShareLevel, shareDeleteNote } from '../cloud/share';
import { Button } from '../components/ui/button';
import { VirtualRows } from '../components/VirtualRows';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useDateFormat, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { AppEvent, Command, type CleanupCandidate, type CleanupCheckOutcome, type CleanupSettings, type TrashEntry } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { meetingState, type Named } from '../lib/meetingStates';
import { MergedInto } from '../components/MergedInto';

type Candidate = CleanupCandidate & { checked: boolean };

/** Whole seconds as m:ss, or h:mm:ss from an hour up; negative values count as 0. */
export function formatClockLength(value: number): string {
  const total = Math.floor(Math.max(0, value));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** Asks whether the meeting shown is worthless; `keep` marks it as kept. */
export function useCleanupCheck(meetingId: string, enabled: boolean) {
  const [state, setState] = useState<{ status: 'loading' | 'ok' | 'invalid'; info: CleanupCheckOutcome | null }>({
    status: 'loading',
    info: null,
  });
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    invoke(Command.cleanup_check, { meetingId }).then(
      (verdict) => current && setState(verdict ? { status: 'invalid', info: verdict } : { status: 'ok', info: null }),
      () => current && setState({ status: 'ok', info: null }),
    );
    return () => {
      current = false;
    };
  }, [meetingId, enabled]);
  // A keep the library refused is said, and the question stays: it would come back next time.
  const keep = async () => {
    try {
      await invoke(Command.cleanup_keep, { meetingId });
    } catch (error) {
      toast.error(errorText(error));
      return;
    }
    setState({ status: 'ok', info: null });
  };
  return { ...state, keep };
}

export function CleanupBanner({
  info,
  onKeep,
  onDelete,
  beside,
  summarized = false,
}: {
  info: CleanupCheckOutcome;
  onKeep: () => void;
  onDelete: () => void;
  beside?: ReactNode;
  /** The meeting has a summary, or one is being made: nothing waits for the answer. */
  summarized?: boolean;
}) {
  const t = useT();
  const question =
    info.reason === 'short'
      ? t('cleanup.short', { length: formatClockLength(info.seconds) })
      : t('cleanup.silent', {
          length: formatClockLength(info.seconds),
          speech: formatClockLength(info.speechSeconds),
          chars: String(info.chars),
        });
  return (
    <div data-testid="cleanup-banner" className="flex w-full items-center gap-3 border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm">
      <div className="min-w-0 flex-1">
        <p>{question}</p>
        <p className="text-xs text-muted-foreground">
          {t('cleanup.hint')}
          {!summarized && ` ${t('cleanup.hintNoSummary')}`}
        </p>
      </div>
      {beside}
      <Button size="sm" variant="outline" onClick={onDelete}>
        {t('cleanup.delete')}
      </Button>
      <Button size="sm" onClick={onKeep}>
        {t('cleanup.keep')}
      </Button>
    </div>
  );
}

/** The share note a purge shows for one row, if any. */
const shareNote = (row: TrashEntry): string | null => shareDeleteNote(normaliseShareLevel(row.shareLevel), row.shareIssue);

export function TrashDialog({
  open,
  onOpenChange,
  onChanged,
  live = null,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onChanged?: () => void;
  /** The meetings out of the trash, which a merged one may have gone into; null while not known. */
  live?: readonly Named[] | null;
}) {
  const t = useT();
  const format = useDateFormat();
  const [rows, setRows] = useState<TrashEntry[]>([]);
  const library = { live, trash: rows, trashCurrent: true };
  const [asking, setAsking] = useState<{ ids: string[] | null; rows: TrashEntry[] } | null>(null);
  // A trash of thousands of meetings draws only the rows in view of its list.
  const listBox = useRef<HTMLDivElement>(null);
  // Each row's buttons are read with its meeting's title ("Restore Weekly sync").
  const ids = useId();
  const rowId = (id: string, what: string) => `${ids}-${what}-${encodeURIComponent(id)}`;
  // A row restored or purged goes with the focused button: once the list is read again, the next
  // row's first button gets it (the one before when it was the last), so the user goes on there.
  const leaving = useRef<{ id: string; next: string | null; previous: string | null } | null>(null);
  const leave = (id: string) => {
    const at = rows.findIndex((row) => row.id === id);
    if (at >= 0) leaving.current = { id, next: rows[at + 1]?.id ?? null, previous: rows[at - 1]?.id ?? null };
  };
  useEffect(() => {
    const gone = leaving.current;
    if (!gone || rows.some((row) => row.id === gone.id)) return;
    leaving.current = null;
    const focused = document.activeElement;
    if (focused && focused !== document.body && !focused.matches('[data-testid="trash-dialog"]')) return;
    const button = (id: string | null) =>
      [...(listBox.current?.querySelectorAll<HTMLElement>('[data-trash-row]') ?? [])].find((row) => row.dataset.trashRow === id)?.querySelector('button');
    (button(gone.next) ?? button(gone.previous))?.focus();
  }, [rows]);
  // Why the trash could not be read (a locked or damaged library): said in place of the list, so
  // that a trash still holding meetings never reads as empty.
  const [unreadable, setUnreadable] = useState<string | null>(null);
  const load = () =>
    invoke(Command.trash_list).then(
      (list) => {
        setRows(Array.isArray(list) ? list : []);
        setUnreadable(null);
      },
      (error) => {
        setRows([]);
        setUnreadable(errorText(error));
      },
    );
  useEffect(() => {
    if (open) void load();
  }, [open]);
  // Meetings that the periodic retention pass purged, or that another window moved, while the
  // dialog is open: the list follows instead of offering rows that are no longer there.
  useBridgeEvent(AppEvent.meetings_changed, () => void load(), open);

  const restore = async (id: string) => {
    leave(id);
    try {
      await invoke(Command.trash_restore, { meetingId: id });
      toast.success(t('trash.restored'));
      void load();
      onChanged?.();
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  const purge = async (ids: string[] | null) => {
    setAsking(null);
    if (ids?.length === 1) leave(ids[0]);
    try {
      const count = await invoke(Command.trash_purge, { meetingIds: ids });
      toast.success(t('trash.purged', { count }));
    } catch (error) {
      // Why meetings stayed in the trash; those the refusal counts as deleted are gone all the same.
      toast.error(errorText(error));
    }
    void load();
    // Pages that name meetings (a conversation's sources) learn that these are gone for good.
    onChanged?.();
  };
  const confirmation = asking
    ? [
        asking.ids ? t('trash.confirmOne') : t('trash.confirmAll', { count: asking.rows.length }),
        ...[...new Set(asking.rows.map(shareNote).filter((note): note is string => note !== null))].map((note) => t(note)),
      ].join('\n\n')
    : '';

  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent data-testid="trash-dialog">
          <DialogHeader>
            <DialogTitle>{t('trash.title')}</DialogTitle>
            <DialogDescription className="text-xs">{t('trash.hint')}</DialogDescription>
          </DialogHeader>
          {unreadable !== null ? (
            <p data-testid="trash-unreadable" role="alert" className="text-sm text-destructive">
              {unreadable}
            </p>
          ) : rows.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t('trash.empty')}</p>
          ) : (
            <>
              <div ref={listBox} className="max-h-[50vh] overflow-y-auto">
                <VirtualRows
                  items={rows}
                  itemKey={(row) => row.id}
                  scrollBox={listBox}
                  estimate={48}
                  renderItem={(row) => {
                  // A meeting merged into another comes back only through that one's undo, and
                  // stays until then: the row says where it went instead of offering it back.
                  const merged = row.mergedInto ? meetingState(row.id, library) : null;
                  return (
                    <div data-testid="trash-row" data-trash-row={row.id} className="flex items-center gap-2 pb-2">
                      <div className="min-w-0 flex-1">
                        <p id={rowId(row.id, 'title')} className="truncate text-sm">
                          {row.title}
                        </p>
                        <p className="text-xs text-muted-foreground">
                          {merged?.kind === 'merged' ? (
                            <MergedInto into={merged.into} testId="trash-merged-into" onOpen={() => onOpenChange(false)} />
                          ) : row.keepsOnlineCopy ? (
                            t('v1811.share.trashKept', { date: format.date(row.createdAt) })
                          ) : (
                            t('trash.row', { date: format.date(row.createdAt), purge: format.date(row.purgeAt) })
                          )}
                        </p>
                      </div>
                      {!merged && (
                        <>
                          <Button
                            size="sm"
                            variant="outline"
                            id={rowId(row.id, 'restore')}
                            aria-labelledby={`${rowId(row.id, 'restore')} ${rowId(row.id, 'title')}`}
                            onClick={() => void restore(row.id)}
                          >
                            {t('trash.restore')}
                          </Button>
                          <Button
                            size="sm"
                            variant="destructive"
                            id={rowId(row.id, 'purge')}
                            aria-labelledby={`${rowId(row.id, 'purge')} ${rowId(row.id, 'title')}`}
                            onClick={() => setAsking({ ids: [row.id], rows: [row] })}
                          >
                            {t('trash.purge')}
                          </Button>
                        </>
                      )}
                    </div>
                  );
                  }}
                />
              </div>
              <Button variant="destructive" className="self-start" onClick={() => setAsking({ ids: null, rows })}>
                {t('trash.emptyAll')}
              </Button>
            </>
          )}
        </DialogContent>
      </Dialog>
      <Dialog open={asking !== null} onOpenChange={(next) => !next && setAsking(null)}>
        <DialogContent data-testid="trash-confirm">
          <DialogHeader>
            <DialogTitle>{t('trash.title')}</DialogTitle>
            <DialogDescription className="whitespace-pre-line">{confirmation}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setAsking(null)}>
              {t('common.cancel')}
            </Button>
            <Button variant="destructive" onClick={() => asking && void purge(asking.ids)}>
              {t('trash.purge')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}

export function openTrash(): void {
  window.dispatchEvent(new CustomEvent(WindowEvent.openTrash));
}

/** The trash dialog as the frame holds it: opened by the window event from anywhere. */
export function TrashHost({ live }: { live: readonly Named[] | null }) {
  const [open, setOpen] = useState(false);
  useWindowEvent(WindowEvent.openTrash, () => setOpen(true));
  return <TrashDialog open={open} onOpenChange={setOpen} live={live} onChanged={() => window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged))} />;
}

const MINUTE_CHOICES = [1, 2, 3, 5, 10];
const DAY_CHOICES = [7, 14, 30, 60, 90, 365];

export function CleanupSettingsSection() {
  const t = useT();
  const format = useDateFormat();
  const [settings, setSettings] = useState<CleanupSettings | null>(null);
  const [candidates, setCandidates] = useState<Candidate[] | null>(null);
  useEffect(() => {
    invoke(Command.cleanup_get_settings).then(setSettings, () => {});
  }, []);
  if (!settings) return null;

  const change = (patch: Partial<CleanupSettings>) => {
    const next = { ...settings, ...patch };
    setSettings(next);
    invoke(Command.cleanup_set_settings, { settings: next }).catch((error) => toast.error(errorText(error)));
  };
  const scan = async () => {
    try {
      const list = await invoke(Command.cleanup_candidates);
      setCandidates(list.map((candidate) => ({ ...candidate, checked: true })));
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  const ticked = candidates?.filter((candidate) => candidate.checked) ?? [];
  const moveToTrash = async () => {
    if (ticked.length === 0) return;
    try {
      const count = await invoke(Command.trash_meetings, { meetingIds: ticked.map((candidate) => candidate.id) });
      toast.success(t('cleanup.trashed', { count }));
      setCandidates(null);
    } catch (error) {
      // Some may have moved before the failure: the list is read again, so it shows only those left.
      toast.error(errorText(error));
      void scan();
    } finally {
      // The meetings that moved leave the library's lists.
      window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
    }
  };
  const selectClass = 'h-8 rounded-md border border-input bg-background px-2 text-sm';

  return (
    <section id="settings-cleanup" data-testid="cleanup-settings" className="flex flex-col gap-3 rounded-lg border bg-white px-4 py-3">
      <h3 className="text-sm font-medium">{t('cleanup.settings.title')}</h3>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={settings.enabled} onChange={(e) => change({ enabled: e.target.checked })} />
          {t('cleanup.settings.enabled')}
        </label>
        <select
          aria-label={t('cleanup.settings.enabled')}
          className={selectClass}
          disabled={!settings.enabled}
          value={MINUTE_CHOICES.includes(settings.minMinutes) ? settings.minMinutes : ''}
          onChange={(e) => change({ minMinutes: Number(e.target.value) })}
        >
          {!MINUTE_CHOICES.includes(settings.minMinutes) && <option value="" disabled />}
          {MINUTE_CHOICES.map((value) => (
            <option key={value} value={value}>
              {t('cleanup.settings.minutes', { count: value })}
            </option>
          ))}
        </select>
      </div>
      <p className="text-xs text-muted-foreground">{t('cleanup.settings.hint')}</p>
      <label className="flex flex-wrap items-center gap-2 text-sm">
        {t('cleanup.settings.trashDays')}
        <select
          className={selectClass}
          value={DAY_CHOICES.includes(settings.trashDays) ? settings.trashDays : ''}
          onChange={(e) => change({ trashDays: Number(e.target.value) })}
        >
          {!DAY_CHOICES.includes(settings.trashDays) && <option value="" disabled />}
          {DAY_CHOICES.map((value) => (
            <option key={value} value={value}>
              {t('cleanup.settings.days', { count: value })}
            </option>
          ))}
        </select>
      </label>
      <Button variant="outline" className="self-start" onClick={() => void scan()}>
        {t('cleanup.scan')}
      </Button>
      {candidates &&
        (candidates.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t('cleanup.noCandidates')}</p>
        ) : (
          <>
            <ul className="flex max-h-64 flex-col gap-1 overflow-y-auto">
              {candidates.map((candidate) => (
                <li key={candidate.id} data-testid="cleanup-candidate">
                  <label className="flex items-center gap-2 text-sm">
                    <input
                      type="checkbox"
                      checked={candidate.checked}
                      onChange={(e) =>
                        setCandidates(
                          candidates.map((other) => (other.id === candidate.id ? { ...other, checked: e.target.checked } : other)),
                        )
                      }
                    />
                    <span className="min-w-0 flex-1 truncate">{candidate.title}</span>
                    <span className="text-xs text-muted-foreground">
                      {[
                        format.date(candidate.createdAt),
                        formatClockLength(candidate.invalid.seconds),
                        t('cleanup.chars', { count: candidate.invalid.chars }),
                      ].join(' \u00b7 ')}
                    </span>
                  </label>
                </li>
              ))}
            </ul>
            <Button variant="destructive" className="self-start" onClick={() => void moveToTrash()}>
              {t('cleanup.moveToTrash', { count: ticked.length })}
            </Button>
          </>
        ))}
    </section>
  );
}
