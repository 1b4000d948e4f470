// The live view: toolbar, banners and the live transcript with copying, corrections and line focus.
import { Copy, RotateCcw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useConfig } from '../config/ConfigContext';
import { isAutomaticLanguage } from '../config/meetingLanguages';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { focusLineIndex, type Segment } from '../meeting/logic';
import { liveTranscriptEditing } from '../meeting/transcriptEditing';
import { useTranscriptLanguage } from '../meeting/transcriptLanguage';
import { TranscriptLine, TranscriptLines, type TranscriptRowItem } from '../meeting/TranscriptLines';
import {
  linesWithSpeakerChip,
  showsSlowComputerNote,
  speakerNamer,
  statusClock,
  transcriptionState,
  useTranscriptionBacklog,
  useMyName,
  useTypedOut,
} from '../meeting/transcriptView';
import { useRecordingState } from '../recording/RecordingState';
import type { DeviceCheck } from './deviceCheck';
import { LanguageDialogButton } from './LanguageSelection';
import { LiveTranslationBanner, TargetLanguageChoice, useLineTranslations } from './LivePanels';
import type { LiveLine, LiveTranscripts } from './liveData';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

function isLinux(): boolean {
  return /linux/i.test(navigator.userAgent);
}

export function LiveView({ devices, live }: { devices: DeviceCheck & { recheck: () => Promise<void> }; live: LiveTranscripts }) {
  const { t } = useLanguage();
  const { transcriptModelConfig } = useConfig();
  const recording = useRecordingState();
  const { isRecording, status } = recording;
  const [recordOnly, setRecordOnly] = useState(false);
  const [translation, setTranslation] = useState(false);
  const [panel, setPanel] = useState(true);
  const [focus, setFocus] = useState<{ id: string; nonce: number } | null>(null);
  const translations = useLineTranslations();

  useEffect(() => {
    let alive = true;
    invoke(Command.record_only_state)
      .then((s) => alive && setRecordOnly(s?.active === true))
      .catch((e) => console.warn('Could not read the record-only state', e));
    invoke(Command.translator_get_settings)
      .then((s) => {
        if (!alive) return;
        setTranslation(s?.enabled === true);
        setPanel(s?.autoShow !== false);
      })
      .catch((e) => console.warn('Could not read the translator settings', e));
    return () => {
      alive = false;
    };
  }, []);
  useBridgeEvent(AppEvent.record_only_changed, (p) => setRecordOnly(p?.active === true));
  useBridgeEvent(AppEvent.translator_settings_changed, (s) => {
    setTranslation(s?.enabled === true);
    setPanel(s?.autoShow !== false);
  });

  const lines = live.transcripts;
  useWindowEvent<{ time?: number }>(WindowEvent.seek, (detail) => {
    const index = focusLineIndex(
      lines.map((l) => l.audio_start_time ?? 0),
      Number(detail?.time ?? 0),
    );
    if (index >= 0) setFocus((f) => ({ id: lines[index].id, nonce: (f?.nonce ?? 0) + 1 }));
  });

  const toggleTranslation = async () => {
    try {
      setTranslation((await invoke(Command.caption_window_set, { visible: !translation })) === true);
    } catch (error) {
      toast.error(t('caption.toggleFailed'), { description: errorText(error) });
    }
  };
  const togglePanel = async () => {
    try {
      setPanel((await invoke(Command.caption_panel_set, { visible: !panel })) === true);
    } catch (error) {
      toast.error(t('v19.caption.openFailed'), { description: errorText(error) });
    }
  };

  // The control that started the recording (the record tile) is gone once the live view shows: a
  // focus it left on the page goes to the meeting's title, which a screen reader reads and from
  // which the Tab key goes on through the live view.
  const title = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (document.activeElement === null || document.activeElement === document.body) title.current?.focus({ preventScroll: true });
  }, []);

  const editable = isRecording && status !== 'stopping' && status !== 'processing';
  const showPermission = !isRecording && !devices.checking && !isLinux() && (!devices.hasMicrophone || !devices.hasSystemAudio);

  return (
    <div data-testid="live-view" className="flex h-full flex-col px-8 pb-28 pt-6">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <h1 ref={title} tabIndex={-1} data-testid="live-title" className="mr-auto truncate text-xl font-semibold text-navy outline-none">
          {live.meetingTitle}
        </h1>
        {lines.length > 0 && (
          <Button variant="outline" size="sm" title={t('up.TranscriptPanel.x1')} data-testid="live-copy" onClick={() => void live.copyTranscript()}>
            <Copy /> {t('x151.copy')}
          </Button>
        )}
        {(translations.size > 0 || isRecording) && (
          <Button variant="outline" size="sm" title={t('layout.liveTranslationToggle')} onClick={() => void toggleTranslation()}>
            {translation ? t('layout.liveTranslationOn') : t('layout.liveTranslationOff')}
          </Button>
        )}
        {translation && (
          <>
            <Button variant="outline" size="sm" title={t('v19.caption.panelHint')} onClick={() => void togglePanel()}>
              {panel ? t('v19.caption.panelOn') : t('v19.caption.panelOff')}
            </Button>
            <TargetLanguageChoice />
          </>
        )}
        {transcriptModelConfig.provider === 'localWhisper' && <LanguageDialogButton disabled={isRecording} />}
      </div>
      {isRecording && <LiveTranslationBanner />}
      {isRecording && recordOnly && (
        <div data-testid="record-only-banner" className="mb-3 rounded-lg bg-amber-50 px-4 py-2 text-sm text-amber-900">
          {t('v19.record.banner')}
        </div>
      )}
      {showPermission && <PermissionWarning devices={devices} />}
      <LiveTranscriptView
        lines={lines}
        editable={editable}
        correct={live.editTranscript}
        focus={focus}
        translationFor={(line) => (translation ? translations.get(line.sequence_id ?? -1) : undefined)}
      />
    </div>
  );
}

const asSegment = (line: LiveLine): Segment => ({
  id: line.id,
  timestamp: line.audio_start_time ?? 0,
  untimed: line.audio_start_time == null,
  endTime: line.audio_end_time ?? null,
  text: line.text,
  confidence: line.confidence ?? null,
  speakerKey: line.speaker_key ?? null,
  speakerConf: null,
});

/**
 * The running recording's lines: the status strip on top, the newest line typed out and followed
 * while the reader stays at the end, corrections while the recording runs and its stop has not
 * begun, and what to say while no line has come yet.
 */
export function LiveTranscriptView(props: {
  lines: LiveLine[];
  editable: boolean;
  correct: (id: string, text: string) => Promise<boolean>;
  focus: { id: string; nonce: number } | null;
  translationFor: (line: LiveLine) => string | undefined;
}) {
  const { t } = useLanguage();
  const { lines, correct } = props;
  const { isRecording, isPaused, status, activeDuration } = useRecordingState();
  const busy = status === 'stopping' || status === 'processing' || status === 'saving';
  const state = transcriptionState(useTranscriptionBacklog(), isPaused);
  const editing = useMemo(() => (props.editable ? liveTranscriptEditing(lines, correct) : null), [props.editable, lines, correct]);
  const newest = lines.length > 0 ? lines[lines.length - 1] : null;
  const typed = useTypedOut(newest, isRecording);
  const rows = useMemo<TranscriptRowItem[]>(() => lines.map((line) => ({ kind: 'line', key: line.id, segment: asSegment(line) })), [lines]);
  const byId = useMemo(() => new Map(lines.map((line) => [line.id, line])), [lines]);
  const chips = useMemo(() => linesWithSpeakerChip(rows.map((row) => (row.kind === 'line' ? row.segment : { id: row.key, speakerKey: null }))), [rows]);
  const nameOf = useLiveSpeakerNames(lines);
  const language = useLiveLanguage(lines);

  return (
    <div data-testid="live-transcript" className="flex min-h-0 flex-1 flex-col rounded-xl border bg-white">
      {isRecording && <RecordingStatusStrip paused={isPaused} seconds={activeDuration} behind={state === 'behind'} />}
      {lines.length === 0 ? (
        <EmptyTranscript recording={isRecording} paused={isPaused} state={state} />
      ) : (
        <TranscriptLines
          rows={rows}
          activeId={null}
          hasMore={false}
          onLoadMore={() => {}}
          follow={isRecording && !isPaused}
          focus={props.focus}
          renderLine={(segment) => (
            <div data-testid="live-line">
              <TranscriptLine
                segment={segment}
                active={false}
                playable={false}
                speaker={chips.has(segment.id) && segment.speakerKey ? { key: segment.speakerKey, name: nameOf(segment.speakerKey) } : null}
                editing={editing}
                entry={editing?.editFor(segment.id)}
                onPlay={() => {}}
                translation={props.translationFor(byId.get(segment.id)!)}
                typedOut={typed?.id === segment.id ? typed.text : null}
                language={language}
              />
            </div>
          )}
          footer={
            isRecording &&
            !isPaused &&
            !busy && (
              <div data-testid="live-listening" className="flex items-center gap-2 px-2 py-2 text-xs text-muted-foreground">
                <span className="h-2 w-2 animate-pulse rounded-full bg-navy" />
                {t('up.VirtualizedTranscriptView.x2')}
              </div>
            )
          }
        />
      )}
    </div>
  );
}

const NO_TEXTS: readonly string[] = [];

/** The language of the running recording's lines: the one chosen to hear, else the one detected in them. */
function useLiveLanguage(lines: readonly LiveLine[]): string | null {
  const { selectedLanguage } = useConfig();
  const chosen = selectedLanguage === 'auto-translate' || !isAutomaticLanguage(selectedLanguage) ? selectedLanguage : null;
  const texts = useMemo(() => (chosen ? NO_TEXTS : lines.map((line) => line.text)), [chosen, lines]);
  const detected = useTranscriptLanguage(null, texts);
  return chosen ?? detected;
}

/** The names of the running recording's speakers: mine from the recording settings, the others by their label. */
function useLiveSpeakerNames(lines: readonly LiveLine[]): (key: string | null) => string {
  const { t } = useLanguage();
  const myName = useMyName();
  const keys = useMemo(() => [...new Set(lines.map((line) => line.speaker_key).filter((key): key is string => !!key))].sort().join('\n'), [lines]);
  return useMemo(() => speakerNamer(keys ? keys.split('\n') : [], myName, () => undefined, t), [keys, myName, t]);
}

function RecordingStatusStrip({ paused, seconds, behind }: { paused: boolean; seconds: number | null; behind: boolean }) {
  const { t } = useLanguage();
  const { transcriptModelConfig } = useConfig();
  const [loadLevel, setLoadLevel] = useState(0);
  useBridgeEvent(AppEvent.load_guard, (p) => setLoadLevel(typeof p?.level === 'number' ? p.level : 0));
  const backlog = useTranscriptionBacklog();
  return (
    <div data-testid="recording-strip" className="sticky top-0 z-10 border-b bg-white/95 px-4 py-2 text-xs">
      <div className="flex items-center gap-2">
        <span className={cn('h-2 w-2 rounded-full', paused ? 'bg-orange-400' : 'animate-pulse bg-red-500')} />
        <span data-testid="recording-strip-status" className="font-medium">
          {t(paused ? 'v187.rec.statusPaused' : 'v187.rec.statusRecording')} • {statusClock(seconds)}
        </span>
      </div>
      {behind && (
        <p data-testid="recording-strip-behind" className="mt-1 text-amber-700">
          {t('v187.rec.behind', { n: Math.round(backlog.lag) })}
        </p>
      )}
      {showsSlowComputerNote(loadLevel, transcriptModelConfig.model) && (
        <p data-testid="recording-strip-slow" className="mt-1 text-muted-foreground">
          {t('v187.asr.cpuSlowNote')}
        </p>
      )}
    </div>
  );
}

function EmptyTranscript({ recording, paused, state }: { recording: boolean; paused: boolean; state: ReturnType<typeof transcriptionState> }) {
  const { t } = useLanguage();
  const backlog = useTranscriptionBacklog();
  if (!recording) {
    return (
      <div data-testid="live-empty" className="flex flex-1 flex-col items-center justify-center gap-1 p-6 text-center text-sm">
        <p className="font-medium">{t('up.VirtualizedTranscriptView.x3')}</p>
        <p className="text-muted-foreground">{t('up.VirtualizedTranscriptView.x4')}</p>
      </div>
    );
  }
  const converting = state === 'transcribing' || state === 'behind';
  const title = paused ? 'v187.rec.pausedTitle' : converting ? 'v187.rec.transcribing' : 'v187.rec.listening';
  const hint = paused
    ? backlog.pending > 0
      ? t('v187.rec.pausedCatchingUp', { n: Math.round(backlog.seconds) })
      : t('v187.rec.resumeHint')
    : t(converting ? 'v187.rec.transcribingHint' : 'v187.rec.speakHint');
  return (
    <div data-testid="live-empty" className="flex flex-1 flex-col items-center justify-center gap-1 p-6 text-center text-sm">
      <span className={cn('mb-1 h-3 w-3 rounded-full', paused ? 'bg-orange-400' : 'animate-pulse bg-red-500')} />
      <p data-testid="live-empty-title" className="font-medium">
        {t(title)}
      </p>
      <p className="text-muted-foreground">{hint}</p>
    </div>
  );
}

function PermissionWarning({ devices }: { devices: DeviceCheck & { recheck: () => Promise<void> } }) {
  const { t } = useLanguage();
  const [checking, setChecking] = useState(false);
  const noMic = !devices.hasMicrophone;
  const noSystem = !devices.hasSystemAudio;
  const title = t(noMic && noSystem ? 'permission.bothTitle' : noMic ? 'permission.micTitle' : 'permission.systemTitle');
  return (
    <div data-testid="permission-warning" className="mb-3 rounded-xl border border-amber-200 bg-amber-50 p-4 text-sm">
      <div className="flex items-center justify-between">
        <p className="font-semibold">{title}</p>
        <Button
          size="sm"
          variant="outline"
          onClick={async () => {
            setChecking(true);
            await devices.recheck();
            setChecking(false);
          }}
        >
          <RotateCcw className={cn(checking && 'animate-spin')} /> {t('x151.recheck')}
        </Button>
      </div>
      {noMic && (
        <>
          <p className="mt-2">{t('up.PermissionWarning.x1')}</p>
          <p className="mt-1">{t('up.PermissionWarning.x8')}</p>
          <ul className="ml-5 list-disc">
            <li>{t('up.PermissionWarning.x9')}</li>
            <li>{t('up.PermissionWarning.x2')}</li>
            <li>{t('up.PermissionWarning.x10')}</li>
          </ul>
        </>
      )}
      {noSystem && (
        <p className="mt-2">
          {t(devices.hasMicrophone ? 'permission.noSystem' : 'permission.noSystemEither')}
        </p>
      )}
    </div>
  );
}
