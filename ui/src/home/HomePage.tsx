// The home page: the start screen while no recording is active, the live view from the start until
// its meeting is saved, the floating recording controls and the progress of the stop.
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, storeGet, storeSet } from '../bridge';
import { useConfig } from '../config/ConfigContext';
import { concreteLanguage, runStartGuard } from '../config/meetingLanguages';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { readSession, writeSession } from '../lib/storage';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { useSidebar } from '../meetings/SidebarProvider';
import { useRecordingState } from '../recording/RecordingState';
import { useRecordingStop } from '../recording/useRecordingStop';
import { LiveView } from './LiveView';
import { LiveAssistantPanel } from './LivePanels';
import { RecordingControls } from './RecordingControls';
import { NoSpeechModelDialog, type NoModelAnswer } from './NoSpeechModelDialog';
import { SpeechModelDialog } from './SpeechModelDialog';
import { StartScreen, type StartError } from './StartScreen';
import { RecoveryDialogSlot, useLiveTranscripts } from './liveData';
import { AUTO_START_KEY, RESUME_TARGET_KEY, readRecordingSession } from '../recording/startRequest';
import type { DeviceCheck } from './deviceCheck';
import { defaultMeetingTitle, resumeTargetTitle } from './logic';
import { RUNTIME_FAILURE, cancelResumeTarget, startRecordingCommand } from './start';
import { checkSpeechModel } from '../recording/speechModelCheck';
import { logFailure } from '../lib/failure';
import { readFailure } from '../i18n/failure';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';


function useDeviceCheck(): DeviceCheck & { recheck: () => Promise<void> } {
  const [state, setState] = useState<DeviceCheck>({ checking: true, hasMicrophone: false, hasSystemAudio: false, inputs: [] });
  const recheck = useCallback(async () => {
    setState((s) => ({ ...s, checking: true }));
    try {
      const devices = (await invoke(Command.get_audio_devices)) ?? [];
      const inputs = devices
        .filter((d) => d.device_type === 'Input' && typeof d.name === 'string')
        .map((d) => ({ name: d.name as string, label: d.label?.trim() || (d.name as string) }));
      setState({ checking: false, hasMicrophone: inputs.length > 0, hasSystemAudio: devices.some((d) => d.device_type === 'Output'), inputs });
    } catch (error) {
      console.warn('Could not list the audio devices', error);
      setState({ checking: false, hasMicrophone: false, hasSystemAudio: false, inputs: [] });
    }
  }, []);
  useEffect(() => {
    void recheck();
  }, [recheck]);
  return { ...state, recheck };
}

export function HomePage() {
  return <HomeBody />;
}

type StartOptions = { source: 'page' | 'sidebar' | 'tray'; speakerSession: boolean };

function HomeBody() {
  const { lang, t } = useLanguage();
  const recording = useRecordingState();
  const { setStatus, status } = recording;
  const { selectedDevices, selectedLanguage } = useConfig();
  const { mainOffset } = useSidebar();
  const live = useLiveTranscripts();
  const devices = useDeviceCheck();
  const [pageRecording, setPageRecording] = useState(false);
  const pageRecordingRef = useRef(false);
  const [modelDialog, setModelDialog] = useState(false);
  const startRunning = useRef(false);
  const trayStartRunning = useRef(false);
  const [bars, setBars] = useState(['58%', '76%', '58%']);

  const setPageFlag = useCallback((on: boolean) => {
    pageRecordingRef.current = on;
    setPageRecording(on);
  }, []);
  // The save flow blocks new starts while it stores the stopped recording.
  const [startsBlocked, setStartsBlocked] = useState(false);
  const statusControl = useMemo(() => ({ status, setStatus }), [status, setStatus]);
  const { handleRecordingStop } = useRecordingStop(setPageFlag, setStartsBlocked, statusControl);

  const showReminder = useCallback(async () => {
    const show = await storeGet('preferences.json', 'show_recording_notification').catch(logFailure('storeGet show_recording_notification', null));
    if (show === false) return;
    let remember = false;
    const id = toast.info(t('x151.recording_started'), {
      duration: 10_000,
      position: 'bottom-right',
      description: (
        <div className="space-y-2" data-testid="recording-reminder">
          <p>{t('up.recordingNotification.x1')}</p>
          <label className="flex items-center gap-2 text-xs">
            <input type="checkbox" onChange={(e) => (remember = e.target.checked)} />
            {t('up.recordingNotification.x2')}
          </label>
          <button
            type="button"
            className="rounded-md bg-navy px-3 py-1 text-xs text-white"
            onClick={() => {
              if (remember) storeSet('preferences.json', 'show_recording_notification', false).catch(logFailure('storeSet show_recording_notification'));
              toast.dismiss(id);
            }}
          >
            {t('x151.i_ve_notified_participants')}
          </button>
        </div>
      ),
    });
  }, [t]);

  // The question asked when no speech model can transcribe: its answer goes to the waiting start.
  const [noModel, setNoModel] = useState(false);
  const noModelAnswer = useRef<((answer: NoModelAnswer) => void) | null>(null);
  const askNoModel = useCallback(
    () =>
      new Promise<NoModelAnswer>((resolve) => {
        noModelAnswer.current = resolve;
        setNoModel(true);
      }),
    [],
  );
  const answerNoModel = useCallback((answer: NoModelAnswer) => {
    setNoModel(false);
    noModelAnswer.current?.(answer);
    noModelAnswer.current = null;
  }, []);

  /**
   * The model check and the language confirmation. Without a ready speech model the user is told
   * before anything starts and may record this meeting without a transcript (`recordOnly`).
   * Null (status idle) when the start must not go on.
   */
  const readyToStart = useCallback(async (): Promise<{ recordOnly: boolean } | null> => {
    const check = await checkSpeechModel(concreteLanguage(selectedLanguage, lang));
    if (!check.ready) {
      setStatus('idle');
      return (await askNoModel()) === 'recordOnly' ? { recordOnly: true } : null;
    }
    if (!check.recordOnly && !(await runStartGuard())) {
      setStatus('idle');
      return null;
    }
    return { recordOnly: false };
  }, [askNoModel, lang, selectedLanguage, setStatus]);

  const afterStart = useCallback(
    (title: string) => {
      setPageFlag(true);
      live.clearTranscripts();
      live.setMeetingTitle(title);
      void showReminder();
    },
    [live, setPageFlag, showReminder],
  );

  /**
   * Starts a recording: true when it started; false when a check stopped it or a recording already
   * runs; other failures are thrown to the caller after the status shows them.
   */
  const handleRecordingStart = useCallback(
    async (options: StartOptions): Promise<boolean> => {
      if (startRunning.current) return false;
      startRunning.current = true;
      try {
        const ready = await readyToStart();
        if (!ready) return false;
        if (readSession(RESUME_TARGET_KEY) !== null) cancelResumeTarget(() => writeSession(RESUME_TARGET_KEY, null));
        const title = defaultMeetingTitle(new Date(), lang, t('rec.meetingWord'));
        live.setMeetingTitle(title);
        setStatus('starting');
        if (options.speakerSession) {
          await invoke(Command.set_recording_speaker_session, { meetingMode: readRecordingSession()?.mode ?? null }).catch((error) =>
            console.warn('Could not set the speaker session', error),
          );
        }
        try {
          await startRecordingCommand(selectedDevices, title, undefined, ready.recordOnly);
        } catch (error) {
          const text = errorText(error);
          if (readFailure(error).kind === 'alreadyRecording') {
            setStatus('recording');
            return false;
          }
          setPageFlag(false);
          if (text === RUNTIME_FAILURE) {
            setStatus('error', t('recAlert.runtimeFailed'));
            toast.error(t('recAlert.runtimeFailed'));
            return false;
          }
          if (text.includes('Recording start timed out')) toast.error(t('x151.recording_start_timed_out_please_try_aga'));
          setStatus('error', text);
          throw error;
        }
        afterStart(title);
        return true;
      } finally {
        startRunning.current = false;
      }
    },
    [afterStart, lang, live, readyToStart, selectedDevices, setPageFlag, setStatus, t],
  );

  // A start the tray or a continuation left for this page.
  const trayStart = useCallback(async () => {
    if (readSession(AUTO_START_KEY) !== 'true' || pageRecordingRef.current || trayStartRunning.current) return;
    trayStartRunning.current = true;
    writeSession(AUTO_START_KEY, null);
    const cancel = () => cancelResumeTarget(() => writeSession(RESUME_TARGET_KEY, null));
    try {
      const ready = await readyToStart();
      if (!ready) {
        cancel();
        return;
      }
      const title = resumeTargetTitle() ?? defaultMeetingTitle(new Date(), lang, t('rec.meetingWord'));
      setStatus('starting');
      try {
        await startRecordingCommand(selectedDevices, title, undefined, ready.recordOnly);
        afterStart(title);
      } catch (error) {
        const text = errorText(error);
        if (readFailure(error).kind === 'alreadyRecording') {
          setStatus('recording');
          return;
        }
        cancel();
        setPageFlag(false);
        if (text === RUNTIME_FAILURE) {
          setStatus('error', t('recAlert.runtimeFailed'));
          toast.error(t('recAlert.runtimeFailed'));
          return;
        }
        setStatus('error', text);
        toast.error(t('recAlert.startFailed'), { description: text });
      }
    } finally {
      trayStartRunning.current = false;
    }
  }, [afterStart, lang, readyToStart, selectedDevices, setPageFlag, setStatus, t]);

  useEffect(() => {
    void trayStart();
    // Only at arrival; later requests come as the window event.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useWindowEvent(WindowEvent.autoStartRecording, () => void trayStart());
  useWindowEvent(WindowEvent.startRecordingFromSidebar, () => {
    if (pageRecordingRef.current || trayStartRunning.current) return;
    handleRecordingStart({ source: 'sidebar', speakerSession: false }).catch((error) => {
      const text = errorText(error);
      if (text !== RUNTIME_FAILURE) toast.error(t('recAlert.startFailed'), { description: text });
    });
  });

  useBridgeEvent(AppEvent.recording_started, () => setPageFlag(true));
  const { transcriptModelConfig } = useConfig();
  useBridgeEvent(AppEvent.model_download_complete, (p) => {
    if (transcriptModelConfig.provider !== 'localWhisper' || p?.modelName !== transcriptModelConfig.model) return;
    toast.success(t('up.useModalState.x1'), { duration: 1500 });
    setTimeout(() => setModelDialog(false), 1500);
  });
  useBridgeEvent(AppEvent.transcription_error, (p) => {
    if (p?.actionable === true) setModelDialog(true);
    else if (p?.userMessage) toast.error(p.userMessage, { duration: 5000 });
  });

  // The level bars move while recording.
  const { isRecording, isPaused } = recording;
  useEffect(() => {
    if (!isRecording) return;
    const timer = setInterval(() => setBars([0, 1, 2].map(() => `${Math.round(10 + Math.random() * 20)}px`)), 300);
    return () => clearInterval(timer);
  }, [isRecording]);

  const idle = !(isRecording || pageRecording || status === 'processing' || status === 'saving' || status === 'stopping');
  const finishing = status === 'processing' || status === 'saving';
  const showControls = !idle && (devices.hasMicrophone || pageRecording) && !finishing;
  const showAssistant = isRecording || finishing;

  const pageStart = useCallback(async (): Promise<StartError | null | 'no'> => {
    try {
      return (await handleRecordingStart({ source: 'page', speakerSession: true })) ? null : 'no';
    } catch (error) {
      return { text: errorText(error), kind: readFailure(error).kind };
    }
  }, [handleRecordingStart]);

  return (
    <div data-testid="home-page" className="relative flex h-full">
      <div className="relative min-w-0 flex-1">
        {idle ? (
          <StartScreen devices={devices} onStart={pageStart} blocked={startsBlocked} />
        ) : (
          <LiveView devices={devices} live={live} />
        )}
        {showControls && (
          <RecordingControls
            bars={isRecording && !isPaused ? bars : ['4px', '4px', '4px']}
            onStart={async () => {
              const failed = await pageStart();
              return failed && failed !== 'no' ? failed : null;
            }}
            onSaveFlow={handleRecordingStop}
            startsBlocked={startsBlocked}
          />
        )}
      </div>
      {!idle && showAssistant && <LiveAssistantPanel />}
      {finishing && !isRecording && (
        <div
          data-testid="home-finishing"
          className="fixed bottom-8 z-40 flex -translate-x-1/2 items-center gap-2 rounded-full bg-white px-4 py-2 text-sm shadow-lg"
          style={{ left: `calc(50% + ${mainOffset / 2}px)` }}
        >
          <Loader2 className="h-4 w-4 animate-spin" />
          {t(status === 'processing' ? 'recStatus.finalizing' : 'recStatus.saving')}
        </div>
      )}
      <SpeechModelDialog open={modelDialog} onOpenChange={setModelDialog} />
      <NoSpeechModelDialog open={noModel} onAnswer={answerNoModel} />
      <RecoveryDialogSlot blocked={!idle || !recording.known} />
    </div>
  );
}
