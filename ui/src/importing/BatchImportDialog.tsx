// Importing many recordings at once: the files are checked and their titles and times corrected,
// then the back end's queue takes them one after another. The dialog stays mounted with the frame,
// so its listener follows the queue while it is hidden: it runs the follow-up steps of meetings
// that finish while this window looks, and announces the end of a batch started here once.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { applyDefaultSummaryLanguage, readDefaultSummaryLanguage } from '../config/summaryLanguage';
import { useLanguage } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { formatDate } from '../i18n/dates';
import { navigate } from '../lib/router';
import { isTechnicalText } from '../lib/technicalText';
import { failureText } from '../i18n/failure';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { useSidebar } from '../meetings/SidebarProvider';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type BatchFileInfo, type BatchJob, type BatchQueueState } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';


export function openBatchImport(projectId?: string | null): void {
  window.dispatchEvent(new CustomEvent(WindowEvent.openBatchImport, { detail: { projectId: projectId ?? null } }));
}

export const statusLabels: Record<string, string> = {
  queued: 'projectsLib.x5',
  transcribing: 'projectsLib.x6',
  summarizing: 'projectsLib.x7',
  updating_project: 'projectsLib.x8',
  done: 'projectsLib.x9',
  failed: 'projectsLib.x10',
  cancelled: 'projectsLib.x11',
  skipped: 'batch.skipped',
};

export const isFinishedStatus = (status: string) => ['done', 'failed', 'cancelled', 'skipped'].includes(status);

const two = (n: number) => String(n).padStart(2, '0');
const validDate = (text: string | null | undefined) => {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
};

/** The instant as a date-time-local value (2024-03-15T14:30) in local time; empty when invalid. */
export function toLocalInputValue(isoText: string | null | undefined): string {
  const date = validDate(isoText);
  if (!date) return '';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** A date-time-local value read as local time, as an ISO text in UTC; null when it is none. */
export function fromLocalInputValue(text: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(text);
  if (!match) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number);
  const date = new Date(year, month - 1, day, hour, minute);
  if (Number.isNaN(date.getTime()) || date.getMonth() !== month - 1 || date.getDate() !== day || hour > 23 || minute > 59) return null;
  return date.toISOString();
}

// A title of blanks alone (spaces, tabs, the full-width space, the other white space the job
// trims) is one the job trims to nothing and then calls by the batch's fallback name: it is kept
// empty, so that the field shows that name as a cleared one does. A title of the invisible
// byte-order mark alone, which the job would keep, is taken as blank too.
const onlyBlanks = /^[\s\u0085]*$/u;
const typedTitle = (text: string) => (onlyBlanks.test(text) ? '' : text);

/** Oldest first; undated files after the dated ones; ties by file name. */
export function sortFilesByRecordedAt<T extends { recordedAt: string | null; filename: string }>(files: T[]): T[] {
  const instant = (file: T) => validDate(file.recordedAt)?.getTime() ?? null;
  return [...files].sort((a, b) => {
    const x = instant(a);
    const y = instant(b);
    if (x !== null && y !== null && x !== y) return x - y;
    if (x === null && y !== null) return 1;
    if (x !== null && y === null) return -1;
    return a.filename.localeCompare(b.filename);
  });
}

/** The day a file was recorded, in the interface language; the first ten characters of what is no date. */
export function formatRecordedDay(isoText: string, lang: string): string {
  const date = validDate(isoText);
  return date ? formatDate(date, lang) : isoText.slice(0, 10);
}

type Translate = (key: string, values?: Record<string, string | number>) => string;

export function formatDuration(seconds: number, t: Translate): string {
  const whole = Math.max(0, Math.round(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  return h > 0 ? t('projectsLib.x12', { h, m }) : t('projectsLib.x13', { m, s: whole % 60 });
}

// The mark in the handled set that says the current batch was announced.
const BATCH_FINISHED = -1;

export interface BatchImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  projects: { id: string; name: string }[];
  initialProjectId: string | null;
  onProjectsChanged: () => void;
}

export function BatchImportDialog({ open, onOpenChange, projects, initialProjectId, onProjectsChanged }: BatchImportDialogProps) {
  const { lang, t } = useLanguage();
  const { selectedLanguage, transcriptModelConfig } = useConfig();
  const { refetchMeetings, noteArrived } = useSidebar();
  const [files, setFiles] = useState<BatchFileInfo[]>([]);
  const [projectChoice, setProjectChoice] = useState('');
  const [newProjectName, setNewProjectName] = useState('');
  const [summarize, setSummarize] = useState(true);
  const [templates, setTemplates] = useState<{ id: string; name: string }[]>([]);
  const [templateId, setTemplateId] = useState('standard_meeting');
  const [queue, setQueue] = useState<BatchQueueState>({ jobs: [], running: false });
  const [picking, setPicking] = useState(false);
  const [starting, setStarting] = useState(false);
  const seenMeetings = useRef(new Set<string>());
  const handledJobs = useRef(new Set<number>());
  // Whether this window has seen the queue yet. The jobs already finished then were followed up
  // when they finished (by another window, or by this one before it was reloaded): running the
  // follow-up again would put the default summary language over the one the user chose since.
  const looked = useRef(false);
  // The jobs the user started here and not announced yet: a watched folder's or the phone's jobs
  // in the same queue have their own notice and never move the library's view.
  const ownJobs = useRef(new Set<number>());
  // How the jobs started here ended, kept until the batch is announced: a job cleared from the
  // list before the last one ends still counts.
  const ownEnded = useRef(new Map<number, BatchJob>());
  const latest = useRef({ refetchMeetings, noteArrived, onProjectsChanged, t });
  latest.current = { refetchMeetings, noteArrived, onProjectsChanged, t };

  // A file's or a job's failure as a sentence in the interface language: a decoder's or the
  // system's own message becomes its kind's sentence, as in the one-file import.
  const errorShown = (text: string | null) => {
    const sentence = text ? failureText(text, t) : '';
    return sentence && !isTechnicalText(sentence) ? sentence : t('v187.err.generic');
  };
  const messageShown = (text: string) => (isTechnicalText(text) ? '' : text);

  // Every state of the queue passes here; the first one this window sees marks the jobs finished
  // before it as followed up.
  const take = (state: BatchQueueState) => {
    if (!looked.current) {
      looked.current = true;
      for (const job of state.jobs) if (isFinishedStatus(job.status)) handledJobs.current.add(job.id);
    }
    setQueue(state);
  };

  useEffect(() => {
    // Read once at the start also while hidden, so that the first look comes before the first update.
    if (open || !looked.current) invoke(Command.batch_import_status).then(take, () => {});
    if (!open) return;
    setProjectChoice(initialProjectId ?? '');
    invoke(Command.api_list_templates).then(
      (list) => setTemplates(Array.isArray(list) ? list : []),
      () => setTemplates([]),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- take only writes refs and state
  }, [open, initialProjectId]);

  useBridgeEvent(AppEvent.batch_import_updated, (state) => {
    take(state);
    const { refetchMeetings: refetch, noteArrived: arrive, onProjectsChanged: projectsChanged, t: tr } = latest.current;
    let newMeeting = false;
    for (const job of state.jobs) {
      if (job.meetingId && !seenMeetings.current.has(job.meetingId)) {
        seenMeetings.current.add(job.meetingId);
        newMeeting = true;
      }
    }
    if (newMeeting) {
      void refetch();
      projectsChanged();
    }
    for (const job of state.jobs) {
      if (job.status !== 'done' || !job.meetingId || handledJobs.current.has(job.id)) continue;
      handledJobs.current.add(job.id);
      applyDefaultSummaryLanguage(job.meetingId).catch(logFailure('applyDefaultSummaryLanguage'));
      invoke(Command.diarization_auto_run, { meetingId: job.meetingId }).catch(logFailure(Command.diarization_auto_run));
    }
    for (const job of state.jobs) if (ownJobs.current.has(job.id) && isFinishedStatus(job.status)) ownEnded.current.set(job.id, job);
    if (state.jobs.length > 0 && !state.running && state.jobs.every((job) => isFinishedStatus(job.status)) && !handledJobs.current.has(BATCH_FINISHED)) {
      handledJobs.current.add(BATCH_FINISHED);
      // The notice tells how the batch started here ended: the failures among its own jobs, not
      // those of an earlier batch still listed or of a watched folder's file.
      const ended = [...ownEnded.current.values()];
      ownEnded.current.clear();
      for (const job of ended) ownJobs.current.delete(job.id);
      if (ended.length > 0) {
        const failed = ended.filter((job) => job.status === 'failed').length;
        if (failed > 0) toast.warning(tr('batch.s1', { n: failed }));
        else toast.success(tr('batch.s2'));
      }
      const made = ended.filter((job) => job.meetingId);
      // The library shows the batch's meetings on their recording days (reading the list again).
      if (made.length > 0) arrive(made.map((job) => job.meetingId!));
      else void refetch();
      projectsChanged();
    }
    if (state.running) handledJobs.current.delete(BATCH_FINISHED);
  });

  const pick = async () => {
    setPicking(true);
    try {
      const picked = await invoke(Command.batch_import_pick_files);
      setFiles((current) => {
        const known = new Set(current.map((file) => file.path));
        return sortFilesByRecordedAt([...current, ...picked.filter((file) => !known.has(file.path))]);
      });
    } catch (failure) {
      toast.error(t('batch.s3'), { description: errorText(failure) });
    } finally {
      setPicking(false);
    }
  };

  const editFile = (path: string, change: Partial<BatchFileInfo>, resort = false) =>
    setFiles((current) => {
      const next = current.map((file) => (file.path === path ? { ...file, ...change } : file));
      return resort ? sortFilesByRecordedAt(next) : next;
    });

  const readyFiles = files.filter((file) => !file.error);
  const unfinished = queue.jobs.some((job) => !isFinishedStatus(job.status));

  const start = async () => {
    if (readyFiles.length === 0 || starting) return;
    setStarting(true);
    try {
      let projectId: string | null = projectChoice || null;
      if (projectChoice === '__new__') {
        const name = newProjectName.trim();
        if (!name) {
          toast.error(t('batch.s4'));
          return;
        }
        const created = await invoke(Command.project_create, { name });
        projectId = created.id;
        setProjectChoice(created.id);
        setNewProjectName('');
        onProjectsChanged();
      }
      const provider = transcriptModelConfig.provider || null;
      const language = !selectedLanguage || selectedLanguage === 'auto' || provider === 'parakeet' ? null : selectedLanguage;
      const sent = new Set(readyFiles.map((file) => file.path));
      const state = await invoke(Command.batch_import_start, {
        files: readyFiles.map((file) => ({ path: file.path, title: file.title, recordedAt: file.recordedAt })),
        options: {
          projectId,
          language,
          model: transcriptModelConfig.model || null,
          provider,
          templateId,
          summaryLanguage: readDefaultSummaryLanguage(),
          summarize,
        },
      });
      take(state);
      for (const job of state.jobs) if (sent.has(job.path) && !isFinishedStatus(job.status)) ownJobs.current.add(job.id);
      setFiles([]);
      handledJobs.current.delete(BATCH_FINISHED);
    } catch (failure) {
      toast.error(t('batch.s5'), { description: errorText(failure) });
    } finally {
      setStarting(false);
    }
  };

  const cancelAll = async () => {
    try {
      take(await invoke(Command.batch_import_cancel));
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };

  const clearFinished = async () => {
    try {
      take(await invoke(Command.batch_import_clear));
    } catch (error) {
      // The queue stays as shown; the next update replaces it.
      console.warn('batch_import_clear failed', error);
    }
  };

  const processAnyway = async (jobId: number) => {
    try {
      take(await invoke(Command.batch_import_process_skipped, { jobIds: [jobId] }));
    } catch (error) {
      // The job stays skipped.
      console.warn('batch_import_process_skipped failed', error);
    }
  };

  const modelName = transcriptModelConfig.provider && transcriptModelConfig.model ? transcriptModelConfig.model : t('batch.s9');
  const projectName = (id: string) => projects.find((project) => project.id === id)?.name ?? t('batch.s23');
  const dateNote = (file: BatchFileInfo) =>
    file.dateSource === 'filename' ? 'batch.x5' : file.dateSource === 'modified' ? 'batch.x6' : file.recordedAt ? 'batch.x7' : 'batch.x8';
  let number = 0;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="batch-import" className="max-h-[90vh] max-w-4xl overflow-y-auto">
        <DialogHeader>
          <DialogTitle>
            <span aria-hidden>📂 </span>
            {t('batch.x1')}
          </DialogTitle>
          <DialogDescription>
            {/* Each language brings its own spaces around the bold words (none in Chinese or Japanese). */}
            {t('batch.x2')}
            <strong>{t('batch.s6')}</strong>
            {t('batch.x3')}
          </DialogDescription>
        </DialogHeader>

        <div className="flex items-center gap-3 text-sm">
          <Button data-testid="batch-pick" disabled={picking} onClick={() => void pick()}>
            {picking && <span aria-hidden className="mr-1 animate-spin">⟳</span>}
            {t('batch.s7')}
          </Button>
          {files.length > 0 && (
            <Button data-testid="batch-clear-files" variant="link" onClick={() => setFiles([])}>
              {t('batch.s8')}
            </Button>
          )}
          <span className="ml-auto text-xs text-muted-foreground">
            {t('batch.x4')} {modelName}
          </span>
        </div>

        {files.length > 0 && (
          <>
            <table data-testid="batch-files" className="w-full text-sm">
              <thead>
                <tr className="text-left text-xs text-muted-foreground">
                  <th>#</th>
                  <th>{t('batch.s10')}</th>
                  <th>{t('batch.s6')}</th>
                  <th>{t('batch.s11')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {files.map((file) => (
                  <tr key={file.path} data-testid="batch-file" className="align-top">
                    <td>{file.error ? '–' : ++number}</td>
                    <td>
                      <input
                        aria-label={t('batch.s10')}
                        value={file.title}
                        placeholder={t('batch.untitled')}
                        disabled={!!file.error}
                        onChange={(event) => editFile(file.path, { title: typedTitle(event.target.value) })}
                        className="w-full rounded-md border px-2 py-1"
                      />
                      <div title={file.path} className="text-xs text-muted-foreground">
                        {file.filename}
                      </div>
                      {file.error && <div className="text-xs text-red-600">{errorShown(file.error)}</div>}
                    </td>
                    <td>
                      <input
                        type="datetime-local"
                        aria-label={t('batch.s6')}
                        value={toLocalInputValue(file.recordedAt)}
                        disabled={!!file.error}
                        onChange={(event) => editFile(file.path, { recordedAt: fromLocalInputValue(event.target.value), dateSource: null }, true)}
                        className="rounded-md border px-2 py-1"
                      />
                      <div data-testid="batch-date-note" className="text-xs text-muted-foreground">
                        {t(dateNote(file))}
                      </div>
                    </td>
                    <td>{file.error ? '' : formatDuration(file.durationSeconds, t)}</td>
                    <td>
                      <button
                        type="button"
                        aria-label={t('batch.removeFile', { name: file.filename })}
                        title={t('batch.removeFile', { name: file.filename })}
                        data-testid="batch-remove"
                        onClick={() => setFiles((current) => current.filter((other) => other.path !== file.path))}
                      >
                        ×
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>

            <div className="flex flex-wrap items-center gap-3 text-sm">
              <label className="flex items-center gap-1">
                {t('batch.s12')}
                <select data-testid="batch-project" value={projectChoice} onChange={(event) => setProjectChoice(event.target.value)} className="rounded-md border px-2 py-1">
                  <option value="">{t('batch.s13')}</option>
                  {projects.map((project) => (
                    <option key={project.id} value={project.id}>
                      {project.name}
                    </option>
                  ))}
                  <option value="__new__">{t('batch.s14')}</option>
                </select>
              </label>
              {projectChoice === '__new__' && (
                <input
                  data-testid="batch-new-project"
                  autoFocus
                  value={newProjectName}
                  placeholder={t('batch.s15')}
                  onChange={(event) => setNewProjectName(event.target.value)}
                  className="rounded-md border px-2 py-1"
                />
              )}
              <label className="flex items-center gap-1">
                {t('batch.s16')}
                <select value={templateId} disabled={!summarize} onChange={(event) => setTemplateId(event.target.value)} className="rounded-md border px-2 py-1">
                  {templates.length === 0 ? (
                    <option value="standard_meeting">standard_meeting</option>
                  ) : (
                    templates.map((template) => (
                      <option key={template.id} value={template.id}>
                        {template.name}
                      </option>
                    ))
                  )}
                </select>
              </label>
              <label className="flex items-center gap-1">
                <input type="checkbox" data-testid="batch-summarize" checked={summarize} onChange={(event) => setSummarize(event.target.checked)} />
                {t('batch.x9')}
                {projectChoice && <span className="text-muted-foreground">{t('batch.s17')}</span>}
              </label>
              {!summarize && projectChoice && <p className="text-xs text-muted-foreground">{t('batch.s18')}</p>}
            </div>

            <Button data-testid="batch-start" disabled={readyFiles.length === 0 || starting} onClick={() => void start()}>
              {starting && <span aria-hidden className="mr-1 animate-spin">⟳</span>}
              {t(unfinished ? 'batch.s19' : 'batch.s20', { n: readyFiles.length })}
            </Button>
          </>
        )}

        {queue.jobs.length > 0 && (
          <section data-testid="batch-queue" className="flex flex-col gap-2 text-sm">
            <div className="flex items-center gap-3">
              <h3 className="font-medium">
                {t('batch.s21')}
                {queue.running && <span aria-hidden className="ml-1 inline-block animate-spin">⟳</span>}
              </h3>
              {unfinished && (
                <Button data-testid="batch-cancel" variant="outline" size="sm" onClick={() => void cancelAll()}>
                  {t('batch.s22')}
                </Button>
              )}
              {queue.jobs.some((job) => isFinishedStatus(job.status)) && (
                <Button data-testid="batch-clear" variant="outline" size="sm" onClick={() => void clearFinished()}>
                  {t('batch.x10')}
                </Button>
              )}
            </div>
            {queue.jobs.map((job) => {
              const message = messageShown(job.message);
              return (
                <div key={job.id} data-testid="batch-job" data-status={job.status} className="rounded-md border px-3 py-2">
                  <div className="flex items-center gap-2">
                    <span aria-hidden>{job.status === 'done' ? '✓' : job.status === 'failed' ? '✗' : ['queued', 'cancelled'].includes(job.status) ? '○' : '⟳'}</span>
                    <span className="text-xs text-muted-foreground">{formatRecordedDay(job.recordedAt, lang)}</span>
                    {job.meetingId ? (
                      <button
                        type="button"
                        className="text-navy hover:underline"
                        onClick={() => {
                          onOpenChange(false);
                          navigate(`/meeting-details?id=${encodeURIComponent(job.meetingId!)}`);
                        }}
                      >
                        {job.title}
                      </button>
                    ) : (
                      <span>{job.title}</span>
                    )}
                    {job.projectId && <span className="rounded bg-muted px-1 text-xs">{projectName(job.projectId)}</span>}
                    <span className="ml-auto text-xs">{t(statusLabels[job.status] ?? job.status)}</span>
                  </div>
                  <div data-testid="batch-job-message" className="text-xs text-muted-foreground">
                    {message}
                    {job.status === 'transcribing' && job.progress > 0 && ` ${formatPercentOf100(job.progress, lang)}`}
                  </div>
                  {job.status === 'transcribing' && (
                    <div className="mt-1 h-1 rounded bg-muted">
                      <div className="h-1 rounded bg-navy" style={{ width: `${job.progress}%` }} />
                    </div>
                  )}
                  {job.status === 'skipped' && (
                    <label className="flex items-center gap-1 text-xs">
                      <input type="checkbox" data-testid="batch-process-anyway" checked={false} onChange={() => void processAnyway(job.id)} />
                      {t('batch.processAnyway')}
                    </label>
                  )}
                  {job.error && <div className="text-xs text-red-600">{errorShown(job.error)}</div>}
                  {job.warnings.map((warning, index) => (
                    <div key={index} className="text-xs text-amber-700">
                      {warning}
                    </div>
                  ))}
                </div>
              );
            })}
          </section>
        )}

        <p className="text-xs text-muted-foreground">{t('batch.s24')}</p>
      </DialogContent>
    </Dialog>
  );
}

/** The dialog as the frame holds it: opened by the window event, with the project list. */
export function BatchImportHost() {
  const [open, setOpen] = useState(false);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [projects, setProjects] = useState<{ id: string; name: string }[]>([]);
  const loadProjects = () => {
    invoke(Command.project_list).then(
      (list) => setProjects(Array.isArray(list) ? list : []),
      () => {},
    );
  };
  // A created project or meetings filed into projects: the other project lists read theirs again.
  const projectsChanged = () => {
    loadProjects();
    window.dispatchEvent(new CustomEvent(WindowEvent.projectsChanged));
  };
  useWindowEvent<{ projectId?: string | null } | null>(WindowEvent.openBatchImport, (detail) => {
    setProjectId(detail?.projectId ?? null);
    setOpen(true);
    loadProjects();
  });
  return <BatchImportDialog open={open} onOpenChange={setOpen} projects={projects} initialProjectId={projectId} onProjectsChanged={projectsChanged} />;
}
