// The meeting library over the main area of "/meetings": by date or by project, with search,
// moving meetings between projects, renaming and deleting, and meeting packages: a selection mode
// whose toolbar exports the chosen meetings, and the import of a package.
import { CalendarDays, ChevronDown, ChevronLeft, ChevronRight, Loader2, MoreHorizontal, Plus, Search, Upload, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type FormEvent } from 'react';
import { invoke } from '../bridge';
import { MarkedText } from '../components/MarkedText';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { Menu, type MenuEntry } from '../components/ui/menu';
import { VirtualRows } from '../components/VirtualRows';
import { useCloud, useImportDialog, useNetMode, useRecordingState } from '../frame/contexts';
import { useDateFormat, useT } from '../i18n';
import { markPieces } from '../lib/textMarks';
import { navigate, useLocation } from '../lib/router';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../lib/toast';
import { useBridgeEvent, useWindowEvent } from '../lib/useBridgeEvent';
import { useDismiss } from '../lib/useDismiss';
import { cn } from '../lib/utils';
import { openTrash } from '../cleanup/cleanup';
import { ClassifyBatchDialog } from './ClassifyBatchDialog';
import { ExportDialog } from '../export/ExportDialog';
import { MergeDialog } from '../meeting/MergeDialog';
import { MeetingListItem } from '../meetings/MeetingListItem';
import { shareDeleteNote } from '../cloud/share';
import { useShareChoices } from '../cloud/ShareMenu';
import { buildMeetingRows, countWithWork, type MeetingRow } from '../meetings/rows';
import { NEW_CALL, RAIL_WIDTH, useSidebar } from '../meetings/SidebarProvider';
import { dayOffset, groupBy, itemsInRange, monthGrid, monthOffset, periodRange, timeOf, weekDays, type Period } from './periods';
import { RetranscribeBatchDialog } from './RetranscribeBatchDialog';
import { PackageExportDialog } from './PackageDialogs';

import { ProjectSuggestionNotice } from './ProjectSuggestion';
import { ImportStatusLines } from './ImportStatusLines';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export const VIEW_KEY = 'tovrinax.sidebar.view';
const MEETING_DRAG_TYPE = 'application/x-meeting-id';

interface Project {
  id: string;
  name: string;
  meetingIds: string[];
  openItems: number;
  lastError: string | null;
}

function useLibraryData(meetingsKey: unknown) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [durations, setDurations] = useState<Record<string, number>>({});
  const [work, setWork] = useState<Record<string, string>>({});

  const reloadProjects = useCallback(async () => {
    try {
      const list = await invoke<Project[]>(Command.project_list);
      if (Array.isArray(list)) setProjects(list);
    } catch (error) {
      console.warn('Could not load the projects', error);
    }
  }, []);
  const reloadWork = useCallback(() => {
    invoke<Record<string, string>>(Command.meeting_work_status)
      .then((w) => w && typeof w === 'object' && setWork(w))
      .catch(logFailure(Command.meeting_work_status));
  }, []);

  useEffect(() => {
    void reloadProjects();
    invoke<Record<string, number>>(Command.meeting_durations)
      .then((d) => d && typeof d === 'object' && setDurations(d))
      .catch(logFailure(Command.meeting_durations));
    reloadWork();
  }, [meetingsKey, reloadProjects, reloadWork]);
  useEffect(() => {
    const timer = setInterval(reloadWork, 15_000);
    return () => clearInterval(timer);
  }, [reloadWork]);
  useBridgeEvent(AppEvent.calendar_updated, reloadWork);
  useBridgeEvent(AppEvent.project_updated, () => void reloadProjects());
  useWindowEvent(WindowEvent.projectsChanged, () => void reloadProjects());
  return { projects, durations, work, reloadProjects };
}

interface DateViewState {
  period: Period;
  offset: number;
  openDay: number | null;
}
const START_DATE_VIEW: DateViewState = { period: 'day', offset: 0, openDay: null };

/** A month calendar in which only days with meetings can be chosen. */
function DayPicker({ rows, onPick }: { rows: MeetingRow[]; onPick: (day: Date) => void }) {
  const t = useT();
  const { date, parts, weekStart } = useDateFormat();
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(() => new Date(new Date().getFullYear(), new Date().getMonth(), 1));
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss({ open, close: () => setOpen(false), inside: [box], trigger: button });
  const withMeetings = useMemo(() => {
    const days = new Set<number>();
    for (const row of rows) {
      const time = timeOf(row);
      if (Number.isNaN(time)) continue;
      const d = new Date(time);
      days.add(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime());
    }
    return days;
  }, [rows]);
  const grid = monthGrid(shown.getFullYear(), shown.getMonth(), weekStart);
  const weekdayNames = Array.from({ length: 7 }, (_, i) =>
    // 4 January 1970 was a Sunday.
    parts(new Date(1970, 0, 4 + ((weekStart + i) % 7)), { weekday: 'narrow' }),
  );
  const moveMonth = (by: number) => setShown((m) => new Date(m.getFullYear(), m.getMonth() + by, 1));
  return (
    <div ref={box} className="relative shrink-0">
      <Button
        ref={button}
        variant="outline"
        size="icon"
        data-testid="day-picker"
        title={t('v187.shell.jumpToDay')}
        aria-label={t('v187.shell.jumpToDay')}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <CalendarDays />
      </Button>
      {open && (
        <div className="absolute right-0 top-10 z-20 w-64 rounded-lg border bg-white p-2 shadow-lg" data-testid="day-picker-calendar">
          <div className="mb-1 flex items-center justify-between text-sm font-medium">
            <Button variant="ghost" size="icon" aria-label={t('v187.shell.prevMonth')} onClick={() => moveMonth(-1)}>
              <ChevronLeft />
            </Button>
            {parts(shown, { month: 'long', year: 'numeric' })}
            <Button variant="ghost" size="icon" aria-label={t('v187.shell.nextMonth')} onClick={() => moveMonth(1)}>
              <ChevronRight />
            </Button>
          </div>
          <div className="grid grid-cols-7 gap-0.5 text-center text-xs">
            {weekdayNames.map((name, i) => (
              <span key={i} className="py-1 text-muted-foreground" aria-hidden="true">
                {name}
              </span>
            ))}
            {grid.flat().map((day, i) => {
              if (!day) return <span key={i} />;
              const enabled = withMeetings.has(day.getTime());
              return (
                <button
                  key={i}
                  type="button"
                  disabled={!enabled}
                  aria-label={date(day)}
                  onClick={() => (onPick(day), setOpen(false))}
                  className={cn('rounded py-1', enabled ? 'font-semibold text-navy hover:bg-navy-soft' : 'text-gray-300')}
                >
                  {day.getDate()}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}

function PeriodList({
  rows,
  renderRow,
  state,
  onState,
}: {
  rows: MeetingRow[];
  renderRow: (row: MeetingRow, withDate: boolean) => JSX.Element;
  state: DateViewState;
  onState: (update: (state: DateViewState) => DateViewState) => void;
}) {
  const t = useT();
  const { parts, weekStart } = useDateFormat();
  const { period, offset, openDay } = state;
  const setPeriod = (next: Period) => onState((s) => ({ ...s, period: next }));
  const setOffset = (next: number | ((o: number) => number)) =>
    onState((s) => ({ ...s, offset: typeof next === 'function' ? next(s.offset) : next }));
  const setOpenDay = (next: number | null) => onState((s) => ({ ...s, openDay: next }));
  const now = new Date();
  const range = periodRange(period, offset, now, weekStart);
  const inRange = itemsInRange(rows, range);
  const fmt = parts;
  const heading =
    period === 'day'
      ? fmt(range.start, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' })
      : period === 'week'
        ? `${fmt(range.start, { month: 'short', day: 'numeric' })} – ${fmt(new Date(range.end.getTime() - 86_400_000), { month: 'short', day: 'numeric', year: 'numeric' })}`
        : period === 'month'
          ? fmt(range.start, { month: 'long', year: 'numeric' })
          : String(range.start.getFullYear());
  const move = (by: number) => {
    setOffset((o) => o + by);
    setOpenDay(null);
  };

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-2">
        <div className="flex rounded-lg bg-gray-100 p-0.5 text-sm">
          {(['day', 'week', 'month', 'year'] as const).map((p) => (
            <button
              key={p}
              type="button"
              onClick={() => (setPeriod(p), setOffset(0), setOpenDay(null))}
              className={cn('rounded-md px-3 py-1', period === p ? 'bg-white font-semibold text-navy shadow-sm' : 'text-muted-foreground')}
            >
              {t(`v20.period.${p}`)}
            </button>
          ))}
        </div>
        <div className="ml-auto flex items-center gap-1">
          <Button variant="ghost" size="icon" title={t('v20.period.earlier')} aria-label={t('v20.period.earlier')} onClick={() => move(-1)}>
            <ChevronLeft />
          </Button>
          <Button variant="ghost" size="icon" title={t('v20.period.later')} aria-label={t('v20.period.later')} onClick={() => move(1)}>
            <ChevronRight />
          </Button>
        </div>
      </div>
      <div className="flex items-baseline justify-between">
        <h3 data-testid="period-heading" className="font-semibold text-foreground">
          {heading}
        </h3>
        {period !== 'day' && <span className="text-xs text-muted-foreground">{t('v20.period.total', { count: inRange.length })}</span>}
      </div>
      {period === 'week' ? (
        weekDays(rows, range).map((day) => (
          <section key={day.start.getTime()}>
            <h4 className="mb-1 flex justify-between text-xs font-semibold text-muted-foreground">
              <span>{fmt(day.start, { weekday: 'short', month: 'short', day: 'numeric' })}</span>
              <span>{day.items.length ? t('v20.period.count', { count: day.items.length }) : t('v20.period.noneDay')}</span>
            </h4>
            <div className="space-y-1">{day.items.map((r) => renderRow(r, false))}</div>
          </section>
        ))
      ) : inRange.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground">{t('v20.period.empty')}</p>
      ) : period === 'day' ? (
        <div className="space-y-1">{inRange.map((r) => renderRow(r, false))}</div>
      ) : period === 'month' ? (
        groupBy(inRange, 'day').map((day) => {
          const open = openDay === day.start.getTime();
          return (
            <section key={day.start.getTime()} data-testid="day-group">
              <button
                type="button"
                onClick={() => setOpenDay(open ? null : day.start.getTime())}
                className="flex w-full items-center justify-between rounded-md px-2 py-1.5 text-sm hover:bg-gray-50"
              >
                <span className="flex items-center gap-1 font-medium">
                  <ChevronDown className={cn('h-4 w-4 transition-transform', !open && '-rotate-90')} />
                  {fmt(day.start, { weekday: 'short', month: 'short', day: 'numeric' })}
                </span>
                <span className="text-xs text-muted-foreground">{t('v20.period.count', { count: day.items.length })}</span>
              </button>
              {open && <div className="space-y-1 pl-2">{day.items.map((r) => renderRow(r, false))}</div>}
            </section>
          );
        })
      ) : (
        groupBy(inRange, 'month').map((month) => (
          <button
            key={month.start.getTime()}
            type="button"
            onClick={() => (setPeriod('month'), setOffset(monthOffset(month.start.getFullYear(), month.start.getMonth(), now)), setOpenDay(null))}
            className="flex w-full items-center justify-between rounded-md px-2 py-1.5 text-sm hover:bg-gray-50"
          >
            <span className="font-medium">{fmt(month.start, { month: 'long' })}</span>
            <span className="text-xs text-muted-foreground">{t('v20.period.count', { count: month.items.length })}</span>
          </button>
        ))
      )}
    </div>
  );
}

export function LibraryPanel() {
  const t = useT();
  const { pathname, search } = useLocation();
  const { isRecording } = useRecordingState();
  const { onlineIds, sending } = useCloud();
  const online = useNetMode();
  const { openImportDialog } = useImportDialog();
  const {
    meetings,
    currentMeeting,
    setCurrentMeeting,
    searchHits,
    isSearching,
    searchTranscripts,
    renameMeetingLocally,
    removeMeetingLocally,
    refetchMeetings,
  } = useSidebar();
  const { projects, durations, work, reloadProjects } = useLibraryData(meetings);
  // The row menu's sharing: the row's level shows from the list, read again after a change.
  const sharing = useShareChoices(() => void refetchMeetings());
  const [view, setView] = useState<'date' | 'project'>(() => (readLocal(VIEW_KEY) === 'project' ? 'project' : 'date'));
  const [query, setQuery] = useState('');
  const listBox = useRef<HTMLDivElement>(null);
  const [dateView, setDateView] = useState<DateViewState>(START_DATE_VIEW);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [newProject, setNewProject] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [resumedId, setResumedId] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<MeetingRow | null>(null);
  const [deleting, setDeleting] = useState<MeetingRow | null>(null);
  // The selection mode: the ids chosen so far, or null outside it.
  const [selected, setSelected] = useState<string[] | null>(null);
  const [exporting, setExporting] = useState(false);
  const [retranscribing, setRetranscribing] = useState(false);
  const [autoFiling, setAutoFiling] = useState(false);
  // The tags of the More menu, read each time it opens, and the tag the list is filtered by.
  const [tags, setTags] = useState<{ name: string; count: number }[]>([]);
  const [tagFilter, setTagFilter] = useState<{ name: string; ids: Set<string> } | null>(null);
  const readTags = () =>
    invoke<{ name: string; count: number }[]>(Command.tag_list_all).then(
      (list) => setTags(Array.isArray(list) ? list.filter((tag) => tag.count > 0) : []),
      (error) => {
        console.warn('tag_list_all failed', error);
        setTags([]);
      },
    );
  const filterByTag = async (name: string | null) => {
    if (name === null) return setTagFilter(null);
    try {
      const ids = await invoke<string[]>(Command.tag_meetings, { name });
      setTagFilter({ name, ids: new Set(Array.isArray(ids) ? ids : []) });
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  const [exportingDocs, setExportingDocs] = useState(false);
  const [merging, setMerging] = useState(false);
  const toggleSelected = (id: string) =>
    setSelected((now) => (now === null ? now : now.includes(id) ? now.filter((x) => x !== id) : [...now, id]));

  useEffect(() => {
    if (!isRecording) return setResumedId(null);
    invoke<string | null>(Command.recording_resume_active)
      .then((id) => setResumedId(typeof id === 'string' ? id : null))
      .catch(logFailure(Command.recording_resume_active));
  }, [isRecording]);

  const projectOf = useMemo(() => {
    const byMeeting = new Map<string, Project>();
    for (const project of projects) for (const id of project.meetingIds ?? []) byMeeting.set(id, project);
    return byMeeting;
  }, [projects]);

  const rows = useMemo(
    () =>
      buildMeetingRows(meetings, {
        durations,
        projectOf: (id) => projectOf.get(id)?.name ?? null,
        workStatusOf: (id) => work[id],
        onlineIds,
        t,
      }).filter((row) => row.id !== resumedId && (!tagFilter || tagFilter.ids.has(row.id))),
    [meetings, durations, projectOf, work, onlineIds, t, resumedId, tagFilter],
  );

  const chooseView = (next: 'date' | 'project') => {
    setView(next);
    writeLocal(VIEW_KEY, next);
  };

  const onSearch = (text: string) => {
    setQuery(text);
    if (text.trim()) void searchTranscripts(text);
    else void searchTranscripts('');
  };

  const moveMeeting = async (meetingId: string, projectId: string | null) => {
    if ((projectOf.get(meetingId)?.id ?? null) === projectId) return;
    try {
      await invoke(Command.project_assign_meeting, { meetingId, projectId });
      await reloadProjects();
      const name = projectId === null ? t('sidebar.unassigned') : (projects.find((p) => p.id === projectId)?.name ?? t('sidebar.project'));
      toast.success(t('sidebar.movedTo', { name }), projectId ? { description: t('sidebar.movedHint') } : undefined);
    } catch (error) {
      toast.error(t('sidebar.moveFailed'), { description: errorText(error) });
    }
  };

  const createProject = async (rawName: string, fromMeeting?: string) => {
    const name = rawName.trim();
    if (!name) return;
    try {
      const { id } = await invoke<{ id: string }>(Command.project_create, { name });
      setNewProject(null);
      if (fromMeeting) await invoke(Command.project_assign_meeting, { meetingId: fromMeeting, projectId: id });
      await reloadProjects();
      if (!fromMeeting) navigate(`/project?id=${encodeURIComponent(id)}`);
    } catch (error) {
      toast.error(t('sidebar.createFailed'), { description: errorText(error) });
    }
  };

  const dropProps = (target: string, projectId: string | null) => ({
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer.types.includes(MEETING_DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      setDropTarget(target);
    },
    onDragLeave: () => setDropTarget((current) => (current === target ? null : current)),
    onDrop: (e: DragEvent) => {
      setDropTarget(null);
      const id = e.dataTransfer.getData(MEETING_DRAG_TYPE);
      if (id) {
        e.preventDefault();
        void moveMeeting(id, projectId);
      }
    },
  });

  // A search hit opens its meeting where its line was said.
  const openMeeting = (row: MeetingRow, at?: number | null) => {
    setCurrentMeeting({ id: row.id, title: row.title });
    const moment = typeof at === 'number' && Number.isFinite(at) ? `&t=${Math.max(0, Math.floor(at))}` : '';
    navigate(`/meeting-details?id=${encodeURIComponent(row.id)}${moment}`);
  };

  const rowMenu = (row: MeetingRow): MenuEntry[] => {
    const holder = projectOf.get(row.id);
    return [
      { label: t('up.Sidebar.x5'), onSelect: () => setRenaming(row) },
      {
        label: t('sidebar.moveToProject'),
        submenu: [
          ...projects.map((p) => ({
            label: p.id === holder?.id ? `${p.name} ${t('sidebar.current')}` : p.name,
            onSelect: () => void moveMeeting(row.id, p.id),
          })),
          { label: t('sidebar.unassigned'), onSelect: () => void moveMeeting(row.id, null) },
          {
            label: t('sidebar.newProjectMenu'),
            separatorBefore: true,
            onSelect: () => {
              const name = window.prompt(t('sidebar.newProjectPrompt'));
              if (name) void createProject(name, row.id);
            },
          },
        ],
      },
      { label: t('up.TranscriptButtonGroup.x2'), onSelect: () => navigate(`/meeting-details?id=${encodeURIComponent(row.id)}&retranscribe=1`) },
      { label: t('v1811.share.menu'), testId: 'row-share', submenu: sharing.entries(row.id, row.share) },
      { label: t('up.Sidebar.x6'), tone: 'danger', separatorBefore: true, onSelect: () => setDeleting(row) },
    ];
  };

  const activeId = pathname.startsWith('/meeting-details') ? search.get('id') : null;
  const renderRow = (row: MeetingRow, withDate: boolean, extra?: JSX.Element, at?: number | null) => (
    <MeetingListItem
      key={row.id}
      meeting={row}
      withDate={withDate}
      active={row.id === activeId}
      onOpen={() => (selected === null ? openMeeting(row, at) : toggleSelected(row.id))}
      extra={
        selected === null ? (
          extra
        ) : (
          <input
            type="checkbox"
            data-testid="library-select"
            aria-label={row.title}
            checked={selected.includes(row.id)}
            onChange={() => toggleSelected(row.id)}
            onClick={(e) => e.stopPropagation()}
          />
        )
      }
      onDragStart={(e) => {
        e.dataTransfer.setData(MEETING_DRAG_TYPE, row.id);
        e.dataTransfer.effectAllowed = 'move';
      }}
      menu={<Menu label={t('shell.moreFor', { title: row.title })} trigger={<MoreHorizontal className="h-4 w-4" />} entries={rowMenu(row)} />}
    />
  );

  const searching = query.trim() !== '';
  const lowerQuery = query.trim().toLowerCase();
  const matches = useMemo(
    () => (searching ? rows.filter((r) => searchHits.byMeeting.has(r.id) || r.title.toLowerCase().includes(lowerQuery)) : []),
    [searching, rows, searchHits, lowerQuery],
  );
  const unfiled = rows.filter((r) => !projectOf.has(r.id));
  const unfiledWork = countWithWork(
    unfiled.map((r) => r.id),
    (id) => work[id],
  );
  const openProjectId = pathname.startsWith('/project') ? search.get('id') : null;

  return (
    <div
      data-testid="library-panel"
      className="fixed inset-y-0 right-0 z-10 flex flex-col bg-gray-50"
      style={{ left: RAIL_WIDTH }}
    >
      <div className="mx-auto flex h-full w-full max-w-[920px] flex-col gap-3 px-6 pt-6">
        <div className="flex items-center justify-between">
          <h1 className="text-2xl font-bold text-navy">{t('v20.rail.meetings')}</h1>
          <div className="flex items-center gap-2">
          <Button variant="ghost" onClick={() => window.dispatchEvent(new CustomEvent(WindowEvent.openPackageImport))}>
            {t('qvpkg.importLink')}
          </Button>
          <Button variant="outline" data-testid="library-select-mode" onClick={() => setSelected((s) => (s === null ? [] : null))}>
            {t(selected === null ? 'export.selectMode' : 'export.exitSelect')}
          </Button>
          <Button data-testid="library-import-audio" variant="outline" onClick={() => openImportDialog()}>
            <Upload />
            {t('sidebar.importAudio')}
          </Button>
          <Button
            className="bg-brand text-white hover:bg-brand-text"
            onClick={() => {
              setCurrentMeeting(NEW_CALL);
              navigate('/');
            }}
          >
            <Plus />
            {t('v187.shell.newMeeting')}
          </Button>
          </div>
        </div>
        {selected !== null && (
          <div data-testid="library-selection-bar" className="flex items-center gap-2 rounded-lg bg-navy-soft px-3 py-2 text-sm">
            <span className="flex-1">{t('export.selectedCount', { n: selected.length })}</span>
            <Button size="sm" data-testid="library-export-selected" disabled={selected.length === 0} onClick={() => setExportingDocs(true)}>
              {t('export.exportSelected')}
            </Button>
            <Button size="sm" title={t('qvpkg.exportHint')} disabled={selected.length === 0} onClick={() => setExporting(true)}>
              {t('qvpkg.button')}
            </Button>
            <Button size="sm" data-testid="library-merge" title={t('merge.buttonHint')} disabled={selected.length < 2} onClick={() => setMerging(true)}>
              {t('merge.button')}
            </Button>
            <Button size="sm" data-testid="library-retranscribe" disabled={selected.length === 0} onClick={() => setRetranscribing(true)}>
              {t('retxBatch.button')}
            </Button>
          </div>
        )}
        <div className="flex items-center gap-2">
          <div className="relative flex-1">
            <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
            <input
              id="sidebar-search"
              type="search"
              aria-label={t('x151.search_meeting_content')}
              value={query}
              onChange={(e) => onSearch(e.target.value)}
              placeholder={t('x151.search_meeting_content')}
              className="h-9 w-full rounded-md border border-input bg-white pl-9 pr-9 text-sm outline-none focus:ring-1 focus:ring-ring"
            />
            {query && (
              <button
                type="button"
                aria-label={t('v187.shell.clearSearch')}
                title={t('v187.shell.clearSearch')}
                className="absolute right-2 top-1/2 -translate-y-1/2 p-1"
                onClick={() => onSearch('')}
              >
                {isSearching ? <Loader2 className="h-4 w-4 animate-spin" /> : <X className="h-4 w-4" />}
              </button>
            )}
          </div>
          <div className="flex shrink-0 rounded-lg bg-gray-100 p-0.5 text-sm" role="tablist">
            {(['date', 'project'] as const).map((v) => (
              <button
                key={v}
                type="button"
                role="tab"
                data-testid={`view-${v}`}
                aria-selected={view === v}
                onClick={() => chooseView(v)}
                className={cn('rounded-md px-3 py-1', view === v ? 'bg-white font-semibold text-navy shadow-sm' : 'text-muted-foreground')}
              >
                {t(v === 'date' ? 'v187.shell.byDate' : 'v187.shell.byProject')}
              </button>
            ))}
          </div>
          {view === 'date' && (
            <DayPicker
              rows={rows}
              onPick={(day) => {
                onSearch('');
                setDateView({ period: 'day', offset: dayOffset(day, new Date()), openDay: null });
              }}
            />
          )}
          {view === 'project' && (
            <Button variant="outline" size="icon" title={t('sidebar.newProject')} aria-label={t('sidebar.newProject')} onClick={() => setNewProject((n) => (n === null ? '' : null))}>
              <Plus />
            </Button>
          )}
          {/* The library's "more" menu; selection mode has its own button in the header. */}
          <div data-testid="library-more">
            <Menu
              label={t('shell.moreFor', { title: t('v20.rail.meetings') })}
              trigger={<MoreHorizontal className="h-5 w-5" />}
              onOpen={() => void readTags()}
              entries={[
                { label: t('classify.button'), hint: t('classify.buttonHint'), testId: 'library-auto-file', onSelect: () => setAutoFiling(true) },
                { label: t('export.selectMode'), onSelect: () => setSelected((s) => s ?? []) },
                ...(tags.length > 0
                  ? [
                      {
                        label: t('classify.tags.filter'),
                        testId: 'library-tag-filter',
                        submenu: [
                          { label: t('classify.tags.all'), onSelect: () => void filterByTag(null) },
                          ...tags.map((tag) => ({ label: `#${tag.name} (${tag.count})`, testId: 'library-tag', onSelect: () => void filterByTag(tag.name) })),
                        ],
                      },
                    ]
                  : []),
                { label: t('trash.title'), onSelect: openTrash, separatorBefore: true },
              ]}
            />
          </div>
        </div>
        <ImportStatusLines />
        {tagFilter && (
          <button
            type="button"
            data-testid="library-tag-chip"
            className="self-start rounded-full border border-navy/30 bg-navy-soft px-2 py-0.5 text-xs text-navy hover:bg-navy/10"
            onClick={() => setTagFilter(null)}
          >
            {`#${tagFilter.name} ✕`}
          </button>
        )}
        <div ref={listBox} data-testid="library-list" className={cn(
            'min-h-0 flex-1 overflow-y-auto rounded-t-xl border-2 border-b-0 bg-white p-3',
            online || sending ? 'border-online' : 'border-offline',
          )}>
          {searching ? (
            matches.length ? (
              // A word in most meetings matches tens of thousands of rows: only those in view are drawn.
              <VirtualRows
                testId="library-search-rows"
                items={matches}
                itemKey={(r) => r.id}
                scrollBox={listBox}
                renderItem={(r) => {
                  const hit = searchHits.byMeeting.get(r.id);
                  return (
                    <div className="pb-1">
                      {renderRow(
                        r,
                        true,
                        hit ? (
                          <p data-testid="library-match" className="mt-1 rounded bg-yellow-50 px-2 py-1 text-xs text-warm-ink">
                            {t('sidebar.match')} <MarkedText pieces={markPieces(hit.matchContext, hit.matchMarks)} />
                          </p>
                        ) : undefined,
                        hit?.startTime,
                      )}
                    </div>
                  );
                }}
              />
            ) : (
              <p className="py-8 text-center text-sm text-muted-foreground">{isSearching ? t('sidebar.searching') : t('v187.shell.noResults')}</p>
            )
          ) : view === 'date' ? (
            rows.length === 0 ? (
              <p data-testid="library-empty" className="py-12 text-center text-sm text-muted-foreground">
                {t('v187.shell.noMeetings')}
              </p>
            ) : (
              <PeriodList rows={rows} renderRow={renderRow} state={dateView} onState={setDateView} />
            )
          ) : (
            <div className="space-y-3">
              {newProject !== null && (
                <input
                  autoFocus
                  value={newProject}
                  placeholder={t('sidebar.projectNamePlaceholder')}
                  onChange={(e) => setNewProject(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') void createProject(newProject);
                    if (e.key === 'Escape') setNewProject(null);
                  }}
                  onBlur={() => (newProject.trim() ? void createProject(newProject) : setNewProject(null))}
                  className="h-9 w-full rounded-md border border-input px-3 text-sm"
                />
              )}
              {projects.length === 0 && newProject === null && <p className="text-sm text-muted-foreground">{t('sidebar.projectsHint')}</p>}
              {projects.map((project) => {
                const members = rows.filter((r) => projectOf.get(r.id)?.id === project.id);
                const open = !collapsed.has(project.id);
                return (
                  <section
                    key={project.id}
                    data-testid="project-group"
                    {...dropProps(project.id, project.id)}
                    className={cn('rounded-lg', dropTarget === project.id && 'bg-navy-soft ring-1 ring-navy')}
                  >
                    <div className={cn('flex items-center gap-2 rounded-md px-2 py-1.5', openProjectId === project.id && 'bg-navy-soft')}>
                      <button
                        type="button"
                        aria-label={`${t(open ? 'sidebar.collapse' : 'sidebar.expand')}${t('v19.colon')}${project.name}`}
                        aria-expanded={open}
                        onClick={() =>
                          setCollapsed((c) => {
                            const next = new Set(c);
                            if (next.has(project.id)) next.delete(project.id);
                            else next.add(project.id);
                            return next;
                          })
                        }
                      >
                        <ChevronDown className={cn('h-4 w-4 transition-transform', !open && '-rotate-90')} />
                      </button>
                      <button
                        type="button"
                        title={project.lastError || project.name}
                        className="min-w-0 flex-1 truncate text-left text-sm font-semibold"
                        onClick={() => navigate(`/project?id=${encodeURIComponent(project.id)}`)}
                      >
                        {project.name}
                      </button>
                      {project.lastError && <span className="font-bold text-brand-text">!</span>}
                      {project.openItems > 0 && (
                        <span title={t('sidebar.openItems')} className="rounded-full bg-warm px-1.5 text-[11px] font-bold text-warm-ink">
                          {project.openItems}
                        </span>
                      )}
                      <span className="text-xs text-muted-foreground">{members.length}</span>
                    </div>
                    {open && <div className="space-y-1 pl-4">{members.map((r) => renderRow(r, true))}</div>}
                  </section>
                );
              })}
              <section
                data-testid="unfiled-group"
                {...dropProps('unfiled', null)}
                className={cn('rounded-lg', dropTarget === 'unfiled' && 'bg-navy-soft ring-1 ring-navy')}
              >
                <div className="flex items-center gap-2 px-2 py-1.5 text-sm font-semibold">
                  <span className="flex-1">{t('sidebar.unassigned')}</span>
                  {unfiledWork > 0 && (
                    <span title={t('work.legend')} className="text-xs font-normal text-warm-ink">
                      {t('work.pending', { count: unfiledWork })}
                    </span>
                  )}
                  <span className="text-xs text-muted-foreground">{unfiled.length}</span>
                </div>
                <ProjectSuggestionNotice refreshKey={unfiled.length} onCreated={() => void reloadProjects()} />
                <div className="space-y-1 pl-4">{unfiled.map((r) => renderRow(r, true))}</div>
              </section>
            </div>
          )}
        </div>
      </div>
      <PackageExportDialog ids={selected ?? []} open={exporting} onClose={() => setExporting(false)} />
      <ExportDialog target={{ kind: 'meetings', meetingIds: selected ?? [] }} open={exportingDocs} onClose={() => setExportingDocs(false)} />
      {sharing.dialog}
      {merging && selected && (
        <MergeDialog
          meetingId={selected[0]}
          selection={selected}
          open
          onClose={() => setMerging(false)}
          onMerged={() => {
            setSelected(null);
            void refetchMeetings();
          }}
        />
      )}
      <ClassifyBatchDialog
        open={autoFiling}
        meetingIds={(selected ?? []).filter((id) => !projects.some((p) => p.meetingIds.includes(id)))}
        projects={projects}
        onClose={() => setAutoFiling(false)}
        onProjectsChanged={() => void reloadProjects()}
      />
      <RetranscribeBatchDialog open={retranscribing} meetingIds={selected ?? []} onClose={() => setRetranscribing(false)} onFinished={() => void refetchMeetings()} />
      <RenameDialog
        meeting={renaming}
        onClose={() => setRenaming(null)}
        onSaved={(id, title) => {
          renameMeetingLocally(id, title);
          setRenaming(null);
        }}
      />
      <DeleteDialog
        meeting={deleting}
        onClose={() => setDeleting(null)}
        onDeleted={(id) => {
          removeMeetingLocally(id);
          setDeleting(null);
          if (currentMeeting.id === id) setCurrentMeeting(NEW_CALL);
          // Only a page that shows the deleted meeting has to go; it goes to the meetings list.
          if (activeId === id) navigate('/meetings');
        }}
      />
    </div>
  );
}

function RenameDialog({ meeting, onClose, onSaved }: { meeting: MeetingRow | null; onClose: () => void; onSaved: (id: string, title: string) => void }) {
  const t = useT();
  const [title, setTitle] = useState('');
  useEffect(() => setTitle(meeting?.title ?? ''), [meeting]);
  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!meeting) return;
    const trimmed = title.trim();
    if (!trimmed) {
      toast.error(t('up.Sidebar.x2'));
      return;
    }
    try {
      await invoke(Command.api_save_meeting_title, { meetingId: meeting.id, title: trimmed });
      onSaved(meeting.id, trimmed);
      toast.success(t('up.Sidebar.x3'));
    } catch (error) {
      toast.error(t('up.Sidebar.x4'), { description: errorText(error) });
    }
  };
  return (
    <Dialog open={meeting !== null} onOpenChange={(open) => !open && onClose()}>
      {/* The heading and the labelled field say it all: no description. */}
      <DialogContent aria-describedby={undefined}>
        <form onSubmit={save} className="space-y-4">
          <DialogHeader>
            <DialogTitle>{t('sidebar.editTitle')}</DialogTitle>
          </DialogHeader>
          <label className="block space-y-1 text-sm">
            <span>{t('up.Sidebar.x7')}</span>
            <input
              autoFocus
              value={title}
              placeholder={t('sidebar.titlePlaceholder')}
              onChange={(e) => setTitle(e.target.value)}
              className="h-9 w-full rounded-md border border-input px-3"
            />
          </label>
          <DialogFooter>
            <Button type="button" variant="outline" onClick={onClose}>
              {t('x151.cancel')}
            </Button>
            <Button type="submit">{t('x151.save')}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function DeleteDialog({ meeting, onClose, onDeleted }: { meeting: MeetingRow | null; onClose: () => void; onDeleted: (id: string) => void }) {
  const t = useT();
  // A meeting that is, or may be, online keeps that copy when it is deleted here.
  const shareNote = meeting ? shareDeleteNote(meeting.share, meeting.shareIssue) : null;
  const remove = async () => {
    if (!meeting) return;
    try {
      await invoke(Command.api_delete_meeting, { meetingId: meeting.id });
      onDeleted(meeting.id);
      toast.success(t('trash.moved'), {
        description: t('trash.movedHint'),
        action: { label: t('trash.openTrash'), onClick: openTrash },
      });
    } catch (error) {
      toast.error(t('up.Sidebar.x1'), { description: errorText(error) });
    }
  };
  return (
    <Dialog open={meeting !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('up.confirmationmodal.x1')}</DialogTitle>
          <DialogDescription>{t('trash.confirmDelete')}</DialogDescription>
        </DialogHeader>
        {shareNote && (
          <p data-testid="delete-share-note" className="text-sm text-warm-ink">
            {t(shareNote)}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('x151.cancel')}
          </Button>
          <Button variant="destructive" onClick={() => void remove()}>
            {t('x151.delete')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
