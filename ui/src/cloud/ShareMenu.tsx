// The sharing menu of a meeting's page: who may see the meeting, whether that is in force online,
// what to do about a sync issue, and the share link. Every change goes through the program's
// sharing commands, which ask the user in the main window before more people may see a meeting;
// the menu only shows what they answer.
import { Check, Copy, Loader2, RefreshCw, Share2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useDateFormat, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useDismiss } from '../lib/useDismiss';
import { cn } from '../lib/utils';
import {
  addPerson,
  linkExpiry,
  readShareState,
  refreshesLink,
  savedNotice,
  shareFollowUp,
  useMeetingShare,
  type MeetingShareState,
} from './meetingShare';
import { cloudFailureSentence } from './errors';
import { useNetMode } from './netMode';
import { isPeopleLevel, LOCAL_LEVEL, MAX_SHARE_PEOPLE, shareStatusExplanation, shareSyncState, useShareSyncOpen, type ShareLevel } from './share';
import { LEVEL_ICONS, ShareLevelBadge } from './ShareLevelBadge';
import { Command } from '../bridge/names';

const LEVELS: ShareLevel[] = [1, 2, 3, 4, 5];

const SYNC_TEXTS = { sending: 'v19.sync.sending', waiting: 'v19.sync.waiting', failed: 'v19.sync.failed' } as const;

/** Where the setting stands with the online service: sent, being sent, waiting, or stuck. */
function SyncBadge({ state }: { state: MeetingShareState }) {
  const t = useT();
  const online = useNetMode();
  const available = useShareSyncOpen();
  const { dateTime } = useDateFormat();
  const sync = shareSyncState(state.level, state.pending, !!state.issue, online && available !== false);
  if (!sync) return null;
  const label =
    sync === 'synced' ? (state.syncedAt ? t('v19.sync.syncedAt', { date: dateTime(state.syncedAt) }) : t('v19.sync.synced')) : t(SYNC_TEXTS[sync]);
  const Icon = sync === 'synced' ? Check : sync === 'failed' ? X : sync === 'sending' ? Loader2 : RefreshCw;
  return (
    <span
      data-testid="share-sync-badge"
      data-state={sync}
      title={label}
      className={cn('inline-flex items-center', sync === 'failed' ? 'text-brand-text' : sync === 'synced' ? 'text-online' : 'text-muted-foreground')}
    >
      <Icon aria-hidden className={cn('h-3.5 w-3.5', sync === 'sending' && 'animate-spin')} />
      <span className="sr-only">{label}</span>
    </span>
  );
}

/** The addresses of the people levels, edited before anything is stored. */
export function PeopleDialog({
  level,
  initial,
  onClose,
  onDone,
}: {
  level: 4 | 5;
  initial: string[];
  onClose: () => void;
  onDone: (emails: string[]) => void;
}) {
  const t = useT();
  const online = useNetMode();
  const available = useShareSyncOpen();
  const [emails, setEmails] = useState(initial);
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  // An address removed goes with its focused button: the next address's button gets the focus, the
  // one before when it was the last, and the new address field when none is left.
  const list = useRef<HTMLUListElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const removed = useRef<number | null>(null);
  const remove = (email: string) => {
    if (list.current?.contains(document.activeElement)) removed.current = emails.indexOf(email);
    setEmails((now) => now.filter((other) => other !== email));
  };
  useEffect(() => {
    const at = removed.current;
    removed.current = null;
    if (at === null) return;
    const buttons = list.current?.querySelectorAll<HTMLButtonElement>('button') ?? [];
    (buttons[Math.min(at, buttons.length - 1)] ?? field.current)?.focus();
  }, [emails]);
  // An address still in the box counts when it is added or when the list is done.
  const take = (): string[] | null => {
    if (!typed.trim()) return emails;
    const added = addPerson(emails, typed);
    if ('error' in added) {
      setError(t(added.error, { n: MAX_SHARE_PEOPLE }));
      return null;
    }
    setEmails(added.emails);
    setTyped('');
    setError(null);
    return added.emails;
  };
  const done = () => {
    const list = take();
    if (list && (level === 5 || list.length > 0)) onDone(list);
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="share-people" className="max-w-md">
        <DialogHeader>
          <DialogTitle>{t('v1811.share.peopleTitle')}</DialogTitle>
          <DialogDescription>{t(online && available !== false ? 'v1811.share.inviteNote' : 'v1811.share.inviteNoteLater')}</DialogDescription>
        </DialogHeader>
        {emails.length > 0 && (
          <ul ref={list} className="flex max-h-48 flex-col gap-1 overflow-y-auto text-sm">
            {emails.map((email) => (
              <li key={email} data-testid="share-person" className="flex items-center justify-between gap-2 rounded bg-muted/60 px-2 py-1">
                <span className="truncate">{email}</span>
                <button
                  type="button"
                  aria-label={t('v1811.share.removeEmail', { email })}
                  title={t('v1811.share.removeEmail', { email })}
                  className="rounded p-0.5 text-muted-foreground hover:bg-accent"
                  onClick={() => remove(email)}
                >
                  <X className="h-3.5 w-3.5" />
                </button>
              </li>
            ))}
          </ul>
        )}
        <form
          noValidate
          className="flex gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            take();
          }}
        >
          <input
            ref={field}
            data-testid="share-new-email"
            type="email"
            value={typed}
            autoFocus
            aria-label={t('v1811.share.newEmail')}
            placeholder={t('v1811.share.newEmail')}
            onChange={(event) => {
              setTyped(event.target.value);
              setError(null);
            }}
            className="min-w-0 flex-1 rounded-md border px-2 py-1 text-sm"
          />
          <Button type="submit" size="sm" variant="outline">
            {t('v1811.share.add')}
          </Button>
        </form>
        {error && (
          <p role="alert" data-testid="share-email-error" className="text-sm text-brand-text">
            {error}
          </p>
        )}
        <DialogFooter>
          <Button data-testid="share-people-done" disabled={level === 4 && emails.length === 0 && !typed.trim()} onClick={done}>
            {t('v1811.share.peopleDone')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The question before a meeting whose last upload got no answer is uploaded once more. */
function UploadAgainDialog({ onAnswer }: { onAnswer: (yes: boolean) => void }) {
  const t = useT();
  return (
    <Dialog open onOpenChange={(open) => !open && onAnswer(false)}>
      <DialogContent data-testid="share-upload-again" className="max-w-md">
        <DialogHeader>
          <DialogTitle>{t('v1811.share.againTitle')}</DialogTitle>
          <DialogDescription>{t('v1811.share.againBody')}</DialogDescription>
        </DialogHeader>
        <DialogFooter className="flex-row flex-wrap justify-end gap-2 sm:space-x-0">
          <Button variant="outline" onClick={() => onAnswer(false)}>
            {t('common.cancel')}
          </Button>
          <Button data-testid="share-upload-again-yes" onClick={() => onAnswer(true)}>
            {t('v1811.share.againYes')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/**
 * Sharing a meeting from a list (the library row's menu): the five levels as menu entries, the
 * meeting's own level marked, and the people dialog a people level opens. The meeting's sharing is
 * read when a level is chosen, so the notice afterwards compares with what was in force.
 */
export function useShareChoices(onChanged?: () => void) {
  const t = useT();
  const online = useNetMode();
  const available = useShareSyncOpen();
  const [people, setPeople] = useState<{ meetingId: string; level: 4 | 5; before: MeetingShareState } | null>(null);

  const store = async (meetingId: string, before: MeetingShareState, level: ShareLevel, emails: string[] | null) => {
    try {
      // Null: the user said no to the question, and nothing changed.
      const after = readShareState(await invoke(Command.meeting_share_set, { meetingId, level, emails }));
      if (!after) return;
      toast.success(t(savedNotice(before, after, online, available)));
      onChanged?.();
    } catch (error) {
      toast.error(cloudFailureSentence(error, t) ?? errorText(error));
    }
  };

  const choose = async (meetingId: string, level: ShareLevel) => {
    let before: MeetingShareState | null;
    try {
      before = readShareState(await invoke(Command.meeting_share_get, { meetingId }));
    } catch (error) {
      toast.error(cloudFailureSentence(error, t) ?? errorText(error));
      return;
    }
    if (!before) return;
    if (isPeopleLevel(level)) setPeople({ meetingId, level: level as 4 | 5, before });
    else if (level !== before.level) void store(meetingId, before, level, null);
  };

  const entries = (meetingId: string, current: number) =>
    LEVELS.map((level) => ({
      label: level === current ? `${t(`v1811.share.l${level}`)} ${t('sidebar.current')}` : t(`v1811.share.l${level}`),
      hint: t(`v1811.share.h${level}`),
      testId: `row-share-${level}`,
      onSelect: () => void choose(meetingId, level),
    }));

  const dialog = people && (
    <PeopleDialog
      level={people.level}
      initial={isPeopleLevel(people.before.level) ? people.before.emails : []}
      onClose={() => setPeople(null)}
      onDone={(emails) => {
        const { meetingId, level, before } = people;
        setPeople(null);
        void store(meetingId, before, level, emails);
      }}
    />
  );
  return { entries, dialog };
}

export function ShareMenu({ meetingId, title }: { meetingId: string; title: string }) {
  const t = useT();
  const { dateTime } = useDateFormat();
  const online = useNetMode();
  const available = useShareSyncOpen();
  const { state, adopt } = useMeetingShare(meetingId);
  const [open, setOpen] = useState(false);
  const [towardsRight, setTowardsRight] = useState(false);
  const [people, setPeople] = useState<4 | 5 | null>(null);
  const [askingAgain, setAskingAgain] = useState(false);
  const [working, setWorking] = useState<null | 'level' | 'followUp' | 'link'>(null);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  // The dialogs of the menu stand outside its box: while one is open the menu stays.
  useDismiss({ open: open && people === null && !askingAgain, close: () => setOpen(false), inside: [box], trigger: button });
  // The panel takes the focus to the level chosen as it opens, and gives it back there when the
  // levels, switched off while a change is stored (and asked about), took it to the page's body.
  const panel = useRef<HTMLDivElement>(null);
  const focusLevel = () => (panel.current?.querySelector<HTMLInputElement>('input[type="radio"]:checked') ?? panel.current?.querySelector<HTMLInputElement>('input[type="radio"]'))?.focus();
  useEffect(() => {
    if (open) focusLevel();
  }, [open]);
  useEffect(() => {
    if (open && working === null && (document.activeElement === null || document.activeElement === document.body)) focusLevel();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [working]);
  if (!state) return null;

  const levelName = (level: number) => t(`v1811.share.l${level}`);

  const run = async (what: NonNullable<typeof working>, call: () => Promise<unknown>, notice?: (before: MeetingShareState, after: MeetingShareState) => string) => {
    const before = state;
    setWorking(what);
    try {
      // Null: the user said no to the question, and nothing changed.
      const after = readShareState(await call());
      if (!after) return;
      adopt(after);
      if (notice) toast.success(t(notice(before, after)));
    } catch (error) {
      toast.error(cloudFailureSentence(error, t) ?? errorText(error));
    } finally {
      setWorking(null);
    }
  };

  const store = (level: ShareLevel, emails: string[] | null) =>
    run('level', () => invoke(Command.meeting_share_set, { meetingId, level, emails }), (before, after) => savedNotice(before, after, online, available));

  const choose = (level: ShareLevel) => {
    if (isPeopleLevel(level)) setPeople(level as 4 | 5);
    else if (level !== state.level) void store(level, null);
  };

  const followUp = shareFollowUp(state, online);
  const runFollowUp = () => {
    if (followUp === 'agreeSend') void store(state.level, isPeopleLevel(state.level) ? state.emails : null);
    else if (followUp === 'uploadAgain') setAskingAgain(true);
    else void run('followUp', () => invoke(Command.share_sync_retry, { meetingId }));
  };

  const toggle = () => {
    const opening = !open;
    // The panel opens towards the side of the window with more room, so at 200 % zoom it does not
    // reach left under the navigation rail from a button in the middle of the page.
    const rect = box.current?.getBoundingClientRect();
    if (opening && rect) setTowardsRight(window.innerWidth - rect.left >= rect.right);
    setOpen(opening);
    if (opening && refreshesLink(state, online))
      invoke(Command.meeting_share_link_refresh, { meetingId }).catch((error) => console.warn('Could not read the link', error));
  };

  const copyLink = async (link: string) => {
    try {
      await navigator.clipboard.writeText(link);
      toast.success(t('v1811.share.copied'));
    } catch {
      toast.error(t('v1811.share.copyFailed'));
    }
  };

  const explanation = shareStatusExplanation(state, available, online);
  const stale = state.onServer && state.pending && state.level !== LOCAL_LEVEL;
  const expiry = linkExpiry(state.linkExpires);
  const linkLevel = state.level === 5;

  return (
    <div ref={box} className="relative" data-testid="share-menu">
      <button
        ref={button}
        type="button"
        data-testid="share-menu-button"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-label={t('v1811.share.button', { level: levelName(state.level) })}
        onClick={toggle}
        className="flex items-center gap-1.5 rounded-md border px-2 py-1 text-xs hover:bg-accent"
      >
        <Share2 aria-hidden className="h-3.5 w-3.5" />
        {t('v1811.share.menu')}
        <SyncBadge state={state} />
        <ShareLevelBadge level={state.level} pending={state.pending} issue={state.issue} />
      </button>
      {open && (
        <div
          ref={panel}
          role="dialog"
          aria-label={t('v1811.share.menu')}
          data-testid="share-panel"
          className={cn(
            'absolute top-full z-40 mt-1 flex w-80 flex-col gap-3 rounded-md border bg-white p-3 text-sm shadow-lg',
            towardsRight ? 'left-0' : 'right-0',
          )}
        >
          <fieldset disabled={working !== null} className="flex flex-col gap-1">
            <legend className="mb-1 font-medium">{t('v1811.share.question', { title })}</legend>
            {LEVELS.map((level) => {
              const Icon = LEVEL_ICONS[level];
              return (
                <label key={level} className="flex cursor-pointer items-start gap-2 rounded-md p-1.5 hover:bg-accent">
                  <input
                    type="radio"
                    name={`share-level-${meetingId}`}
                    data-testid={`share-level-${level}`}
                    checked={state.level === level}
                    // A click on the chosen people level edits its people.
                    onClick={() => state.level === level && isPeopleLevel(level) && choose(level)}
                    onChange={() => choose(level)}
                    className="mt-1"
                  />
                  <Icon aria-hidden className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" />
                  <span>
                    <span className="block">{levelName(level)}</span>
                    <span className="block text-xs text-muted-foreground">{t(`v1811.share.h${level}`)}</span>
                    {state.level === level && isPeopleLevel(level) && state.emails.length > 0 && (
                      <span className="block break-all text-xs text-muted-foreground">{state.emails.join(', ')}</span>
                    )}
                  </span>
                </label>
              );
            })}
          </fieldset>
          {(explanation || stale) && (
            <div data-testid="share-status" className={cn('flex flex-col gap-1 text-xs', state.issue ? 'text-brand-text' : 'text-muted-foreground')}>
              {explanation && <p>{t(explanation)}</p>}
              {stale && <p data-testid="share-stale">{t('v1811.share.stale')}</p>}
            </div>
          )}
          {followUp && (
            <Button size="sm" variant="outline" data-testid="share-follow-up" disabled={working !== null} onClick={runFollowUp}>
              {working === 'followUp' ? t('v1811.share.retrying') : t(`v1811.share.${followUp}`)}
            </Button>
          )}
          {linkLevel && state.link && (
            <div data-testid="share-link" className="flex flex-col gap-1">
              <input
                readOnly
                value={state.link}
                aria-label={t('v1811.share.l5')}
                onFocus={(event) => event.target.select()}
                className="w-full rounded-md border bg-muted/40 px-2 py-1 text-xs"
              />
              {expiry && <p className="text-xs text-muted-foreground">{t('v1811.share.linkUntil', { date: dateTime(expiry) })}</p>}
              <Button size="sm" variant="outline" data-testid="share-copy" onClick={() => void copyLink(state.link!)}>
                <Copy className="h-3.5 w-3.5" />
                {t('v1811.share.copy')}
              </Button>
            </div>
          )}
          {linkLevel && state.onServer && !state.pending && (
            <div className="flex flex-col gap-1">
              {!state.link && <p className="text-xs text-muted-foreground">{t('v1811.share.linkOnline')}</p>}
              <Button
                size="sm"
                variant="outline"
                data-testid="share-new-link"
                disabled={working !== null}
                onClick={() => void run('link', () => invoke(Command.meeting_share_new_link, { meetingId }))}
              >
                {t('v1811.share.newLink')}
              </Button>
            </div>
          )}
        </div>
      )}
      {people !== null && (
        <PeopleDialog
          level={people}
          initial={isPeopleLevel(state.level) ? state.emails : []}
          onClose={() => setPeople(null)}
          onDone={(emails) => {
            const level = people;
            setPeople(null);
            void store(level, emails);
          }}
        />
      )}
      {askingAgain && (
        <UploadAgainDialog
          onAnswer={(yes) => {
            setAskingAgain(false);
            if (yes) void run('followUp', () => invoke(Command.share_sync_retry, { meetingId }));
          }}
        />
      )}
    </div>
  );
}
