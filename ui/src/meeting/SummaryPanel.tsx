// The summary column: generate or stop, save and copy, the options asked before a run, the
// summary in its editor, and the working, empty and failed states.
import { Copy, Loader2, MoreHorizontal, Save, Sparkles, Square } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Menu, type MenuEntry } from '../components/ui/menu';
import { ExportDialog } from '../export/ExportDialog';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useLanguage, useT } from '../i18n';
import { readLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import type { FailureKind } from '../i18n/failure';
import { navigate } from '../lib/router';
import { useConfig } from '../config/ConfigContext';
import { modelDownloadQueue } from '../models/ModelDownloads';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import {
  isRunning,
  contextLine,
  findSectionHeading,
  tokenCount,
  type ContextInfo,
  legacyMarkdown,
  summaryFormat,
  type SummaryData,
  type SummaryStatus,
  summaryStageMessage,
} from './logic';
import { blocksToMarkdown, markdownToBlocks, type Block } from '../components/summaryMarkdown';
import { BilingualSummaryBar, hasTranslation, TranslatedSummaryView, useBilingual } from './BilingualSummary';
import { MeetingCopilotSection } from './CopilotSection';
import { NotesEnrichmentSection } from './NotesEnrichment';
import { BlockEditor } from './BlockEditor';
import { SectionsEditor } from './SectionsEditor';
import { TemplateMenu } from './TemplateMenu';
import { fromLines, toLines, type Line } from './blockEditing';
import { ModelSettingsButton } from './ModelSettingsButton';
import { SummaryLanguageButton } from './SummaryLanguageButton';
import { OnlineSummaryButton, OnlineSummaryCard, SummarySourceTabs, type OnlineSummary } from './OnlineSummary';
import type { RunOptions } from './useSummaryEngine';
import { DEFAULT_TEMPLATE, templateKey, type Template } from './useSummaryTemplates';
import { cn } from '../lib/utils';
import { useChosenFields } from '../lib/useChosen';
import { useNetMode } from '../cloud/netMode';
import type { SummarySource } from '../cloud/onlineSummary';
import { providerLabel } from '../settings/ModelForm';
import { AppEvent, Command, type SummaryProgress } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { LimitedTextarea } from '../components/LimitedText';

export { isRunning };


/** The Markdown the editor starts from, whatever the stored format. */
export function editorMarkdown(data: SummaryData | null): string {
  const format = summaryFormat(data);
  if (!data) return '';
  if (format === 'blocks') {
    try {
      return blocksToMarkdown(data.summary_json as Block[]);
    } catch {
      return typeof data.markdown === 'string' ? data.markdown : '';
    }
  }
  if (format === 'markdown') return String(data.markdown);
  if (format === 'legacy') return legacyMarkdown(data);
  return '';
}

interface EditorProps {
  data: SummaryData;
  onDirty: (dirty: boolean) => void;
  /** The shown summary holds the user's own edits, saved or not. */
  edited?: boolean;
  editorRef: React.MutableRefObject<{ save: () => SummaryData | null; markdown: () => string } | null>;
}

/** The blocks the editor opens: the stored document, else the blocks of the Markdown. */
export function editorLines(data: SummaryData | null): Line[] {
  const format = summaryFormat(data);
  if (!data) return [];
  if (format === 'blocks') return toLines(data.summary_json as Block[]);
  return toLines(markdownToBlocks(editorMarkdown(data)));
}

/** The summary in its editor: older summaries made of sections in the sections editor, the rest as blocks. */
function SummaryEditor(props: EditorProps) {
  if (summaryFormat(props.data) === 'legacy')
    return (
      <div data-testid="summary-editor-frame">
        <SectionsEditor data={props.data} onDirty={props.onDirty} editorRef={props.editorRef} />
      </div>
    );
  return <BlocksSummaryEditor {...props} />;
}

/** The summary in the block editor; edits count only from 100 ms after it was loaded. */
function BlocksSummaryEditor({ data, onDirty, editorRef }: EditorProps) {
  const initial = useMemo(() => editorLines(data), [data]);
  const [lines, setLines] = useState(initial);
  const loadedAt = useRef(Date.now());
  useEffect(() => {
    setLines(initial);
    loadedAt.current = Date.now();
    onDirty(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [initial]);
  editorRef.current = {
    save: () => {
      const blocks = fromLines(lines);
      try {
        return { summary_json: blocks, markdown: blocksToMarkdown(blocks) };
      } catch {
        return { summary_json: blocks };
      }
    },
    markdown: () => {
      try {
        return blocksToMarkdown(fromLines(lines));
      } catch {
        return typeof data.markdown === 'string' ? data.markdown : '';
      }
    },
  };
  return (
    <div data-testid="summary-editor-frame">
      <BlockEditor
        lines={lines}
        sideMenu={summaryFormat(data) === 'blocks'}
        onChange={(next) => {
          setLines(next);
          if (Date.now() - loadedAt.current >= 100) onDirty(true);
        }}
      />
    </div>
  );
}

/**
 * Scrolls the summary to the section an address names: every 200 ms, at most 25 times, until a
 * heading matches; it is then highlighted for 2 seconds.
 */
export function useSectionLink(area: React.RefObject<HTMLElement>, section: string | null, ready: boolean) {
  const done = useRef<string | null>(null);
  useEffect(() => {
    if (!section || !ready || done.current === section) return;
    done.current = section;
    let tries = 0;
    const timer = setInterval(() => {
      tries += 1;
      const headings = area.current ? [...area.current.querySelectorAll<HTMLElement>('h1,h2,h3,h4,h5,h6,[role="heading"]')] : [];
      const found = findSectionHeading(headings, section);
      if (found) {
        clearInterval(timer);
        found.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
        found.style.transition = 'background-color 0.6s';
        found.style.backgroundColor = '#fef3c7';
        found.dataset.sectionHit = 'true';
        setTimeout(() => {
          found.style.backgroundColor = '';
          delete found.dataset.sectionHit;
        }, 2000);
      } else if (tries >= 25) clearInterval(timer);
    }, 200);
    return () => clearInterval(timer);
  }, [area, section, ready]);
}

/** How a long meeting was summarised: shown in expert mode, or always when it calls for action. */
export function ContextLineView({ info, onRegenerateChunked }: { info: ContextInfo | undefined; onRegenerateChunked: () => void }) {
  const t = useT();
  const { lang } = useLanguage();
  const [open, setOpen] = useState(false);
  const line = contextLine(info);
  const expert = readLocal('tovrinax.expertMode') === '1';
  if (!line || !info || (!expert && line.level !== 'warn')) return null;
  const count = (value: unknown) => (typeof value === 'number' ? tokenCount(value, lang, (n) => t('ctx.wan', { n })) : '?');
  const values = { tokens: count(info.tokens), n: typeof info.chunks === 'number' ? info.chunks : '', ctx: count(info.context), needed: count(info.needed), kv: typeof info.kv === 'string' || typeof info.kv === 'number' ? String(info.kv) : '' };
  return (
    <div data-testid="context-line" data-level={line.level} className={`mt-3 rounded-md px-3 py-2 text-xs ${line.level === 'warn' ? 'bg-amber-50 text-amber-900' : 'bg-muted text-muted-foreground'}`}>
      <span>{t(line.key, values)}</span>
      {line.reasonKey && <span> {t(line.reasonKey, values)}</span>}
      {expert && values.kv && <span> · {t('ctx.kv', values)}</span>}
      {line.howToKey ? (
        <>
          <button type="button" className="ml-2 underline" onClick={() => setOpen((o) => !o)}>
            {t('ctx.howTo')}
          </button>
          {open && <p className="mt-1 whitespace-pre-wrap">{t(line.howToKey, values)}</p>}
        </>
      ) : (
        line.level === 'warn' && (
          <button type="button" data-testid="context-regen" className="ml-2 underline" onClick={onRegenerateChunked}>
            {t('ctx.regenChunked')}
          </button>
        )
      )}
    </div>
  );
}

/**
 * The step a summary's failure offers: another model for a text longer than the model reads, for a
 * model that wrote its instructions back instead of a summary or for one that writes no answer at all
 * (T5, an embedding model), a new download for a damaged model file of the catalogue (it is deleted
 * first, so the download starts afresh).
 */
function SummaryFailureStep({ kind }: { kind?: FailureKind | null }) {
  const t = useT();
  const { modelConfig } = useConfig();
  const otherModel = { tooLong: 'summaryFailure.largerModel', noSummary: 'summaryFailure.largerModelForSummary', notChat: 'summaryFailure.otherModel' } as const;
  if (kind === 'tooLong' || kind === 'noSummary' || kind === 'notChat')
    return (
      <button type="button" data-testid="summary-error-larger-model" className="ml-1 underline" onClick={() => navigate('/settings?tab=summaryModel')}>
        {t(otherModel[kind])}
      </button>
    );
  // A model file another program holds ("ext:") is not downloaded from here: its sentence says where to mend it.
  if (kind !== 'fileDamaged' || modelConfig.provider !== 'builtin-ai' || !modelConfig.model || modelConfig.model.startsWith('ext:'))
    return null;
  const model = modelConfig.model;
  const downloadAgain = async () => {
    try {
      await invoke(Command.builtin_ai_delete_model, { modelName: model });
      modelDownloadQueue().queue([{ kind: 'summary', id: model, sizeMb: 0, ready: false, languages: [] }]);
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  return (
    <button type="button" data-testid="summary-error-download-again" className="ml-1 underline" onClick={() => void downloadAgain()}>
      {t('summaryFailure.downloadAgain')}
    </button>
  );
}

export interface SummaryPanelProps {
  section?: string | null;
  status: SummaryStatus;
  error: string;
  /** The kind of failure `error` says: a text too long for the model, a damaged model file, … */
  errorKind?: FailureKind | null;
  data: SummaryData | null;
  version: number;
  hasRows: boolean;
  meetingId: string;
  modelReady: boolean;
  modelLoading: boolean;
  templates: Template[];
  selectedTemplate: string;
  customPrompt: string;
  saving: boolean;
  dirty: boolean;
  onDirty: (dirty: boolean) => void;
  /** The shown summary holds the user's own edits, saved or not. */
  edited?: boolean;
  editorRef: EditorProps['editorRef'];
  onGenerate: (options: RunOptions) => void;
  onRegenerate: (options: RunOptions) => void;
  onStop: () => void;
  onSave: () => void;
  onCopy: () => void;
  onChooseTemplate: (id: string, prompt: string) => void;
  /** The player's position while it plays, else null (own note lines are stamped with it). */
  playerPosition?: () => number | null;
  /** The online summary of the meeting; null without one. */
  online?: OnlineSummary | null;
  /** Where the shown summary was made. */
  source?: SummarySource | null;
  /** The provider that made it, when it was neither this computer nor the online service. */
  madeBy?: string | null;
  /** Saves unsaved edits before the other summary is shown; false when that failed. */
  beforeSwap?: () => Promise<boolean>;
  /** The other summary became the shown one. */
  onSwapped?: () => void;
  /** Minutes the built-in model is expected to take on the processor, while such a run goes on. */
  estimateMinutes?: number | null;
  /** The stage the run under way last reported. */
  progress?: SummaryProgress | null;
}

/**
 * The built-in model will be slow on this processor: how long it may take, that the user may go on
 * meanwhile, and the online summary as the faster way where it is offered.
 */
export function SlowProcessorNotice({ minutes, waiting, online, onAsk }: { minutes: number; waiting: boolean; online: OnlineSummary | null; onAsk: () => void }) {
  const t = useT();
  const networkOn = useNetMode();
  const view = online?.view;
  const offer = !!view && view.available && !view.done && (view.gate === 'ok' || view.gate === 'red');
  return (
    <div data-testid="summary-cpu-slow" className="mb-3 flex flex-col gap-1.5 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900">
      <p>{t('v189.sum.cpuSlow', { n: minutes })}</p>
      {waiting && <p className="text-xs">{t('v189.sum.cpuMeanwhile')}</p>}
      {!networkOn && <p data-testid="summary-cpu-aipc" className="text-xs">{t('v20.cpu.aiPc')}</p>}
      {/* Sending stops the run here first, so the offer stays open while it goes on. */}
      {offer && view && (
        <div>
          <OnlineSummaryButton view={view} localRunning={false} onAsk={onAsk} />
        </div>
      )}
    </div>
  );
}

/** The options asked before a run: the template and extra instructions. */
function OptionsDialog({
  open,
  again,
  templates,
  preselected,
  prompt,
  onClose,
  onConfirm,
}: {
  open: boolean;
  again: boolean;
  templates: Template[];
  preselected: string;
  prompt: string;
  onClose: () => void;
  onConfirm: (templateId: string, prompt: string) => void;
}) {
  const t = useT();
  // The template the meeting type asks for and the template list may arrive after the dialog
  // opened: they fill in what the user has not chosen or typed since, never over it (a click on
  // the template already shown, or typing, keeps that template).
  const { value: form, choose, fill, forget } = useChosenFields({ choice: preselected, extra: prompt });
  const { choice, extra } = form;
  useEffect(() => {
    if (open) forget();
  }, [open, forget]);
  useEffect(() => {
    if (open) fill({ choice: preselected, extra: prompt });
  }, [open, preselected, prompt, fill]);
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="summary-options">
        <DialogHeader>
          <DialogTitle>{t(again ? 'v19.sumopt.titleAgain' : 'v19.sumopt.titleNew')}</DialogTitle>
          <DialogDescription className="sr-only">{t('v19.sumopt.template')}</DialogDescription>
        </DialogHeader>
        {templates.length > 0 && (
          <fieldset className="flex max-h-56 flex-col gap-1 overflow-y-auto">
            <legend className="mb-1 text-sm font-medium">{t('v19.sumopt.template')}</legend>
            {templates.map((template) => (
              <label key={template.id} className="flex cursor-pointer items-start gap-2 rounded-md p-1.5 hover:bg-accent">
                <input
                  type="radio"
                  name="summary-template"
                  checked={choice === template.id}
                  onClick={() => choose({ choice: template.id })}
                  onChange={() => choose({ choice: template.id })}
                  className="mt-1"
                />
                <span>
                  <span className="block text-sm">{template.name}</span>
                  {template.description && <span className="block text-xs text-muted-foreground">{template.description}</span>}
                </span>
              </label>
            ))}
          </fieldset>
        )}
        <label className="flex flex-col gap-1 text-sm">
          {t('v19.sumopt.extra')}
          <LimitedTextarea
            data-testid="summary-options-extra"
            value={extra}
            limit={2000}
            rows={3}
            placeholder={t('v19.sumopt.extraHint')}
            onText={(text) => {
              // Typing here means the template shown is the one meant too.
              choose({ choice, extra: text });
            }}
            className="rounded-md border p-2 text-sm"
          />
        </label>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('v19.sumopt.cancel')}
          </Button>
          <Button data-testid="summary-options-start" onClick={() => onConfirm(choice, extra.trim())}>
            {t(again ? 'v19.sumopt.again' : 'v19.sumopt.start')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** Copies the meeting's action items; a blank list says so and leaves the clipboard alone. */
export async function copyActionItems(meetingId: string, t: (key: string, values?: Record<string, unknown>) => string) {
  try {
    const text = await invoke(Command.export_todos_text, { meetingId });
    if (!text || !text.trim()) {
      toast.info(t('export.noTodos'));
      return;
    }
    await navigator.clipboard.writeText(text);
    toast.success(t('export.todosCopied', { count: text.split('\n').filter((line) => line.trim()).length }));
  } catch (error) {
    toast.error(errorText(error));
  }
}

/**
 * The meeting's title source, for the title item: "manual" and "calendar" titles are only offered
 * a suggestion, any other is made again at once. A new title (automatic, or typed in any window)
 * has the source it was stored with, which is read again.
 */
function useTitleSource(meetingId: string, enabled: boolean) {
  const [source, setSource] = useState<string | null>(null);
  const [renamed, setRenamed] = useState(0);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    invoke(Command.auto_title_state, { meetingId }).then(
      (state) => live && setSource(typeof state?.source === 'string' ? state.source : null),
      () => live && setSource(null),
    );
    return () => {
      live = false;
    };
  }, [meetingId, enabled, renamed]);
  useBridgeEvent(AppEvent.meeting_title_updated, (payload) => payload?.meetingId === meetingId && setRenamed((n) => n + 1));
  return { source, setSource };
}

/** "More": the export dialog and, with a summary, copying the action items and the title item. */
export function MoreMenu({ meetingId, hasSummary }: { meetingId: string; hasSummary: boolean }) {
  const t = useT();
  const [exporting, setExporting] = useState(false);
  const [titling, setTitling] = useState(false);
  const title = useTitleSource(meetingId, hasSummary);
  const suggestOnly = title.source === 'manual' || title.source === 'calendar';
  const makeTitle = async () => {
    setTitling(true);
    try {
      if (suggestOnly) {
        const proposed = await invoke(Command.auto_title_suggest, { meetingId });
        if (!proposed) {
          toast.info(t('autoTitle.none'));
          return;
        }
        toast.info(t('autoTitle.suggestion', { title: proposed }), {
          duration: 15_000,
          action: {
            label: t('autoTitle.use'),
            onClick: () => {
              invoke(Command.auto_title_apply, { meetingId, title: proposed }).catch((error: unknown) => toast.error(errorText(error)));
            },
          },
        });
      } else {
        const made = await invoke(Command.auto_title_regenerate, { meetingId });
        if (made) toast.success(t('autoTitle.updated', { title: made }));
      }
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setTitling(false);
    }
  };
  const entries: MenuEntry[] = [{ label: t('export.button'), hint: t('export.title'), onSelect: () => setExporting(true) }];
  if (hasSummary) entries.push({ label: t('export.copyTodos'), hint: t('export.copyTodosHint'), onSelect: () => void copyActionItems(meetingId, t) });
  if (hasSummary && title.source)
    entries.push({
      label: t(suggestOnly ? 'autoTitle.suggest' : 'autoTitle.regenerate'),
      hint: t(suggestOnly ? 'autoTitle.suggestHint' : 'autoTitle.regenerateHint'),
      testId: 'summary-more-title',
      disabled: titling,
      onSelect: () => void makeTitle(),
    });
  return (
    <>
      <ExportDialog target={{ kind: 'meetings', meetingIds: [meetingId] }} open={exporting} onClose={() => setExporting(false)} />
      {/* It opens towards the page's middle: the button may wrap to the row's start in a narrow column. */}
      <Menu
        align="start"
        label={t('summaryPanel.more')}
        trigger={
          <span data-testid="summary-more" title={t('summaryPanel.more')} className="flex h-8 items-center rounded-md border px-2 hover:bg-accent">
            {titling ? <Loader2 className="h-4 w-4 animate-spin" /> : <MoreHorizontal className="h-4 w-4" />}
          </span>
        }
        entries={entries}
      />
    </>
  );
}

export function SummaryPanel(props: SummaryPanelProps) {
  const t = useT();
  const { status, data } = props;
  const running = isRunning(status);
  const [asking, setAsking] = useState<false | 'generate' | 'regenerate' | 'chunked' | 'cloud'>(false);
  useWindowEvent<{ meetingId?: string }>(WindowEvent.regenerateSummary, (detail) => {
    if (detail?.meetingId === props.meetingId && props.hasRows) setAsking('regenerate');
  });
  const online = props.online ?? null;
  const sending = online?.view.sending === true;
  const askOnline = () => setAsking('cloud');
  // While an online summary is made, the summary it will replace can be read but not edited.
  const resultFrame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    resultFrame.current?.toggleAttribute('inert', sending);
  });
  const [statusShown, setStatusShown] = useState(true);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [replacing, setReplacing] = useState<(() => void) | null>(null);
  const [liveNotes, setLiveNotes] = useState(false);
  const [scratchAsked, setScratchAsked] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  useSectionLink(area, props.section ?? null, !!data);
  // A new, regenerated or saved summary may have made the translation stale.
  const bilingual = useBilingual(props.meetingId, data);
  const [translationSelected, setTranslationSelected] = useState(false);
  const [sideBySide, setSideBySide] = useState(false);
  const translationShown = translationSelected && hasTranslation(bilingual.view);
  useEffect(() => setTranslationSelected(false), [props.meetingId]);

  // A "completed" line goes 3 seconds after completion.
  useEffect(() => {
    setStatusShown(true);
    if (status !== 'completed') return;
    const timer = setTimeout(() => setStatusShown(false), 3000);
    return () => clearTimeout(timer);
  }, [status]);

  // A meeting without a summary yet starts from the template its meeting type asks for.
  const [typeTemplate, setTypeTemplate] = useState<string | null>(null);
  useEffect(() => {
    setTypeTemplate(null);
    if (!asking || data || readLocal(templateKey(props.meetingId))) return;
    let live = true;
    invoke(Command.classify_meeting_template, { meetingId: props.meetingId }).then(
      (id) => live && setTypeTemplate(typeof id === 'string' && id ? id : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [asking, data, props.meetingId]);
  const preselected = () => {
    const ids = props.templates.map((template) => template.id);
    const stored = readLocal(templateKey(props.meetingId));
    for (const candidate of [stored, data ? null : typeTemplate, props.selectedTemplate, ids[0], DEFAULT_TEMPLATE]) if (candidate && ids.includes(candidate)) return candidate;
    return DEFAULT_TEMPLATE;
  };

  const statusKey: Record<string, string> = {
    processing: 'v186.summaryStatus.processing',
    summarizing: 'v186.summaryStatus.summarizing',
    regenerating: 'v186.summaryStatus.regenerating',
    completed: 'v186.summaryStatus.completed',
    error: 'v186.summaryStatus.error',
  };

  // A run that failed and left no summary is one state: it says that and why, and offers to try again.
  const failed = !data && !running && !!props.error;
  // A run under way says the stage it reported; before its first report, what the status says. An
  // earlier summary shown beside why the new one was not made is no completed summary.
  const stage = running ? summaryStageMessage(props.progress) : null;
  const keptAfterFailure = status === 'completed' && !!props.error;
  const statusText = stage ? t(stage.key, stage.values) : statusKey[status] && !keptAfterFailure ? t(statusKey[status]) : '';

  const generateButton = props.hasRows && (
    <>
      {running ? (
        <Button size="sm" variant="outline" data-testid="summary-stop" title={t('up.SummaryGeneratorButtonGroup.x3')} onClick={props.onStop}>
          <Square className="h-3.5 w-3.5" />
          {t('up.SummaryGeneratorButtonGroup.x4')}
        </Button>
      ) : (
        <Button
          size="sm"
          data-testid="summary-generate"
          disabled={props.modelLoading || sending}
          title={t(props.modelLoading ? 'summaryUi.loadingModel' : data ? 'summaryUi.regenerateHint' : 'summaryUi.generateHint')}
          onClick={() => setAsking('generate')}
        >
          <Sparkles className="h-3.5 w-3.5" />
          {t(props.modelLoading ? 'up.SummaryGeneratorButtonGroup.x5' : data ? 'summaryUi.regenerate' : failed ? 'summaryUi.retry' : 'summaryUi.generate')}
        </Button>
      )}
    </>
  );

  return (
    <div data-testid="summary-panel" data-status={status} className="flex h-full min-h-0 flex-col gap-3">
      <SummarySourceTabs
        meetingId={props.meetingId}
        data={data}
        beforeSwap={props.beforeSwap ?? (async () => true)}
        onSwapped={props.onSwapped ?? (() => {})}
      />
      {(props.hasRows || data) && (
        <div className="flex flex-wrap items-center gap-2">
          {generateButton}
          {props.hasRows && online && <OnlineSummaryButton view={online.view} localRunning={running} onAsk={askOnline} />}
          <SummaryLanguageButton meetingId={props.meetingId} />
          <ModelSettingsButton open={settingsOpen} onOpenChange={setSettingsOpen} />
          <TemplateMenu
            templates={props.templates}
            selected={props.selectedTemplate}
            onSelect={(id, name) => {
              props.onChooseTemplate(id, props.customPrompt);
              toast.success(t('up.useTemplates.x1'), { description: t('up.useTemplates.x2', { v1: name }) });
            }}
          />
          {data && !running && (
            <>
              <Button
                size="sm"
                variant={props.dirty ? 'default' : 'outline'}
                data-testid="summary-save"
                data-dirty={props.dirty ? 'true' : 'false'}
                title={t(props.saving ? 'summaryUi.saving' : 'summaryUi.saveChanges')}
                disabled={props.saving}
                onClick={props.onSave}
              >
                <Save className="h-3.5 w-3.5" />
                {t(props.saving ? 'up.SummaryUpdaterButtonGroup.x3' : 'up.SummaryUpdaterButtonGroup.x4')}
              </Button>
              <Button size="sm" variant="outline" data-testid="summary-copy" title={t('up.SummaryUpdaterButtonGroup.x1')} onClick={props.onCopy}>
                <Copy className="h-3.5 w-3.5" />
                {t('up.SummaryUpdaterButtonGroup.x2')}
              </Button>
            </>
          )}
          <MoreMenu meetingId={props.meetingId} hasSummary={!!data} />
        </div>
      )}
      {data && !running && liveNotes && (
        <div data-testid="summary-from-live-notes" className="flex flex-wrap items-center gap-2 rounded-lg bg-muted px-3 py-2 text-xs text-muted-foreground">
          <span className="flex-1">{t('summaryPanel.fromLiveNotes')}</span>
          <Button size="sm" variant="outline" data-testid="summary-from-scratch" onClick={() => setScratchAsked(true)}>
            {t('summaryPanel.fromScratch')}
          </Button>
        </div>
      )}
      <div ref={area} className="min-h-0 flex-1 overflow-y-auto">
        <MeetingCopilotSection
          meetingId={props.meetingId}
          playerPosition={props.playerPosition ?? (() => null)}
          onResummarize={() => setAsking('generate')}
          onLiveNotes={setLiveNotes}
        />
        {running && (
          <div data-testid="summary-running" className="mb-3 flex items-center gap-2 rounded-lg bg-navy-soft px-3 py-2 text-sm text-navy">
            <Loader2 className="h-4 w-4 animate-spin" />
            {t('up.SummaryPanel.x3')}
          </div>
        )}
        {running && props.estimateMinutes != null && <SlowProcessorNotice minutes={props.estimateMinutes} waiting online={online} onAsk={askOnline} />}
        {data && <BilingualSummaryBar bilingual={bilingual} selected={translationShown} onSelect={setTranslationSelected} sideBySide={sideBySide} onSideBySide={setSideBySide} />}
        {data && online && <OnlineSummaryCard online={online} localRunning={running} onAsk={askOnline} />}
        {data && translationShown && <TranslatedSummaryView meetingId={props.meetingId} bilingual={bilingual} sideBySide={sideBySide} />}
        {data ? (
          // The editor stays mounted under the translation so unsaved edits survive a look at it.
          <div
            data-testid="summary-result"
            data-source={props.source ?? 'device'}
            ref={resultFrame}
            aria-busy={sending}
            className={translationShown ? 'hidden' : cn('rounded-xl border bg-white p-4', props.source === 'cloud' && 'border-online-line', sending && 'pointer-events-none opacity-50')}
          >
            {props.source === 'cloud' ? (
              <h3 className="mb-2 text-sm font-semibold text-online-ink">{t('v1810.sum.cloudResult')}</h3>
            ) : props.source === 'provider' ? (
              props.madeBy && (
                <p data-testid="summary-made-by" className="mb-2 text-xs text-muted-foreground">
                  {t('summaryPanel.madeBy', { provider: providerLabel(t, props.madeBy) })}
                </p>
              )
            ) : (
              // A summary that does not say where it was made claims nothing.
              props.source === 'device' && <p data-testid="summary-made-by" className="mb-2 text-xs text-muted-foreground">{t('v1810.sum.localLabel')}</p>
            )}
            <SummaryEditor key={`${props.meetingId}:${props.version}`} data={data} onDirty={props.onDirty} editorRef={props.editorRef} />
            {!running && <ContextLineView info={data.context_info as ContextInfo | undefined} onRegenerateChunked={() => setAsking('chunked')} />}
            {/* Beside a summary, a failure also says why the summary shown is the earlier one. */}
            {(status === 'error' || status === 'completed') && props.error && (
              <p data-testid="summary-error" className="mt-3 text-sm text-brand-text">
                {props.error}
                <SummaryFailureStep kind={props.errorKind} />
              </p>
            )}
          </div>
        ) : (
          !running && (
            <div
              data-testid="summary-empty"
              data-failed={failed ? 'true' : 'false'}
              className="flex flex-col items-center gap-2 rounded-xl border border-dashed bg-white px-6 py-10 text-center"
            >
              <p data-testid="summary-empty-title" className="font-medium">
                {t(failed ? 'v187.sum.failed' : 'up.EmptyStateSummary.x2')}
              </p>
              {!failed && <p className="text-sm text-muted-foreground">{t('up.EmptyStateSummary.x1')}</p>}
              {props.error && props.error !== t('v187.sum.failed') && (
                <p data-testid="summary-error" className="max-w-md text-sm text-brand-text">
                  {props.error}
                  <SummaryFailureStep kind={props.errorKind} />
                </p>
              )}
              {props.hasRows && (
                <span title={props.modelReady ? undefined : t('up.EmptyStateSummary.x3')}>
                  <Button
                    data-testid="summary-empty-generate"
                    disabled={!props.modelReady || sending}
                    className="mt-2"
                    onClick={() => setAsking('generate')}
                  >
                    {t(props.error ? 'summaryUi.retry' : 'summaryUi.generate')}
                  </Button>
                </span>
              )}
              {!props.modelReady && <p className="text-xs text-muted-foreground">{t('up.EmptyStateSummary.x3')}</p>}
              {online && (
                <div className="mt-2 w-full max-w-md text-left">
                  <OnlineSummaryCard online={online} localRunning={running} onAsk={askOnline} button={false} />
                </div>
              )}
            </div>
          )
        )}
        <NotesEnrichmentSection meetingId={props.meetingId} summaryReady={!!data && !running} />
        {status !== 'idle' && !failed && statusShown && statusText && (
          <p data-testid="summary-status" data-stage={stage ? (props.progress?.stage ?? '') : ''} className="mt-2 text-xs text-muted-foreground">
            {statusText}
          </p>
        )}
      </div>
      <OptionsDialog
        open={!!asking}
        again={!!data}
        templates={props.templates}
        preselected={asking ? preselected() : DEFAULT_TEMPLATE}
        prompt={props.customPrompt}
        onClose={() => setAsking(false)}
        onConfirm={(templateId, prompt) => {
          const chunked = asking === 'chunked';
          const cloud = asking === 'cloud';
          setAsking(false);
          props.onChooseTemplate(templateId, prompt);
          // The online summary saves the user's edits first; the summary it replaces stays reachable.
          if (cloud) {
            online?.send(templateId, prompt);
            return;
          }
          const regenerate = asking === 'regenerate' && !!data;
          const run = () => {
            if (chunked) props.onRegenerate({ templateId, customPrompt: prompt, templateChosen: true, forceChunked: true });
            else if (regenerate) props.onRegenerate({ templateId, customPrompt: prompt, templateChosen: true });
            else props.onGenerate({ templateId, customPrompt: prompt, templateChosen: true });
          };
          // A new summary replaces the user's edits: ask first.
          if (data && props.edited) setReplacing(() => run);
          else run();
        }}
      />
      <Dialog open={scratchAsked} onOpenChange={(open) => !open && setScratchAsked(false)}>
        <DialogContent data-testid="summary-from-scratch-confirm">
          <DialogHeader>
            <DialogTitle>{t('summaryPanel.fromScratch')}</DialogTitle>
            <DialogDescription>{t('summaryPanel.fromScratchConfirm')}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setScratchAsked(false)}>
              {t('common.cancel')}
            </Button>
            <Button
              data-testid="summary-from-scratch-yes"
              onClick={() => {
                setScratchAsked(false);
                props.onRegenerate({ fromScratch: true, customPrompt: props.customPrompt, templateId: props.selectedTemplate });
              }}
            >
              {t('summaryPanel.fromScratch')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <Dialog open={replacing !== null} onOpenChange={(open) => !open && setReplacing(null)}>
        <DialogContent data-testid="summary-replace-edited">
          <DialogHeader>
            <DialogTitle>{t('shell.regenerateEdited')}</DialogTitle>
            <DialogDescription className="sr-only">{t('shell.regenerateEdited')}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setReplacing(null)}>
              {t('common.cancel')}
            </Button>
            <Button
              data-testid="summary-replace-edited-yes"
              onClick={() => {
                const run = replacing;
                setReplacing(null);
                run?.();
              }}
            >
              {t('shell.regenerateAnyway')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
