// The export dialog of a meeting (or several) and of a project: format, content switches, the run,
// and the Obsidian notes the run left alone because they differ (overwrite or skip).
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import {
  DEFAULT_OPTIONS,
  EXPORT_FORMATS,
  canRun,
  fileName,
  formatHoldsTranscript,
  obsidianTarget,
  requestOptions,
  withDefaults,
  type ContentOptions,
  type ExportConflict,
  type ExportFormat,
  type ExportSettings,
  type ExportTarget,
} from './exportOptions';
import { useChosen, useChosenFields } from '../lib/useChosen';
import { Command } from '../bridge/names';

type Props = { target: ExportTarget; open: boolean; onClose: () => void };

export function ExportDialog({ target, open, onClose }: Props) {
  const t = useT();
  // What the user chose since the dialog opened wins: the stored choices, read a moment later,
  // fill in only the rest, so a format picked while they load is the one exported.
  const { value: format, choose: pick, fill: fillFormat, forget: forgetFormat } = useChosen<ExportFormat>('pdf');
  const { value: options, choose: chooseOptions, fill: fillOptions, forget: forgetOptions } = useChosenFields<ContentOptions>(DEFAULT_OPTIONS);
  const [settings, setSettings] = useState<ExportSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [conflicts, setConflicts] = useState<ExportConflict[]>([]);

  useEffect(() => {
    if (!open) return;
    setConflicts([]);
    forgetFormat();
    forgetOptions();
    invoke(Command.export_get_settings)
      .then((stored) => {
        setSettings(stored);
        fillFormat(stored.format);
        fillOptions(withDefaults(stored.options));
      })
      .catch(() => fillOptions(DEFAULT_OPTIONS));
  }, [open, fillFormat, fillOptions, forgetFormat, forgetOptions]);

  const vault = settings?.obsidian.vault ?? null;
  const set = <K extends keyof ContentOptions>(key: K, value: ContentOptions[K]) => chooseOptions({ [key]: value } as Partial<ContentOptions>);

  const run = async (overwrite: string[]) => {
    setBusy(true);
    try {
      const sent = requestOptions(options, target);
      const result =
        target.kind === 'project'
          ? await invoke(Command.export_project, { request: { projectId: target.projectId, format, options: sent, overwrite } })
          : await invoke(Command.export_meetings, {
              request: { meetingIds: overwrite.length ? overwrite : target.meetingIds, format, options: sent, overwrite },
            });
      if (result.cancelled) return;
      if (result.printDialog) toast.info(t('export.printDialog'));
      if (result.files.length) {
        const folder = result.folder;
        const action = folder
          ? { label: t('export.openFolder'), onClick: () => void invoke(Command.export_open_folder, { path: folder }).catch((error) => toast.error(errorText(error))) }
          : undefined;
        const title =
          result.files.length === 1 ? t('export.doneOne', { name: fileName(result.files[0]) }) : t('export.doneMany', { count: result.files.length });
        toast.success(title, { action });
      }
      if (result.conflicts.length) setConflicts(result.conflicts);
      else onClose();
    } catch (error) {
      toast.error(t('export.failed', { error: errorText(error) }));
    } finally {
      setBusy(false);
    }
  };

  const title =
    target.kind === 'project'
      ? t('export.titleProject')
      : target.meetingIds.length > 1
        ? t('export.titleMany', { count: target.meetingIds.length })
        : t('export.title');
  // `off`: the format holds no such part, so the switch shows off and cannot be changed (the
  // remembered choice stays as it is for the other formats).
  const check = (key: keyof ContentOptions, label: string, disabled = false, indent = false, off = false) => (
    <label className={`flex items-center gap-2 text-sm ${indent ? 'ml-6' : ''} ${disabled || off ? 'opacity-50' : ''}`}>
      <input
        type="checkbox"
        data-testid={`export-opt-${key}`}
        checked={off ? false : (options[key] as boolean)}
        disabled={disabled || off}
        aria-describedby={off ? `export-opt-${key}-why` : undefined}
        onChange={(event) => set(key, event.target.checked as never)}
      />
      {label}
    </label>
  );

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent data-testid="export-dialog" aria-describedby={undefined} className="max-h-[90vh] overflow-y-auto">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        {conflicts.length ? (
          <div data-testid="export-conflicts" className="flex flex-col gap-2 text-sm">
            <p>{t('export.conflictIntro', { count: conflicts.length })}</p>
            <ul className="list-disc pl-5">
              {conflicts.map((conflict) => (
                <li key={`${conflict.id}:${conflict.path}`}>
                  {fileName(conflict.path)}
                  {conflict.edited && <span className="ml-1 text-amber-700">{t('export.conflictEdited')}</span>}
                </li>
              ))}
            </ul>
            <p className="text-amber-700">{t('export.conflictWarning')}</p>
            <DialogFooter>
              <Button variant="outline" disabled={busy} onClick={() => { setConflicts([]); onClose(); }}>
                {t('export.skip')}
              </Button>
              <Button data-testid="export-overwrite" disabled={busy} onClick={() => void run(conflicts.map((conflict) => conflict.id))}>
                {busy && <Loader2 className="mr-1 h-4 w-4 animate-spin" />}
                {t('export.overwrite')}
              </Button>
            </DialogFooter>
          </div>
        ) : (
          <div className="flex flex-col gap-3">
            <div>
              <p className="mb-1 text-sm font-medium">{t('export.formatLabel')}</p>
              <div className="flex flex-wrap gap-2" role="radiogroup">
                {EXPORT_FORMATS.map((name) => (
                  <button
                    key={name}
                    type="button"
                    role="radio"
                    aria-checked={format === name}
                    data-testid={`export-format-${name}`}
                    className={`rounded-md border px-3 py-1 text-sm ${format === name ? 'border-navy bg-navy text-white' : 'hover:bg-accent'}`}
                    onClick={() => pick(name)}
                  >
                    {t(`export.format.${name}`)}
                  </button>
                ))}
              </div>
              {format === 'obsidian' &&
                (vault ? (
                  <p className="mt-1 text-xs text-muted-foreground">{t('export.obsidianTarget', { path: obsidianTarget(settings!.obsidian) })}</p>
                ) : (
                  <p className="mt-1 text-xs text-amber-700">{t('export.obsidianNoVault')}</p>
                ))}
            </div>
            <div className="flex flex-col gap-1">
              <p className="text-sm font-medium">{t('export.contentLabel')}</p>
              {check('info', t('export.opt.info'))}
              {check('summary', t('export.opt.summary'))}
              {options.summary && (
                <label className="ml-6 flex items-center gap-2 text-sm">
                  {t('export.opt.summaryLang')}
                  <select
                    className="rounded border px-1 py-0.5"
                    value={options.summaryLang}
                    onChange={(event) => set('summaryLang', event.target.value as ContentOptions['summaryLang'])}
                  >
                    <option value="main">{t('export.lang.main')}</option>
                    <option value="translated">{t('export.lang.translated')}</option>
                    <option value="both">{t('export.lang.both')}</option>
                  </select>
                </label>
              )}
              {check('todos', t('export.opt.todos'))}
              {check('notes', t('export.opt.notes'))}
              {formatHoldsTranscript(format) ? (
                <>
                  {check('transcript', t('export.opt.transcript'))}
                  {check('transcriptSpeakers', t('export.opt.speakers'), !options.transcript, true)}
                  {check('transcriptTimes', t('export.opt.times'), !options.transcript, true)}
                  {check('translation', t('export.opt.translation'), !options.transcript, true)}
                </>
              ) : (
                <>
                  {check('transcript', t('export.opt.transcript'), false, false, true)}
                  <p id="export-opt-transcript-why" data-testid="export-opt-transcript-why" className="ml-6 text-xs text-muted-foreground">
                    {t('export.pdfNoTranscript')}
                  </p>
                </>
              )}
              {check('recipes', t('export.opt.recipes'))}
              {target.kind === 'project' && (
                <>
                  {check('projectHistory', t('export.opt.history'))}
                  <label className="flex items-center gap-2 text-sm">
                    {t('export.opt.meetings')}
                    <select
                      data-testid="export-opt-projectMeetings"
                      className="rounded border px-1 py-0.5"
                      value={options.projectMeetings}
                      onChange={(event) => set('projectMeetings', event.target.value as ContentOptions['projectMeetings'])}
                    >
                      <option value="none">{t('export.meetings.none')}</option>
                      <option value="inline">{t('export.meetings.inline')}</option>
                      <option value="files">{t('export.meetings.files')}</option>
                    </select>
                  </label>
                </>
              )}
            </div>
            <DialogFooter>
              <Button variant="outline" disabled={busy} onClick={onClose}>
                {t('export.cancel')}
              </Button>
              <Button data-testid="export-run" disabled={busy || !canRun(format, options, target, vault)} onClick={() => void run([])}>
                {busy && <Loader2 className="mr-1 h-4 w-4 animate-spin" />}
                {t('export.run')}
              </Button>
            </DialogFooter>
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
