// Auto-filing many meetings at once: the back end proposes a project for each unfiled meeting
// (or for the selected ones), groups of meetings that fit no project become new projects,
// recordings that are too short or nearly silent are offered to the trash and default titles get
// suggestions; what the user keeps is applied as one batch whose filing can be undone.
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useLanguage, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import {
  durationText,
  extrasQuestion,
  filingRows,
  firstRows,
  groupsInUse,
  isNewGroup,
  newGroup,
  rowsWithExtras,
  shortThreshold,
  type ReviewRow,
} from './classifyBatch';
import { logFailure } from '../lib/failure';
import { WindowEvent } from '../lib/windowEvents';
import { AppEvent, Command, type ClassifyBatchExtras as Extras, type ClassifyBatchState as BatchState } from '../bridge/names';

interface Props {
  open: boolean;
  /** The selected unfiled meetings; empty for every unfiled meeting. */
  meetingIds: string[];
  projects: { id: string; name: string }[];
  onClose: () => void;
  onProjectsChanged: () => void;
}

type Titles = Record<string, { title: string; checked: boolean }>;

export function ClassifyBatchDialog({ open, meetingIds, projects, onClose, onProjectsChanged }: Props) {
  const t = useT();
  const { lang: language } = useLanguage();
  const [state, setState] = useState<BatchState | null>(null);
  const [rows, setRows] = useState<ReviewRow[]>([]);
  const [titles, setTitles] = useState<Titles | null>(null);
  const [titlesLoading, setTitlesLoading] = useState(false);
  const [extras, setExtras] = useState<Extras | null>(null);
  const [shortTicks, setShortTicks] = useState<Record<string, boolean>>({});
  const [groupNames, setGroupNames] = useState<string[]>([]);
  const [threshold, setThreshold] = useState('5');
  const [grouping, setGrouping] = useState(false);
  const [applying, setApplying] = useState(false);
  const first = useRef<ReviewRow[] | null>(null);
  const live = useRef({ rows, extras, unfiled: [] as string[] });
  live.current = { rows, extras, unfiled: state?.unfiled ?? [] };

  // Opening starts the batch with a clean review.
  useEffect(() => {
    if (!open) return;
    setState(null);
    setRows([]);
    setTitles(null);
    setExtras(null);
    setShortTicks({});
    setGroupNames([]);
    setThreshold('5');
    first.current = null;
    invoke(Command.classify_batch_start, { meetingIds: meetingIds.length ? meetingIds : null }).then(
      // A short batch may have reported its end before this answer: that report stands. A batch
      // with nothing to weigh is over at once; its state still lists the unfiled meetings.
      (n) =>
        n > 0
          ? setState((now) => now ?? { running: true, done: 0, total: n, proposals: [], unfiled: [] })
          : invoke(Command.classify_batch_state).then(
              (s) => setState((now) => now ?? s ?? { running: false, done: 0, total: 0, proposals: [], unfiled: [] }),
              () => setState((now) => now ?? { running: false, done: 0, total: 0, proposals: [], unfiled: [] }),
            ),
      (error: unknown) => {
        invoke(Command.classify_batch_state).then((s) => s && setState(s), () => {});
        toast.info(errorText(error));
      },
    );
    // The list is the one given at opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  useBridgeEvent(AppEvent.classify_progress, (payload) => open && payload && setState(payload));

  const fetchExtras = useCallback(
    async (base: ReviewRow[], minutes: number, useLlm: boolean) => {
      const earlier = live.current.extras;
      const ids = extrasQuestion(base, earlier, live.current.unfiled);
      if (ids.length === 0) return;
      setGrouping(true);
      try {
        const answer = await invoke(Command.classify_batch_extras, { meetingIds: ids, shortMinutes: minutes, useLlm });
        const next: Extras = !useLlm && earlier ? { ...answer, groups: earlier.groups, llmUnavailable: earlier.llmUnavailable } : answer;
        setExtras(next);
        // What the user ticked or chose while the answer was on its way (grouping with the model
        // takes a while) stays: the extras go into the rows as they are now.
        setShortTicks((ticks) => Object.fromEntries(next.short.map((s) => [s.meetingId, ticks[s.meetingId] ?? true])));
        if (useLlm || !earlier) setGroupNames(next.groups.map((g) => g.name));
        setRows((now) => rowsWithExtras(now, first.current ?? [], next, useLlm));
      } catch (error) {
        toast.error(errorText(error));
      } finally {
        setGrouping(false);
      }
    },
    [],
  );

  // The batch has finished: the first list, then the extras.
  useEffect(() => {
    if (!state || state.running || first.current) return;
    const sorted = firstRows(state.proposals, language);
    first.current = sorted;
    setRows(sorted);
    void fetchExtras(sorted, 5, true);
  }, [state, language, fetchExtras]);

  // Title suggestions for the rows, once.
  useEffect(() => {
    if (rows.length === 0 || titles || titlesLoading) return;
    setTitlesLoading(true);
    invoke(Command.auto_title_batch_suggest, { meetingIds: rows.map((r) => r.meetingId) })
      .then(
        (list) => setTitles(Object.fromEntries((Array.isArray(list) ? list : []).map((s) => [s.meetingId, { title: s.title, checked: true }]))),
        () => setTitles({}),
      )
      .finally(() => setTitlesLoading(false));
  }, [rows, titles, titlesLoading]);

  const running = !state || state.running;
  const tickedTitles = Object.entries(titles ?? {}).filter(([, s]) => s.checked);
  const tickedShort = (extras?.short ?? []).filter((s) => shortTicks[s.meetingId]);
  const count = rows.filter((r) => r.checked && r.projectId).length + tickedShort.length;
  const nothingTicked = count === 0 && tickedTitles.length === 0;
  const groups = extras?.groups ?? [];
  const groupName = (index: number) => groupNames[index]?.trim() || groups[index]?.name || t('classify.newProject');

  const setRow = (meetingId: string, change: Partial<ReviewRow>) =>
    setRows((all) => all.map((row) => (row.meetingId === meetingId ? { ...row, ...change } : row)));

  // The projects an application made for its groups that hold none of its meetings (the filing
  // failed, or found the group's meetings deleted or filed meanwhile, or was undone) go again:
  // left, they stood empty in the library and each try again made the same names once more.
  const dropEmptyProjects = async (made: string[]) => {
    if (made.length === 0) return;
    const list = await invoke(Command.project_list).catch(logFailure(Command.project_list, null));
    for (const project of list ?? [])
      if (made.includes(project.id) && project.meetingIds.length === 0)
        await invoke(Command.project_delete, { projectId: project.id }).catch(logFailure(Command.project_delete));
  };

  const apply = async () => {
    setApplying(true);
    const created = new Map<number, string>();
    try {
      for (const [meetingId, s] of tickedTitles) await invoke(Command.auto_title_apply, { meetingId, title: s.title }).catch(logFailure(Command.auto_title_apply));
      let trashed = 0;
      if (tickedShort.length) {
        try {
          trashed = (await invoke(Command.trash_meetings, { meetingIds: tickedShort.map((s) => s.meetingId) })) ?? 0;
        } finally {
          // The recordings that moved leave the library's lists, also when a later one could not.
          window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
        }
      }
      for (const index of groupsInUse(rows)) {
        const project = await invoke(Command.project_create, { name: groupName(index) });
        created.set(index, project.id);
      }
      const list = filingRows(rows, created);
      onProjectsChanged();
      if (list.length === 0) {
        onClose();
        if (trashed > 0) toast.success(t('classify.trashed', { n: trashed }));
        else if (tickedTitles.length > 0) toast.success(t('classify.titlesApplied', { n: tickedTitles.length }));
        return;
      }
      const answer = await invoke(Command.classify_apply, { rows: list });
      const made = [...created.values()];
      await dropEmptyProjects(made);
      onClose();
      onProjectsChanged();
      toast.success(t('classify.applied', { n: answer.applied }), {
        description: trashed > 0 ? t('classify.trashed', { n: trashed }) : undefined,
        duration: 15_000,
        action: {
          label: t('classify.undo'),
          // The projects made for the batch's groups go with its filing when nothing else was
          // filed into them meanwhile: left, they stood empty in the library.
          onClick: () => {
            invoke(Command.classify_undo, { batchId: answer.batchId }).then(
              async (n) => {
                toast.success(t('classify.undone', { n }));
                await dropEmptyProjects(made);
                onProjectsChanged();
              },
              (error: unknown) => toast.error(errorText(error)),
            );
          },
        },
      });
    } catch (error) {
      await dropEmptyProjects([...created.values()]);
      onProjectsChanged();
      toast.error(errorText(error));
    } finally {
      setApplying(false);
    }
  };

  const projectChoice = (row: ReviewRow) => (
    <select
      data-testid="classify-row-project"
      value={row.projectId ?? ''}
      onChange={(event) => setRow(row.meetingId, { projectId: event.target.value || null, checked: event.target.value !== '' })}
      className="w-full rounded border bg-white px-1 py-0.5"
    >
      <option value="">{t('classify.keepUnfiled')}</option>
      {projects.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
      {groups.map((_, index) => (
        <option key={`new-${index}`} value={newGroup(index)}>
          {t('classify.newOption', { name: groupName(index) })}
        </option>
      ))}
    </select>
  );

  const confidence = (row: ReviewRow) =>
    t(isNewGroup(row.projectId) ? 'classify.toNew' : row.confidence === 'high' ? 'classify.sure' : row.confidence === 'medium' ? 'classify.unsure' : 'classify.none');

  const empty = rows.length === 0 && (extras?.short.length ?? 0) === 0 && !grouping;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !applying && onClose()}>
      <DialogContent data-testid="classify-batch" className="max-w-4xl">
        <DialogHeader>
          <DialogTitle>{t('classify.title')}</DialogTitle>
          <DialogDescription>{t('classify.buttonHint')}</DialogDescription>
        </DialogHeader>
        {running ? (
          <div data-testid="classify-batch-running" className="flex items-center gap-2 text-sm">
            <Loader2 className="h-4 w-4 animate-spin" />
            <span className="flex-1">{t('classify.progress', { done: state?.done ?? 0, total: state?.total ?? 0 })}</span>
            <Button size="sm" variant="outline" onClick={() => void invoke(Command.classify_batch_cancel).catch(logFailure(Command.classify_batch_cancel))}>
              {t('classify.cancel')}
            </Button>
          </div>
        ) : empty ? (
          <p data-testid="classify-batch-nothing" className="text-sm">{t('classify.nothing')}</p>
        ) : (
          <div data-testid="classify-batch-review" className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto text-sm">
            <p className="text-muted-foreground">{t('classify.reviewHint')}</p>
            {grouping && (
              <p data-testid="classify-batch-grouping" className="flex items-center gap-2">
                <Loader2 className="h-4 w-4 animate-spin" />
                {t('classify.grouping')}
              </p>
            )}
            {titlesLoading && <p data-testid="classify-batch-titles-loading" className="text-muted-foreground">{t('classify.titlesLoading')}</p>}
            {extras?.llmUnavailable && <p className="text-amber-700">{t('classify.groupNoLlm')}</p>}
            {projects.length === 0 && groups.length === 0 && !grouping && <p>{t('classify.noProjects')}</p>}
            {extras && (
              <section data-testid="classify-batch-short" className="flex flex-col gap-1 rounded-md border p-2">
                <div className="flex flex-wrap items-center gap-2">
                  <strong className="flex-1">{t('classify.shortTitle', { n: extras.short.length })}</strong>
                  <label className="flex items-center gap-1">
                    {t('classify.shortThreshold')}
                    <input
                      data-testid="classify-batch-threshold"
                      value={threshold}
                      inputMode="numeric"
                      onChange={(event) => setThreshold(event.target.value)}
                      className="w-12 rounded border px-1 py-0.5"
                    />
                    {t('classify.shortMinutes')}
                  </label>
                  <Button
                    size="sm"
                    variant="outline"
                    data-testid="classify-batch-recheck"
                    disabled={grouping}
                    onClick={() => {
                      const minutes = shortThreshold(threshold);
                      setThreshold(String(minutes));
                      void fetchExtras(first.current ?? [], minutes, false);
                    }}
                  >
                    {t('classify.shortRecheck')}
                  </Button>
                </div>
                {extras.short.map((s) => {
                  const length = durationText(s.seconds);
                  return (
                    <label key={s.meetingId} data-testid="classify-batch-short-row" className="flex items-center gap-2">
                      <input
                        type="checkbox"
                        checked={!!shortTicks[s.meetingId]}
                        onChange={(event) => setShortTicks((ticks) => ({ ...ticks, [s.meetingId]: event.target.checked }))}
                      />
                      <span className="flex-1 truncate">{s.title}</span>
                      {length && <span className="text-muted-foreground">{t(length.key, length.values)}</span>}
                      <span className="text-xs text-muted-foreground">{t(s.reason === 'silent' ? 'classify.silent' : 'classify.tooShort')}</span>
                    </label>
                  );
                })}
                <p className="text-xs text-muted-foreground">{t('classify.shortHint')}</p>
              </section>
            )}
            {groups.length > 0 && (
              <section data-testid="classify-batch-groups" className="flex flex-col gap-1 rounded-md border p-2">
                <strong>{t('classify.newGroupsTitle', { n: groups.length })}</strong>
                <p className="text-xs text-muted-foreground">{t('classify.newGroupsHint')}</p>
                {groups.map((group, index) => (
                  <label key={index} className="flex items-center gap-2">
                    <span className="shrink-0">{t('classify.newProjectN', { n: index + 1 })}</span>
                    <input
                      data-testid="classify-batch-group-name"
                      value={groupNames[index] ?? group.name}
                      onChange={(event) => setGroupNames((names) => Object.assign([...names], { [index]: event.target.value }))}
                      className="min-w-0 flex-1 rounded border px-1 py-0.5"
                    />
                    <span className="text-muted-foreground">({rows.filter((r) => r.projectId === newGroup(index)).length})</span>
                  </label>
                ))}
              </section>
            )}
            {rows.length > 0 && (
              <table data-testid="classify-batch-rows" className="w-full table-fixed">
                <tbody>
                  {rows.map((row) => {
                    const title = titles?.[row.meetingId];
                    return (
                      <tr key={row.meetingId} data-testid="classify-batch-row" data-meeting={row.meetingId} className="border-t align-top">
                        <td className="w-7 py-1">
                          <input
                            type="checkbox"
                            data-testid="classify-row-tick"
                            checked={row.checked && !!row.projectId}
                            disabled={!row.projectId}
                            title={row.projectId ? undefined : t('classify.pickFirst')}
                            onChange={(event) => setRow(row.meetingId, { checked: event.target.checked })}
                          />
                        </td>
                        <td className="truncate py-1 pr-2">{row.title}</td>
                        <td className="w-48 py-1 pr-2">{projectChoice(row)}</td>
                        <td className="py-1 pr-2">
                          {titlesLoading && !titles ? (
                            <Loader2 className="h-3.5 w-3.5 animate-spin" />
                          ) : (
                            title && (
                              <label className="flex items-center gap-1">
                                <input
                                  type="checkbox"
                                  data-testid="classify-row-title"
                                  checked={title.checked}
                                  onChange={(event) => setTitles((all) => ({ ...all, [row.meetingId]: { ...title, checked: event.target.checked } }))}
                                />
                                <span className="truncate">{title.title}</span>
                              </label>
                            )
                          )}
                        </td>
                        <td className="w-28 py-1 pr-2 text-xs">{confidence(row)}</td>
                        <td className="py-1 text-xs text-muted-foreground">{row.reason}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
            <p className="text-xs text-muted-foreground">{t('classify.applyHint')}</p>
          </div>
        )}
        <DialogFooter className="gap-2">
          <Button variant="outline" disabled={applying} onClick={onClose}>
            {t('classify.cancel')}
          </Button>
          {!running && !empty && (
            <Button data-testid="classify-batch-apply" disabled={applying || grouping || nothingTicked} onClick={() => void apply()}>
              {applying && <Loader2 className="animate-spin" />}
              {t('classify.apply', { n: count })}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
