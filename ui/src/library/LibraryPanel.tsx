// The meeting library over the main area of "/meetings": by date or by project, with search,
// moving meetings between projects, renaming and deleting, and meeting packages: a selection mode
// whose toolbar exports the chosen meetings, and the import of a package.
import { Loader2, MoreHorizontal, Plus, Search, Upload, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { MarkedText } from '../components/MarkedText';
import { Button } from '../components/ui/button';
import { Menu, type MenuEntry } from '../components/ui/menu';
import { VirtualRows } from '../components/VirtualRows';
import { useCloud } from '../cloud/CloudProvider';
import { useNetMode } from '../cloud/netMode';
import { useImportDialog } from '../importing/ImportDialogContext';
import { useRecordingState } from '../recording/RecordingState';
import { useDateFormat, useT } from '../i18n';
import { markPieces } from '../lib/textMarks';
import { navigate, useLocation } from '../lib/router';
import { addressTime } from '../lib/routes';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { cn } from '../lib/utils';
import { openTrash } from '../cleanup/cleanup';
import { ClassifyBatchDialog } from './ClassifyBatchDialog';
import { ExportDialog } from '../export/ExportDialog';
import { MergeDialog } from '../meeting/MergeDialog';
import { MeetingListItem } from '../meetings/MeetingListItem';
import { useShareChoices } from '../cloud/ShareMenu';
import { buildMeetingRows, type MeetingRow } from '../meetings/rows';
import { NEW_CALL, RAIL_WIDTH, useSidebar } from '../meetings/SidebarProvider';
import { periodShowing } from './periods';
import { RetranscribeBatchDialog } from './RetranscribeBatchDialog';
import { PackageExportDialog } from './PackageDialogs';
import { ImportStatusLines } from './ImportStatusLines';
import { logFailure } from '../lib/failure';
import { DeleteDialog, RenameDialog } from './MeetingDialogs';
import { countedFromToday, DayPicker, dayView, PeriodList, START_DATE_VIEW, type DateViewState } from './PeriodList';
import { useLibraryData, type Project } from './useLibraryData';
import { MEETING_DRAG_TYPE, ProjectView } from './ProjectView';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { foldedIncludes } from '../lib/searchFold';

export const VIEW_KEY = 'tovrinax.sidebar.view';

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
    arrived,
    takeArrived,
  } = useSidebar();
  const { weekStart } = useDateFormat();
  const { projects, durations, work, reloadProjects } = useLibraryData(meetings);
  // The row menu's sharing: the row's level shows from the list, read again after a change.
  const sharing = useShareChoices(() => void refetchMeetings());
  const [view, setView] = useState<'date' | 'project'>(() => (readLocal(VIEW_KEY) === 'project' ? 'project' : 'date'));
  const [query, setQuery] = useState('');
  const listBox = useRef<HTMLDivElement>(null);
  const [dateView, setDateView] = useState<DateViewState>(START_DATE_VIEW);
  const [newProject, setNewProject] = useState<string | null>(null);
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
    invoke(Command.tag_list_all).then(
      (list) => setTags(Array.isArray(list) ? list.filter((tag) => tag.count > 0) : []),
      (error) => {
        console.warn('tag_list_all failed', error);
        setTags([]);
      },
    );
  const filterByTag = async (name: string | null) => {
    if (name === null) return setTagFilter(null);
    try {
      const ids = await invoke(Command.tag_meetings, { name });
      setTagFilter({ name, ids: new Set(Array.isArray(ids) ? ids : []) });
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  // The tag's meetings are read again with the list: a merge moves the tags to the meeting kept.
  const filteredTag = useRef<string | null>(null);
  filteredTag.current = tagFilter?.name ?? null;
  useEffect(() => {
    const name = filteredTag.current;
    if (!name) return;
    let live = true;
    invoke(Command.tag_meetings, { name }).then((ids) => {
      if (live && Array.isArray(ids)) setTagFilter((now) => (now?.name === name ? { name, ids: new Set(ids) } : now));
    }, logFailure(Command.tag_meetings));
    return () => {
      live = false;
    };
  }, [meetings]);
  const [exportingDocs, setExportingDocs] = useState(false);
  const [merging, setMerging] = useState(false);
  const toggleSelected = (id: string) =>
    setSelected((now) => (now === null ? now : now.includes(id) ? now.filter((x) => x !== id) : [...now, id]));

  useEffect(() => {
    if (!isRecording) return setResumedId(null);
    invoke(Command.recording_resume_active)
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

  // Meetings a package or a batch brought in keep their own dates: the date view moves to where
  // they are (today's day is empty after importing yesterday's meeting) unless it shows them already.
  useEffect(() => {
    if (arrived.length === 0) return;
    const wanted = new Set(arrived);
    const dates = meetings.filter((m) => wanted.has(m.id)).map((m) => new Date(m.created_at));
    if (dates.length === 0) return;
    takeArrived();
    setDateView((shown) => {
      const now = new Date();
      const view = countedFromToday(shown, now, weekStart);
      const next = periodShowing(dates, view, now, weekStart);
      return next ? { ...view, ...next, openDay: null } : shown;
    });
  }, [arrived, meetings, takeArrived, weekStart]);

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
      // The project may be gone (deleted in another window): the list is read again, so that it
      // is not offered once more.
      void reloadProjects();
    }
  };

  // Enter and then leaving the field before the answer both commit the name: one project only.
  const creatingProject = useRef(false);
  const createProject = async (rawName: string, fromMeeting?: string) => {
    const name = rawName.trim();
    if (!name || creatingProject.current) return;
    creatingProject.current = true;
    try {
      const { id } = await invoke(Command.project_create, { name });
      setNewProject(null);
      try {
        if (fromMeeting) await invoke(Command.project_assign_meeting, { meetingId: fromMeeting, projectId: id });
      } catch (error) {
        // The project stands: what failed is the move (the meeting deleted in another window).
        toast.error(t('sidebar.moveFailed'), { description: errorText(error) });
      }
      await reloadProjects();
      if (!fromMeeting) navigate(`/project?id=${encodeURIComponent(id)}`);
    } catch (error) {
      toast.error(t('sidebar.createFailed'), { description: errorText(error) });
    } finally {
      creatingProject.current = false;
    }
  };

  // A search hit opens its meeting where its line was said.
  const openMeeting = (row: MeetingRow, at?: number | null) => {
    setCurrentMeeting({ id: row.id, title: row.title });
    const moment = typeof at === 'number' && Number.isFinite(at) ? `&t=${addressTime(at)}` : '';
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
  const matches = useMemo(
    () => (searching ? rows.filter((r) => searchHits.byMeeting.has(r.id) || foldedIncludes(r.title, query)) : []),
    [searching, rows, searchHits, query],
  );

  return (
    <div
      data-testid="library-panel"
      className="fixed inset-y-0 right-0 z-10 flex flex-col bg-gray-50"
      style={{ left: RAIL_WIDTH }}
    >
      <div className="mx-auto flex h-full w-full max-w-[920px] flex-col gap-3 px-6 pt-6">
        {/* In a narrow window the buttons go onto lines of their own rather than squeezing the title. */}
        <div className="flex flex-wrap items-center justify-between gap-2">
          <h1 className="shrink-0 text-2xl font-bold text-navy">{t('v20.rail.meetings')}</h1>
          <div className="flex flex-wrap items-center justify-end gap-2">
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
              {selected.length >= 2 ? t('merge.buttonMany', { n: selected.length }) : t('merge.button')}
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
              view={dateView}
              onPick={(day) => {
                onSearch('');
                setDateView(dayView(day, new Date()));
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
                            {t('sidebar.match')} <bdi><MarkedText pieces={markPieces(hit.matchContext, hit.matchMarks)} /></bdi>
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
            <ProjectView
              projects={projects}
              rows={rows}
              projectOf={projectOf}
              work={work}
              renderRow={renderRow}
              scrollBox={listBox}
              openProjectId={pathname.startsWith('/project') ? search.get('id') : null}
              newProject={newProject}
              onNewProject={setNewProject}
              onCreate={(name) => void createProject(name)}
              onMove={(meetingId, projectId) => void moveMeeting(meetingId, projectId)}
              onProjectsChanged={() => void reloadProjects()}
            />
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

