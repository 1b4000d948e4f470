// The floating recording controls: elapsed time, pause and resume, stop with its progress, the
// three markers and, before the back end reports the recording, a start button.
import { Loader2, Mic, Pause, Play, Square, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { translateActiveMessage, useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { useRecordingState } from '../recording/RecordingState';
import { StartErrorPanel, type StartError } from './StartScreen';
import { MARKERS, elapsedText, isMarkerShortcut, stopSavePath, type MarkerKind } from './logic';
import { AppEvent, Command } from '../bridge/names';

async function dataFolder(): Promise<string> {
  try {
    return await invoke(Command.plugin_path_resolve_directory, { directory: 'AppData' });
  } catch {
    return '.';
  }
}

export function RecordingControls(props: {
  bars: string[];
  onStart: () => Promise<StartError | null>;
  /** The save flow after a stop; `save` false ends the recording's page state without storing it. */
  onSaveFlow: (save?: boolean) => Promise<void>;
  startsBlocked: boolean;
}) {
  const { t } = useLanguage();
  const recording = useRecordingState();
  const { isRecording, isPaused, status, setStatus } = recording;
  const [stopping, setStopping] = useState(false);
  const stoppingRef = useRef(false);
  const [pausing, setPausing] = useState(false);
  const [resuming, setResuming] = useState(false);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<StartError | null>(null);
  const [backlog, setBacklog] = useState(0);
  const [, setProcessing] = useState(false);
  const [markDone, setMarkDone] = useState<string | null>(null);
  const [offArmed, setOffArmed] = useState(false);
  const offTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    invoke(Command.is_recording)
      .then((on) => console.info('Recording controls ready; recording:', on))
      .catch((error) => toast.error(translateActiveMessage('recAlert.initFailed'), { description: errorText(error) }));
  }, []);

  useBridgeEvent(AppEvent.transcription_backlog, (p) => setBacklog(typeof p?.seconds === 'number' ? p.seconds : 0));
  useBridgeEvent(AppEvent.recording_started, () => setBacklog(0));
  useBridgeEvent(AppEvent.transcription_error, (p) => {
    setProcessing(false);
    if (p?.phase === 'active') void props.onSaveFlow(false);
  });

  const stopRuns = stopping || status === 'stopping';

  const pause = useCallback(async () => {
    if (!isRecording || isPaused || pausing) return false;
    setPausing(true);
    try {
      await invoke(Command.pause_recording);
      return true;
    } catch (error) {
      console.error('Pause failed', error);
      toast.error(t('recAlert.pauseFailed'), { description: errorText(error) });
      return false;
    } finally {
      setPausing(false);
    }
  }, [isPaused, isRecording, pausing, t]);

  const resume = useCallback(async () => {
    if (!isRecording || !isPaused || resuming) return;
    setResuming(true);
    try {
      await invoke(Command.resume_recording);
    } catch (error) {
      console.error('Resume failed', error);
      toast.error(t('recAlert.resumeFailed'), { description: errorText(error) });
    } finally {
      setResuming(false);
    }
  }, [isPaused, isRecording, resuming, t]);

  const stop = useCallback(async () => {
    if (!isRecording || stoppingRef.current || status === 'stopping' || status === 'starting' || starting) return;
    stoppingRef.current = true;
    setStopping(true);
    try {
      const outcome = await invoke(Command.stop_recording, { args: { save_path: stopSavePath(await dataFolder(), new Date()) } });
      if (outcome !== 'stopped') return;
      setStatus('stopping');
      await props.onSaveFlow(true);
    } catch (error) {
      // A stop that finds no recording is answered "not_active" above; a failure runs the save
      // flow without saving.
      console.error('Stop failed', error);
      await props.onSaveFlow(false);
    } finally {
      stoppingRef.current = false;
      setStopping(false);
    }
  }, [isRecording, props, setStatus, starting, status]);

  const addMarker = useCallback(
    async (kind: MarkerKind): Promise<boolean> => {
      try {
        await invoke(Command.recording_add_marker, { text: `${MARKERS[kind].symbol} ${t(MARKERS[kind].key)}` });
        return true;
      } catch (error) {
        toast.error(t('v19.mark.failed'), { description: errorText(error) });
        return false;
      }
    },
    [t],
  );

  const markImportant = useCallback(async () => {
    if (await addMarker('important')) {
      setMarkDone(t('v19.mark.done'));
      setTimeout(() => setMarkDone(null), 1500);
    }
  }, [addMarker, t]);

  const markersShown = isRecording && !stopRuns;
  useEffect(() => {
    if (!markersShown) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isMarkerShortcut(event)) return;
      event.preventDefault();
      void markImportant();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [markersShown, markImportant]);

  const offTheRecord = async () => {
    if (!offArmed) {
      setOffArmed(true);
      if (offTimer.current) clearTimeout(offTimer.current);
      offTimer.current = setTimeout(() => setOffArmed(false), 3000);
      return;
    }
    if (offTimer.current) clearTimeout(offTimer.current);
    setOffArmed(false);
    if (await pause()) await addMarker('off');
  };

  const notice = async () => {
    try {
      await navigator.clipboard?.writeText(t('v19.mark.noticeText'));
    } catch (error) {
      // The marker still goes in when the clipboard refuses.
      console.warn('Copying the marker notice failed', error);
    }
    if (await addMarker('notice')) toast.success(t('v19.mark.noticeCopied'));
  };

  useEffect(() => () => void (offTimer.current && clearTimeout(offTimer.current)), []);

  const start = async () => {
    if (starting) return;
    setStarting(true);
    setStartError(null);
    try {
      setStartError(await props.onStart());
    } finally {
      setStarting(false);
    }
  };

  const elapsed = recording.activeDuration ?? recording.recordingDuration ?? 0;

  // As wide as its buttons and never wider than the column: a box centred by its left edge would
  // otherwise get half the column, squeeze its labels and run under the panels beside it.
  return (
    <div
      data-testid="recording-controls"
      className="absolute bottom-6 left-1/2 z-40 flex w-max max-w-[calc(100%-1.5rem)] -translate-x-1/2 flex-col items-center gap-2"
    >
      {startError && (
        <div className="w-96">
          <StartErrorPanel error={startError} onClose={() => setStartError(null)} />
        </div>
      )}
      {markDone && <div className="rounded-full bg-navy px-3 py-1 text-xs text-white">{markDone}</div>}
      {(pausing || resuming || stopping) && (
        <div className="rounded-full bg-white px-3 py-1 text-xs shadow">
          {stopping ? t('v187.rec.stopping') : pausing ? t('v187.rec.pausing') : t('v187.rec.resuming')}
        </div>
      )}
      <div className="flex max-w-full flex-wrap items-center justify-center gap-3 rounded-3xl border bg-white px-4 py-2 shadow-lg">
        {stopRuns && status !== 'processing' ? (
          <div data-testid="recording-stopping" className="flex items-center gap-2 text-sm">
            <Loader2 className="h-4 w-4 animate-spin" />
            {t('up.RecordingControls.x2')}
            {backlog > 0 && <span className="text-xs text-muted-foreground">{t('v187.rec.finishing', { seconds: Math.ceil(backlog) })}</span>}
          </div>
        ) : isRecording ? (
          <>
            <span data-testid="recording-elapsed" className="min-w-[3.5rem] font-mono text-sm tabular-nums">
              {elapsedText(elapsed)}
            </span>
            <div className="flex h-8 items-end gap-0.5" aria-hidden>
              {props.bars.map((height, index) => (
                <span key={index} className={cn('w-1 rounded-full', isPaused ? 'bg-orange-500 opacity-60' : 'bg-record')} style={{ height }} />
              ))}
            </div>
            <button
              type="button"
              data-testid="recording-pause"
              title={isPaused ? t('v187.rec.resume') : t('v187.rec.pause')}
              aria-label={isPaused ? t('v187.rec.resume') : t('v187.rec.pause')}
              disabled={pausing || resuming || stopRuns}
              onClick={() => void (isPaused ? resume() : pause())}
              className="rounded-full p-2 hover:bg-gray-100 disabled:opacity-50"
            >
              {isPaused ? <Play className="h-5 w-5" /> : <Pause className="h-5 w-5" />}
            </button>
            <button
              type="button"
              data-testid="recording-stop"
              title={t('up.RecordingControls.x4')}
              aria-label={t('up.RecordingControls.x4')}
              disabled={stopRuns || pausing || resuming || starting || status === 'starting'}
              onClick={() => void stop()}
              className="rounded-full bg-record p-2 text-record-ink disabled:opacity-50"
            >
              <Square className="h-5 w-5" />
            </button>
            {markersShown && (
              <div className="flex flex-wrap items-center gap-1 whitespace-nowrap border-l pl-3 text-xs">
                <button type="button" data-testid="mark-important" title={t('v19.mark.hint')} onClick={() => void markImportant()} className="rounded-full border px-2 py-1">
                  {t('v19.mark.button')}
                </button>
                <button
                  type="button"
                  data-testid="mark-off"
                  title={t('v19.mark.offHint')}
                  disabled={isPaused}
                  onClick={() => void offTheRecord()}
                  className={cn('rounded-full border px-2 py-1 disabled:opacity-50', offArmed && 'border-orange-500 bg-orange-50 text-orange-700')}
                >
                  {offArmed ? t('v19.mark.offConfirm') : t('v19.mark.off')}
                </button>
                <button type="button" data-testid="mark-notice" title={t('v19.mark.noticeHint')} onClick={() => void notice()} className="rounded-full border px-2 py-1">
                  {t('v19.mark.notice')}
                </button>
              </div>
            )}
          </>
        ) : (
          <button
            type="button"
            data-testid="recording-start"
            title={t('up.RecordingControls.x3')}
            aria-label={t('up.RecordingControls.x3')}
            disabled={starting || status === 'starting' || stopRuns || props.startsBlocked}
            onClick={() => void start()}
            className="rounded-full bg-record p-2 text-record-ink disabled:opacity-50"
          >
            {starting || status === 'starting' ? <Loader2 className="h-5 w-5 animate-spin" /> : <Mic className="h-5 w-5" />}
          </button>
        )}
        {startError && (
          <button type="button" aria-label={t('up.RecordingControls.x1')} onClick={() => setStartError(null)}>
            <X className="h-4 w-4" />
          </button>
        )}
      </div>
    </div>
  );
}
