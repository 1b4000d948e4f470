// The live view's panels that show other subsystems' work: the live-translation banner with the
// translation model download and target language, and the live assistant at the right edge.
import { ChevronLeft, ChevronRight, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { invoke } from '../bridge';
import { changeCopilotSettings, changeTranslatorSettings } from '../bridge/stored';
import { Button } from '../components/ui/button';
import { targetChoices, targetName } from '../config/liveTranslation';
import { LiveUsagePanel } from '../usage/UsagePanels';
import { joinList, useLanguage } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { useChosen } from '../lib/useChosen';
import { useRecordingState } from '../recording/RecordingState';
import { NoteLinesEditor, useDelayedSave, type NoteLine } from '../copilot/NoteLines';
import { isOnlineProvider, onlineProvider } from '../copilot/providers';
import { useConfig } from '../config/ConfigContext';
import { COPILOT_DEFAULTS, type CopilotSettings } from '../copilot/settings';
import { KIND_LABELS, NotesView, QuestionsView, SuggestionsView, type QaEntry, type SuggestionKind } from '../copilot/views';
import { COPILOT_DEFAULT_WIDTH, COPILOT_OPEN_KEY, COPILOT_WIDTH_KEY, clampPanelWidth } from './logic';
import { liveProviderInForce, liveTranslationBanner } from './panels';
import { canRetryDownload, downloadFailureOf, downloadFailureSentence } from '../models/downloadFailure';
import { failureText } from '../i18n/failure';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type CaptionLine, type CaptionStatus, type CopilotSnapshot, type QuickCheckVerdict, type TranslatorRoute } from '../bridge/names';
import { TRANSLATION_MODEL_ID } from '../models/modelNames';

const keepTranslation = (c: CaptionLine) =>
  Array.isArray(c.ids) && c.ids.length > 0 && (c.status === 'done' || c.status === 'streaming') && typeof c.translation === 'string' && c.translation !== '';

/** Translations of live lines by the first sequence id of their caption line. */
export function useLineTranslations(): Map<number, string> {
  const [map, setMap] = useState<Map<number, string>>(new Map());
  useEffect(() => {
    let live = true;
    invoke(Command.translator_recent_lines)
      .then((recent) => {
        if (!live || !Array.isArray(recent)) return;
        setMap((current) => {
          const next = new Map(current);
          for (const c of recent) if (keepTranslation(c) && !next.has(c.ids![0])) next.set(c.ids![0], c.translation!);
          return next;
        });
      })
      .catch((e) => console.warn('Could not read the recent translations', e));
    return () => {
      live = false;
    };
  }, []);
  useBridgeEvent(AppEvent.caption_update, (c) => {
    if (keepTranslation(c)) setMap((current) => new Map(current).set(c.ids![0], c.translation!));
  });
  useBridgeEvent(AppEvent.caption_reset, () => setMap(new Map()));
  return map;
}

export function LiveTranslationBanner() {
  const { t, lang } = useLanguage();
  const { modelConfig } = useConfig();
  const [enabled, setEnabled] = useState(false);
  const [provider, setProvider] = useState('');
  const [status, setStatus] = useState<CaptionStatus | null>(null);
  const [route, setRoute] = useState<TranslatorRoute | null>(null);
  const [loadPaused, setLoadPaused] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);

  const readRoute = useCallback(() => {
    invoke(Command.translator_route)
      .then(setRoute)
      .catch((e) => console.warn('Could not read the translation route', e));
  }, []);
  useEffect(() => {
    invoke(Command.translator_get_settings)
      .then((s) => {
        setEnabled(s?.enabled === true);
        setProvider(s?.provider ?? '');
      })
      .catch((e) => console.warn('Could not read the translator settings', e));
    invoke(Command.translator_last_status)
      .then(setStatus)
      .catch((e) => console.warn('Could not read the translator status', e));
    readRoute();
  }, [readRoute]);
  useBridgeEvent(AppEvent.caption_status, (s) => {
    setStatus(s);
    readRoute();
  });
  useBridgeEvent(AppEvent.translator_settings_changed, (s) => {
    setEnabled(s?.enabled === true);
    setProvider(s?.provider ?? '');
    readRoute();
  });
  useBridgeEvent(AppEvent.caption_reset, () => setStatus(null));
  useBridgeEvent(AppEvent.load_guard, (p) => {
    if ((p?.level ?? 0) >= 2) setLoadPaused(true);
  });
  useBridgeEvent(AppEvent.recording_started, () => setLoadPaused(false));
  useBridgeEvent(AppEvent.recording_stopped, () => setLoadPaused(false));

  const useSummaryRoute = () => changeTranslatorSettings((settings) => ({ ...settings, provider: 'summary', model: '' }));

  const download = async () => {
    setProgress(0);
    const timer = setInterval(() => {
      invoke(Command.builtin_ai_get_model_info, { modelName: TRANSLATION_MODEL_ID })
        .then((info) => info?.status?.type === 'downloading' && setProgress(Math.floor(info.status.progress ?? 0)))
        .catch(logFailure(Command.builtin_ai_get_model_info));
    }, 1000);
    try {
      await invoke(Command.builtin_ai_download_model, { modelName: TRANSLATION_MODEL_ID });
      await useSummaryRoute();
      toast.success(t('hymt.ready'));
    } catch (error) {
      const failure = downloadFailureOf(error);
      toast.error(t('v186.dl.otherTitle'), {
        description: downloadFailureSentence(t, failure),
        duration: 20_000,
        action: canRetryDownload(failure) ? { label: t('v186.dl.retry'), onClick: () => void download() } : undefined,
      });
    } finally {
      clearInterval(timer);
      setProgress(null);
    }
  };

  const online = isOnlineProvider(liveProviderInForce(provider, modelConfig.provider));
  const banner = liveTranslationBanner({ enabled, route, status, loadPaused, online });
  if (!banner) return null;
  return (
    <div data-testid="live-translation-banner" className="mb-3 rounded-lg border border-amber-200 bg-amber-50 px-4 py-2 text-sm">
      <p className="font-semibold">{t(banner.title)}</p>
      {banner.body && <p>{t(banner.body)}</p>}
      {banner.action === 'download' && (
        <Button size="sm" variant="outline" disabled={progress !== null} onClick={() => void download()}>
          {progress !== null ? formatPercentOf100(progress, lang) : t('v187.lt.download')}
        </Button>
      )}
      {banner.action === 'useBuiltin' && (
        <Button size="sm" variant="outline" onClick={() => void useSummaryRoute().catch((e) => toast.error(errorText(e)))}>
          {t('v187.lt.useBuiltin')}
        </Button>
      )}
      {banner.message && (
        <details className="text-xs">
          <summary>{t('v187.details')}</summary>
          {failureText(banner.message)}
        </details>
      )}
    </div>
  );
}

export function TargetLanguageChoice() {
  const { t } = useLanguage();
  // A language chosen before the stored one is read stays chosen.
  const { value: target, choose: show, fill, set: setTarget } = useChosen('auto');
  useEffect(() => {
    let live = true;
    invoke(Command.translator_get_settings)
      .then((s) => live && s?.target && fill(s.target))
      .catch(logFailure(Command.translator_get_settings));
    return () => {
      live = false;
    };
  }, [fill]);
  const choose = async (value: string) => {
    const before = target;
    show(value);
    try {
      const stored = await changeTranslatorSettings((settings) => ({ ...settings, target: value }));
      setTarget(stored.target || value);
    } catch (error) {
      setTarget(before);
      toast.error(t('ltUi.s2'), { description: errorText(error) });
    }
  };
  return (
    <select title={t('ltUi.s10')} value={target} onChange={(e) => void choose(e.target.value)} className="h-8 rounded-md border px-2 text-sm">
      <option value="auto">{t('ltUi.x1')}</option>
      {targetChoices(navigator.language ?? '', target, false).codes.map((code) => (
        <option key={code} value={code}>
          {targetName(code)}
        </option>
      ))}
    </select>
  );
}

// ---- the live assistant -------------------------------------------------------------------------

// Empty until the back end's first answer.
type CopilotState = Partial<CopilotSnapshot>;

type Tab = 'notes' | 'suggestions' | 'questions' | 'mine';

const STATUS_DOTS: Record<string, string> = {
  off: 'bg-gray-400',
  idle: 'bg-green-500',
  working: 'bg-blue-500 animate-pulse',
  waiting: 'bg-amber-500',
  lagging: 'bg-amber-500',
  error: 'bg-red-500',
  cooldown: 'bg-red-300',
  onlinePaused: 'bg-red-500',
};

function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

export function LiveAssistantPanel() {
  const { t, lang } = useLanguage();
  const { isRecording } = useRecordingState();
  const [open, setOpen] = useState(() => readLocal(COPILOT_OPEN_KEY) !== '0');
  const windowWidth = useWindowWidth();
  const [stored, setStored] = useState(() => Number(readLocal(COPILOT_WIDTH_KEY)) || COPILOT_DEFAULT_WIDTH);
  const width = clampPanelWidth(stored, windowWidth);
  const [settings, setSettings] = useState<CopilotSettings>(COPILOT_DEFAULTS);
  const [state, setState] = useState<CopilotState>({});
  const on = settings.enabled || state.sessionOn === true;
  const [tab, setTab] = useState<Tab | null>(null);
  const shownTab: Tab = tab ?? (on ? 'notes' : 'mine');
  const [kind, setKind] = useState<SuggestionKind | null>(null);
  const [seen, setSeen] = useState<Set<string>>(() => new Set());

  useEffect(() => {
    invoke(Command.copilot_get_settings)
      .then((s) => setSettings({ ...COPILOT_DEFAULTS, ...(s ?? {}) }))
      .catch((e) => console.warn('Could not read the live assistant settings', e));
  }, []);
  // Read again after a change of language: a failed question's reason comes worded in the new one.
  useEffect(() => {
    let live = true;
    // Only the answer for the language shown now: one for a language left a moment ago is older.
    invoke(Command.copilot_get_state)
      .then((s) => live && setState(s ?? {}))
      .catch((e) => console.warn('Could not read the live assistant state', e));
    return () => {
      live = false;
    };
  }, [lang]);
  useBridgeEvent(AppEvent.copilot_settings_changed, (s) => setSettings({ ...COPILOT_DEFAULTS, ...(s ?? {}) }));
  useBridgeEvent(AppEvent.copilot_update, (s) => setState(s ?? {}));
  useBridgeEvent(AppEvent.copilot_status, (status) => setState((s) => ({ ...s, status })));

  const projectId = state.data?.projectId ?? null;
  // The project list with the session's project at the time it was read: a project chosen in
  // another window after the list was read is looked for in a new list before it is called deleted.
  const [listing, setListing] = useState<{ projects: { id: string; name: string }[]; readFor: string | null } | null>(null);
  const chosenNow = useRef(projectId);
  chosenNow.current = projectId;
  const readProjects = useCallback(() => {
    const readFor = chosenNow.current;
    invoke(Command.project_list)
      .then((list) => setListing({ projects: Array.isArray(list) ? list : [], readFor }))
      .catch((e) => console.warn('Could not read the projects', e));
  }, []);
  useEffect(readProjects, [readProjects]);
  const projects = listing?.projects ?? [];
  const chosenListed = !projectId || projects.some((p) => p.id === projectId);
  useEffect(() => {
    if (!chosenListed && listing && listing.readFor !== projectId) readProjects();
  }, [chosenListed, listing, projectId, readProjects]);
  // A chosen project missing from the list is named, never shown as its id.
  const unlistedName = listing && listing.readFor === projectId ? t('copilotPanel.projectDeleted') : t('copilotPanel.projectUnknown');
  const chooseProject = (id: string) =>
    invoke(Command.copilot_set_project, { projectId: id || null }).catch((error) => toast.error(errorText(error)));
  const switchToLocal = () =>
    changeCopilotSettings((stored) => ({ ...COPILOT_DEFAULTS, ...stored, provider: 'summary' }))
      .then((answer) => setSettings({ ...COPILOT_DEFAULTS, ...answer }))
      .catch((error) => toast.error(errorText(error)));
  const online = onlineProvider(settings.provider);

  const suggestions = state.data?.suggestions ?? [];
  const unseen = suggestions.filter((s) => !s.dismissed && !seen.has(s.id)).length;
  useEffect(() => {
    if (open && shownTab === 'suggestions' && unseen > 0) setSeen(new Set(suggestions.map((s) => s.id)));
  }, [open, shownTab, unseen, suggestions]);

  const toggle = (next: boolean) => {
    setOpen(next);
    writeLocal(COPILOT_OPEN_KEY, next ? '1' : '0');
  };

  const drag = useRef<{ x: number; width: number } | null>(null);
  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    drag.current = { x: event.clientX, width };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current) setStored(clampPanelWidth(drag.current.width + drag.current.x - event.clientX, window.innerWidth));
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    writeLocal(COPILOT_WIDTH_KEY, String(width));
  };

  const act = (id: string, action: string) =>
    invoke(Command.copilot_suggestion_action, { id, action })
      .then((next) => next && setState(next))
      .catch((error) => toast.error(errorText(error)));

  if (!open) {
    return (
      <button type="button" data-testid="copilot-collapsed" onClick={() => toggle(true)} className="flex w-10 flex-col items-center gap-2 border-l bg-white py-4 text-xs [writing-mode:vertical-rl]">
        <ChevronLeft className="h-4 w-4" />
        {t('copilotPanel.s6')}
        {unseen > 0 && <span className="rounded-full bg-navy px-1 text-white [writing-mode:horizontal-tb]">{unseen}</span>}
      </button>
    );
  }

  const status = state.status;
  const statusState = on ? status?.state ?? 'idle' : 'off';
  const statusLine = !on
    ? t('copilotPanel.s7')
    : statusState === 'working'
      ? t('copilotPanel.s1', { v1: joinList(status?.running ?? [], lang) })
      : statusState === 'idle'
        ? isRecording ? t('copilotPanel.s2') : t('copilotPanel.s3')
        : failureText(status?.message ?? '');
  return (
    <aside data-testid="copilot-panel" className="relative flex h-full shrink-0 flex-col border-l bg-white" style={{ width }}>
      <div
        role="separator"
        aria-orientation="vertical"
        className="absolute left-0 top-0 h-full w-1.5 cursor-col-resize"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onDoubleClick={() => {
          const back = clampPanelWidth(COPILOT_DEFAULT_WIDTH, window.innerWidth);
          setStored(back);
          writeLocal(COPILOT_WIDTH_KEY, String(back));
        }}
      />
      <div className="flex items-center gap-2 border-b px-4 py-3">
        <h2 className="font-semibold">{t('copilotPanel.s6')}</h2>
        {online && (
          <span data-testid="copilot-online-badge" title={t('lcOnline.badgeHint')} className="rounded-full bg-navy-soft px-2 text-xs text-navy">
            ☁️ {t('lcOnline.badge', { name: online.name })}
          </span>
        )}
        <button type="button" className="ml-auto" onClick={() => toggle(false)} aria-label={t('copilotPanel.s6')}>
          <ChevronRight className="h-4 w-4" />
        </button>
      </div>
      <p data-testid="copilot-status" data-state={statusState} className="flex items-center gap-2 px-4 py-1 text-xs text-muted-foreground">
        <span className={cn('h-2 w-2 rounded-full', STATUS_DOTS[statusState] ?? 'bg-gray-300')} />
        <span className="flex-1">{statusLine}</span>
        {on && (status?.pending ?? 0) > 0 && <span>{status?.pending}</span>}
      </p>
      {statusState === 'onlinePaused' && (
        <div data-testid="copilot-online-paused" className="mx-4 mb-1 flex items-center gap-2 rounded-md bg-red-50 px-2 py-1 text-xs text-red-800">
          <span className="flex-1">{t('lcOnline.paused')}</span>
          <Button size="sm" variant="outline" onClick={() => void switchToLocal()}>
            {t('lcOnline.useLocal')}
          </Button>
        </div>
      )}
      <div className="flex gap-1 border-b px-2 text-xs">
        {(['notes', 'suggestions', 'questions', 'mine'] as Tab[]).map((name, i) => (
          <button
            key={name}
            type="button"
            data-testid={`copilot-tab-${name}`}
            onClick={() => setTab(name)}
            className={cn('px-2 py-2', shownTab === name && 'border-b-2 border-navy font-semibold')}
          >
            {t(`copilot.x${i + 1}`)}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-4 text-sm">
        {shownTab === 'mine' ? (
          <MyNotes />
        ) : !on ? (
          <EnableCard />
        ) : shownTab === 'notes' ? (
          <div className="space-y-2">
            <div className="flex items-center gap-2 text-xs text-muted-foreground">
              {t('copilot.x5', { n: Math.round((settings.notesIntervalSec / 60) * 10) / 10 })}
              <button type="button" title={t('copilotPanel.s10')} onClick={() => invoke(Command.copilot_refresh_notes).catch((e) => console.warn(e))}>
                <RefreshCw className="inline h-3.5 w-3.5" /> {t('copilot.x6')}
              </button>
            </div>
            <NotesView notes={state.data?.notes} empty={isRecording ? t('copilotPanel.s11') : t('copilotPanel.s12')} />
          </div>
        ) : shownTab === 'suggestions' ? (
          <div className="space-y-2">
            <div className="flex flex-wrap gap-1 text-xs">
              {([null, 'followUp', 'risk', 'lookup', 'action'] as (SuggestionKind | null)[]).map((k) => (
                <button
                  key={k ?? 'all'}
                  type="button"
                  onClick={() => setKind(k)}
                  className={cn('rounded-full border px-2 py-0.5', kind === k && 'border-navy bg-navy-soft')}
                >
                  {k ? t(KIND_LABELS[k]) : t('copilot.x7')}
                </button>
              ))}
            </div>
            <label className="flex items-center gap-2 text-xs" title={t('copilotPanel.s15')}>
              {t('copilotPanel.s14')}
              <select
                data-testid="copilot-project"
                value={projectId ?? ''}
                onChange={(e) => void chooseProject(e.target.value)}
                className="h-7 min-w-0 flex-1 rounded-md border px-1"
              >
                <option value="">{t('copilotPanel.s16')}</option>
                {!chosenListed && <option value={projectId ?? ''}>{unlistedName}</option>}
                {projects.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </label>
            {!projectId && <p className="text-xs text-muted-foreground">{t('copilot.pastNeedsProject')}</p>}
            <SuggestionsView
              suggestions={suggestions}
              kinds={kind ? [kind] : undefined}
              onAction={(id, action) => void act(id, action)}
              empty={isRecording ? t('copilotPanel.s17') : t('copilotPanel.s18')}
            />
          </div>
        ) : (
          <Questions entries={state.data?.qa ?? []} includePastSetting={settings.qaIncludePast} hasProject={!!projectId} />
        )}
      </div>
      {isRecording && (
        <div className="border-t px-4 py-2">
          <LiveUsagePanel pending={on ? status?.pending : undefined} />
        </div>
      )}
    </aside>
  );
}

function Questions({ entries, includePastSetting, hasProject }: { entries: QaEntry[]; includePastSetting: boolean; hasProject: boolean }) {
  const { t } = useLanguage();
  const [draft, setDraft] = useState('');
  const [past, setPast] = useState(includePastSetting);
  useEffect(() => setPast(includePastSetting), [includePastSetting]);
  // Past meetings are looked up within the session's project only.
  const includePast = hasProject && past;
  const send = () => {
    const question = draft.trim();
    if (!question) return;
    invoke(Command.copilot_ask, { question, includePast })
      .then(() => setDraft(''))
      .catch((error) => toast.error(t('copilotPanel.s4'), { description: errorText(error) }));
  };
  return (
    <div className="space-y-3">
      <div className="flex items-end gap-2">
        <textarea
          rows={2}
          data-testid="copilot-question"
          value={draft}
          placeholder={t('copilotPanel.s19')}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
          className="flex-1 rounded-md border px-2 py-1 text-sm"
        />
        <Button size="sm" onClick={send}>
          {t('copilot.x8')}
        </Button>
      </div>
      {hasProject && (
        <label className="flex items-center gap-2 text-xs">
          <input type="checkbox" data-testid="copilot-include-past" checked={past} onChange={(e) => setPast(e.target.checked)} />
          {t('copilotPanel.s20')}
        </label>
      )}
      <QuestionsView entries={entries} empty={t('copilotPanel.s21')} />
    </div>
  );
}


function EnableCard() {
  const { t } = useLanguage();
  const [busy, setBusy] = useState(false);
  const [always, setAlways] = useState(false);
  const [result, setResult] = useState<QuickCheckVerdict | null>(null);
  const switchOn = async (powerSave: boolean) => {
    try {
      if (powerSave || always) {
        await changeCopilotSettings((stored) => {
          const current = { ...COPILOT_DEFAULTS, ...stored };
          const next = powerSave
            ? { ...current, followUp: false, risk: false, lookup: false, actions: false, notesEnabled: true, notesIntervalSec: Math.max(300, current.notesIntervalSec) }
            : current;
          return always ? { ...next, enabled: true } : next;
        });
      }
      if (!always) await invoke(Command.copilot_enable_for_session, { on: true });
      toast.success(always ? t('copilotOn.onAlways') : t('copilotOn.onSession'));
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  const check = async () => {
    setBusy(true);
    try {
      const checked = await invoke(Command.copilot_quick_check);
      if (checked?.level === 'good') await switchOn(false);
      else setResult(checked);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-testid="copilot-enable" className="space-y-2 rounded-lg border p-3">
      <p className="font-semibold">{t('copilotOn.title')}</p>
      <p className="text-xs text-muted-foreground">{t('copilotOn.body')}</p>
      <label className="flex items-center gap-2 text-xs">
        <input type="checkbox" checked={always} onChange={(e) => setAlways(e.target.checked)} />
        {t('copilotOn.always')}
      </label>
      <Button size="sm" disabled={busy} onClick={() => void check()}>
        {busy ? t('copilotOn.checking') : t('copilotOn.check')}
      </Button>
      {result && (
        <div data-testid="copilot-check-result" className="space-y-1 text-xs">
          <p>{result.level === 'warn' ? t('copilotOn.warn') : t('copilotOn.bad')}</p>
          {result.codes.map((code) => (
            <p key={code}>{t(`copilotOn.code.${code}`, { mb: result.freeMb ?? '?', cps: result.charsPerSec ?? '?' })}</p>
          ))}
          <p className="text-muted-foreground">{t('copilotOn.cannotSee')}</p>
          <div className="flex gap-2">
            {result.level === 'warn' ? (
              <>
                <Button size="sm" onClick={() => void switchOn(true)}>{t('copilotOn.powerSave')}</Button>
                <Button size="sm" variant="outline" onClick={() => void switchOn(false)}>{t('copilotOn.mine')}</Button>
              </>
            ) : (
              <Button size="sm" onClick={() => void switchOn(true)}>{t('copilotOn.anyway')}</Button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

/** The user's own notes of the session, each stamped with the active recording second it was started at. */
function MyNotes() {
  const { t } = useLanguage();
  const { activeDuration, isPaused } = useRecordingState();
  const [lines, setLines] = useState<NoteLine[]>([]);
  const arrived = useRef<{ value: number; at: number }>({ value: 0, at: Date.now() });
  useEffect(() => {
    arrived.current = { value: activeDuration ?? 0, at: Date.now() };
  }, [activeDuration]);
  const now = () => arrived.current.value + (isPaused ? 0 : (Date.now() - arrived.current.at) / 1000);
  const saving = useDelayedSave(
    (sent: NoteLine[]) => invoke(Command.copilot_set_my_notes, { lines: sent }).catch((e) => console.warn('Could not save the own notes', e)),
    1000,
  );
  return (
    <NoteLinesEditor
      testId="copilot-mine"
      lines={lines}
      onChange={(next) => {
        setLines(next);
        saving.schedule(next);
      }}
      stamp={now}
      hint={t('copilotPanel.s23')}
      placeholder={t('copilotPanel.s22')}
    />
  );
}
