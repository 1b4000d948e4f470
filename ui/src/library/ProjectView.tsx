// The library by project: a group per project with its meetings, then the unfiled ones; a meeting
// dragged onto a group moves there, and a new project is named in a field at the top. A group
// draws only its rows in view: a library of thousands of meetings opens like a small one.
import { ChevronDown } from 'lucide-react';
import { useMemo, useState, type DragEvent, type RefObject } from 'react';
import { VirtualRows } from '../components/VirtualRows';
import { formatNumber, useLanguage } from '../i18n';
import { navigate } from '../lib/router';
import { cn } from '../lib/utils';
import { countWithWork, type MeetingRow } from '../meetings/rows';
import { ProjectSuggestionNotice } from './ProjectSuggestion';
import type { Project } from './useLibraryData';

/** The drag data that carries a meeting's id from its row to a group. */
export const MEETING_DRAG_TYPE = 'application/x-meeting-id';

interface ProjectViewProps {
  projects: Project[];
  rows: MeetingRow[];
  projectOf: ReadonlyMap<string, Project>;
  work: Record<string, string>;
  renderRow: (row: MeetingRow, withDate: boolean) => JSX.Element;
  /** The scrolling box the groups sit in. */
  scrollBox: RefObject<HTMLElement | null>;
  /** The project whose page is open, drawn as chosen. */
  openProjectId: string | null;
  /** The name typed for a new project, or null while its field is closed. */
  newProject: string | null;
  onNewProject: (name: string | null) => void;
  onCreate: (name: string) => void;
  onMove: (meetingId: string, projectId: string | null) => void;
  onProjectsChanged: () => void;
}

export function ProjectView({ projects, rows, projectOf, work, renderRow, scrollBox, openProjectId, newProject, onNewProject, onCreate, onMove, onProjectsChanged }: ProjectViewProps) {
  const { lang, t } = useLanguage();
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  // Each project's meetings and the unfiled ones, in the list's order, sorted out in one pass.
  const { membersOf, unfiled } = useMemo(() => {
    const membersOf = new Map<string, MeetingRow[]>();
    const unfiled: MeetingRow[] = [];
    for (const row of rows) {
      const id = projectOf.get(row.id)?.id;
      if (id === undefined) unfiled.push(row);
      else if (membersOf.has(id)) membersOf.get(id)!.push(row);
      else membersOf.set(id, [row]);
    }
    return { membersOf, unfiled };
  }, [rows, projectOf]);
  const groupRows = (members: MeetingRow[]) => (
    <div className="pl-4">
      <VirtualRows items={members} itemKey={(r) => r.id} scrollBox={scrollBox} renderItem={(r) => <div className="pb-1">{renderRow(r, true)}</div>} />
    </div>
  );
  const unfiledWork = countWithWork(
    unfiled.map((r) => r.id),
    (id) => work[id],
  );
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
        onMove(id, projectId);
      }
    },
  });

  return (
    <div className="space-y-3">
      {newProject !== null && (
        <input
          autoFocus
          value={newProject}
          placeholder={t('sidebar.projectNamePlaceholder')}
          onChange={(e) => onNewProject(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onCreate(newProject);
            if (e.key === 'Escape') onNewProject(null);
          }}
          onBlur={() => (newProject.trim() ? onCreate(newProject) : onNewProject(null))}
          className="h-9 w-full rounded-md border border-input px-3 text-sm"
        />
      )}
      {projects.length === 0 && newProject === null && <p className="text-sm text-muted-foreground">{t('sidebar.projectsHint')}</p>}
      {projects.map((project) => {
        const members = membersOf.get(project.id) ?? [];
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
              <span className="text-xs text-muted-foreground">{formatNumber(members.length, lang)}</span>
            </div>
            {open && groupRows(members)}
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
          <span className="text-xs text-muted-foreground">{formatNumber(unfiled.length, lang)}</span>
        </div>
        <ProjectSuggestionNotice refreshKey={unfiled.length} onCreated={() => onProjectsChanged()} />
        {groupRows(unfiled)}
      </section>
    </div>
  );
}
