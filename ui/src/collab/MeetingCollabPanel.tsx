// The meeting's own bookmarks, clips and action items, in three tabs.
import { Copy, FolderOpen, Loader2, Play, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invoke, type CommandAnswer, type CommandArgs } from '../bridge';
import { Button } from '../components/ui/button';
import { useT } from '../i18n';
import { errorText } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { ActionItemRow } from './ActionItemRow';
import { PanelTabs } from './PanelTabs';
import { formatClockTime, parseClockTime } from './collabText';
import { ItemFilters, type ItemFilter } from './TodosPage';

import { Command, type NewActionItemArg } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { DateField } from '../components/DateField';
import { LimitedInput } from '../components/LimitedText';

/** The player's position in seconds while it plays, else none. */
export type PlayerPosition = () => number | null;

const seek = (ms: number) => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time: ms / 1000 } }));
const nowMs = (position: PlayerPosition) => Math.round((position() ?? 0) * 1000);

const TABS = ['bookmarks', 'clips', 'actions'] as const;
const KINDS = ['highlight', 'action', 'question', 'note'] as const;

// The commands that answer one of the panel's lists, and their call for a command named by a type
// parameter (whose arguments the type check cannot tell apart then).
type ListCommand = typeof Command.bookmarks_list | typeof Command.clips_list | typeof Command.action_items_list;
const invokeList = invoke as <C extends ListCommand>(command: C, args: CommandArgs<C>) => Promise<CommandAnswer<C>>;

/**
 * A list loaded by one command, reloaded on demand; a failed load keeps the rows and says why.
 * `act` runs an action of the list: on success the error clears and the list reloads.
 */
function useList<C extends ListCommand>(command: C, args: CommandArgs<C>) {
  const [rows, setRows] = useState<CommandAnswer<C>>([] as CommandAnswer<C>);
  const [error, setError] = useState<string | null>(null);
  const key = JSON.stringify(args);
  const load = useCallback(() => {
    invokeList(command, JSON.parse(key) as CommandArgs<C>).then(setRows, (failure) => setError(errorText(failure)));
  }, [command, key]);
  useEffect(load, [load]);
  const act = async (work: () => Promise<void>) => {
    try {
      await work();
      setError(null);
      load();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  return { rows, reload: load, error, setError, act };
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? <p data-testid="collab-error" className="text-xs text-red-600">{text}</p> : null;
}

function BookmarksTab({ meetingId, position }: { meetingId: string; position: PlayerPosition }) {
  const t = useT();
  const { rows, reload, error, setError, act } = useList(Command.bookmarks_list, { meetingId });
  const [time, setTime] = useState('');
  const [kind, setKind] = useState<string>('highlight');
  const [label, setLabel] = useState('');
  useWindowEvent<{ meetingId?: string }>(WindowEvent.bookmarkAdded, (detail) => detail?.meetingId === meetingId && reload());

  const add = async () => {
    const typed = parseClockTime(time);
    if (typed !== null && Number.isNaN(typed)) {
      setError(t('collabLocal.err.badTime'));
      return;
    }
    await act(async () => {
      await invoke(Command.bookmark_add, { bookmark: { meetingId, startMs: typed ?? nowMs(position), kind, label } });
      setTime('');
      setLabel('');
    });
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-1">
        <input data-testid="bookmark-time" value={time} onChange={(e) => setTime(e.target.value)} placeholder={t('collabLocal.bookmark.timeHint')} className="w-24 rounded border px-2 py-1 text-xs" />
        <select value={kind} aria-label={t('collab.bookmark.kind')} onChange={(e) => setKind(e.target.value)} className="rounded border px-1 py-1 text-xs">
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`collabLocal.kind.${k}`)}
            </option>
          ))}
        </select>
        <LimitedInput value={label} limit={300} onText={setLabel} placeholder={t('collabLocal.bookmark.label')} className="min-w-0 flex-1 rounded border px-2 py-1 text-xs" />
        <Button size="sm" data-testid="bookmark-add" onClick={() => void add()}>
          {t('collabLocal.bookmark.add')}
        </Button>
      </div>
      <ErrorLine text={error} />
      {rows.length === 0 && <p className="text-xs text-muted-foreground">{t('collabLocal.bookmark.empty')}</p>}
      {rows.map((bookmark) => (
        <div key={bookmark.id} data-testid="bookmark-row" className="group flex items-center gap-2 text-xs">
          <button type="button" className="tabular-nums text-navy hover:underline" onClick={() => seek(bookmark.startMs)}>
            {formatClockTime(bookmark.startMs)}
          </button>
          <span className="rounded bg-muted px-1">{t(`collabLocal.kind.${bookmark.kind}`)}</span>
          <span className="min-w-0 flex-1 truncate">{bookmark.label}</span>
          <button type="button" title={t('collabLocal.delete')} className="opacity-0 focus-visible:opacity-100 group-hover:opacity-100" onClick={() => void invoke(Command.bookmark_delete, { id: bookmark.id }).then(reload, () => undefined)}>
            <Trash2 className="h-3.5 w-3.5" />
          </button>
        </div>
      ))}
    </div>
  );
}

function ClipsTab({ meetingId, position }: { meetingId: string; position: PlayerPosition }) {
  const t = useT();
  const { rows, reload, error, setError, act } = useList(Command.clips_list, { meetingId });
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const [title, setTitle] = useState('');
  const [creating, setCreating] = useState(false);

  const create = async () => {
    const startMs = parseClockTime(start);
    const endMs = parseClockTime(end);
    if (startMs === null || endMs === null || Number.isNaN(startMs) || Number.isNaN(endMs) || endMs <= startMs) {
      setError(t('collabLocal.clip.badRange'));
      return;
    }
    setCreating(true);
    await act(async () => {
      const name = title.trim() || t('collabLocal.clip.defaultTitle', { time: formatClockTime(startMs) });
      await invoke(Command.clip_create, { clip: { meetingId, startMs, endMs, title: name } });
      setStart('');
      setEnd('');
      setTitle('');
    });
    setCreating(false);
  };

  const timeField = (value: string, set: (text: string) => void, label: string, testId: string) => (
    <span className="flex items-center gap-1">
      <input data-testid={testId} value={value} onChange={(e) => set(e.target.value)} placeholder={t(label)} className="w-20 rounded border px-2 py-1 text-xs" />
      <button type="button" className="text-[11px] text-navy hover:underline" onClick={() => set(formatClockTime(nowMs(position)))}>
        {t('collabLocal.clip.useNow')}
      </button>
    </span>
  );

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-1">
        {timeField(start, setStart, 'collabLocal.clip.start', 'clip-start')}
        {timeField(end, setEnd, 'collabLocal.clip.end', 'clip-end')}
        <LimitedInput value={title} limit={120} onText={setTitle} placeholder={t('collabLocal.clip.title')} className="min-w-0 flex-1 rounded border px-2 py-1 text-xs" />
        <Button size="sm" data-testid="clip-create" disabled={creating} onClick={() => void create()}>
          {creating && <Loader2 className="animate-spin" />}
          {t(creating ? 'collabLocal.clip.creating' : 'collabLocal.clip.create')}
        </Button>
      </div>
      <ErrorLine text={error} />
      {rows.length === 0 && <p className="text-xs text-muted-foreground">{t('collabLocal.clip.empty')}</p>}
      {rows.map((clip) => (
        <div key={clip.id} data-testid="clip-row" data-status={clip.status} className="flex flex-col gap-1 rounded border p-2 text-xs">
          <div className="flex items-center gap-2">
            <button type="button" className="tabular-nums text-navy hover:underline" onClick={() => seek(clip.startMs)}>
              {formatClockTime(clip.startMs)}–{formatClockTime(clip.endMs)}
            </button>
            <span className="min-w-0 flex-1 truncate font-medium">{clip.title}</span>
            <span className="rounded bg-muted px-1">{t(`collabLocal.clip.status.${clip.status}`)}</span>
            <button type="button" title={t('collabLocal.clip.play')} onClick={() => seek(clip.startMs)}>
              <Play className="h-3.5 w-3.5" />
            </button>
            {clip.audioPath && (
              <button
                type="button"
                title={t('collabLocal.clip.reveal')}
                onClick={() => void invoke(Command.clip_reveal, { id: clip.id }).catch((failure) => setError(errorText(failure)))}
              >
                <FolderOpen className="h-3.5 w-3.5" />
              </button>
            )}
            <button type="button" title={t('collabLocal.delete')} onClick={() => void invoke(Command.clip_delete, { id: clip.id }).then(reload, () => undefined)}>
              <Trash2 className="h-3.5 w-3.5" />
            </button>
          </div>
          {clip.text && (
            <details>
              <summary className="cursor-pointer text-muted-foreground">{t('collabLocal.clip.text')}</summary>
              <pre className="whitespace-pre-wrap font-sans">{clip.text}</pre>
              <button
                type="button"
                className="flex items-center gap-1 text-navy hover:underline"
                onClick={() => void navigator.clipboard?.writeText(clip.text).then(() => setError(null))}
              >
                <Copy className="h-3 w-3" /> {t('collabLocal.clip.copyText')}
              </button>
            </details>
          )}
        </div>
      ))}
    </div>
  );
}

function ActionsTab({ meetingId }: { meetingId: string }) {
  const t = useT();
  const [filter, setFilter] = useState<ItemFilter>('open');
  const { rows, reload, error, act } = useList(Command.action_items_list, { meetingId, status: filter });
  const [text, setText] = useState('');
  const [owner, setOwner] = useState('');
  const [due, setDue] = useState('');
  const [notice, setNotice] = useState<string | null>(null);

  const add = async () => {
    if (!text.trim()) return;
    const item: NewActionItemArg = { meetingId, text };
    if (owner.trim()) item.ownerName = owner;
    if (due) item.dueDate = due;
    await act(async () => {
      await invoke(Command.action_item_add, { item });
      setText('');
      setOwner('');
      setDue('');
    });
  };

  const importSummary = () =>
    act(async () => {
      const count = await invoke(Command.action_items_import_from_summary, { meetingId });
      setNotice(count > 0 ? t('collabLocal.action.imported', { n: count }) : t('collabLocal.action.none'));
    });

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-1">
        <LimitedInput
          data-testid="action-text"
          value={text}
          limit={500}
          onText={setText}
          onKeyDown={(e) => e.key === 'Enter' && !e.nativeEvent.isComposing && void add()}
          placeholder={t('collabLocal.action.placeholder')}
          className="min-w-0 flex-1 rounded border px-2 py-1 text-xs"
        />
        <LimitedInput value={owner} limit={60} onText={setOwner} placeholder={t('collabLocal.action.owner')} className="w-24 rounded border px-2 py-1 text-xs" />
        <span className="text-xs">
          <DateField value={due} onChange={setDue} label={t('collabLocal.action.due')} testId="action-due" />
        </span>
        <Button size="sm" data-testid="action-add" onClick={() => void add()}>
          {t('collabLocal.action.add')}
        </Button>
      </div>
      <div className="flex items-center justify-between gap-2">
        <ItemFilters value={filter} onChange={setFilter} />
        <button type="button" data-testid="action-import" className="text-xs text-navy hover:underline" onClick={() => void importSummary()}>
          {t('collabLocal.action.import')}
        </button>
      </div>
      {notice && <p className="text-xs text-muted-foreground">{notice}</p>}
      <ErrorLine text={error} />
      {rows.length === 0 && <p className="text-xs text-muted-foreground">{t('collabLocal.action.empty')}</p>}
      {rows.map((item) => (
        <ActionItemRow key={item.id} item={item} onChanged={reload} />
      ))}
    </div>
  );
}

export function MeetingCollabPanel({ meetingId, position }: { meetingId: string; position: PlayerPosition }) {
  const t = useT();
  const [tab, setTab] = useState<(typeof TABS)[number]>('bookmarks');
  return (
    <div data-testid="meeting-collab-panel" className="flex flex-col gap-2 rounded-lg border bg-white p-3">
      <PanelTabs names={TABS} current={tab} onChange={setTab} label={(name) => t(`collabLocal.sub.${name}`)} testIdPrefix="collab-tab-" />
      {tab === 'bookmarks' && <BookmarksTab meetingId={meetingId} position={position} />}
      {tab === 'clips' && <ClipsTab meetingId={meetingId} position={position} />}
      {tab === 'actions' && <ActionsTab meetingId={meetingId} />}
    </div>
  );
}
