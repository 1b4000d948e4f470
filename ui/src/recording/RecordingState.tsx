// The web UI's view of the running recording: what the back end reports (asked once, then every
// 500 ms while a recording runs) and the status the pages move through from start to saved meeting.
import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { toast } from '../components/toast';
import { MIC_NOTICE_ID, micNotice, type MicEvent, type MicEventName } from './micNotices';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { isStopFlowRunning } from './stopFlowFlag';
import { AppEvent, Command, type RecordingClock } from '../bridge/names';

export type RecordingStatus = 'idle' | 'starting' | 'recording' | 'stopping' | 'processing' | 'saving' | 'completed' | 'error';

export interface RecordingSnapshot {
  isRecording: boolean;
  isPaused: boolean;
  isActive: boolean;
  recordingDuration: number | null;
  activeDuration: number | null;
  status: RecordingStatus;
  statusMessage: string | null;
  /** The back end has been asked once (answered or failed): until then a running recording is unknown. */
  known: boolean;
}

export const INITIAL_RECORDING_STATE: RecordingSnapshot = {
  isRecording: false,
  isPaused: false,
  isActive: false,
  recordingDuration: null,
  activeDuration: null,
  status: 'idle',
  statusMessage: null,
  known: false,
};

export type RecordingAction =
  | { type: 'polled'; state: RecordingClock }
  | { type: 'poll-failed' }
  | { type: 'started' }
  | { type: 'starting' }
  | { type: 'shutdown-progress'; stage: string }
  | { type: 'stopped' }
  | { type: 'paused' }
  | { type: 'resumed' }
  | { type: 'set-status'; status: RecordingStatus; message: string | null }
  // The back end has no recording and no stop routine of this page is running.
  | { type: 'settled' };

const number = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function recordingReducer(state: RecordingSnapshot, action: RecordingAction): RecordingSnapshot {
  switch (action.type) {
    case 'polled': {
      const recording = action.state.is_recording === true;
      const next: RecordingSnapshot = {
        ...state,
        known: true,
        isRecording: recording,
        isPaused: recording && action.state.is_paused === true,
        isActive: recording && action.state.is_active === true,
        recordingDuration: recording ? number(action.state.recording_duration) : null,
        activeDuration: recording ? number(action.state.active_duration) : null,
      };
      // A page opened while a recording runs sees it as recording at once.
      if (recording && (state.status === 'idle' || state.status === 'starting')) return { ...next, status: 'recording', statusMessage: null };
      return next;
    }
    case 'poll-failed':
      return state.known ? state : { ...state, known: true };
    case 'started':
      return { ...state, isRecording: true, isActive: true, isPaused: false, status: 'recording', statusMessage: null };
    case 'starting':
      return state.status === 'recording' ? state : { ...state, status: 'starting', statusMessage: null };
    case 'shutdown-progress':
      if (action.stage !== 'stopping_audio') return state;
      if (state.status === 'recording' || (state.status === 'idle' && state.isRecording)) return { ...state, status: 'stopping' };
      return state;
    case 'stopped': {
      const keep = state.status === 'stopping' || state.status === 'processing' || state.status === 'saving';
      return {
        ...state,
        isRecording: false,
        isPaused: false,
        isActive: false,
        recordingDuration: null,
        activeDuration: null,
        status: keep ? state.status : 'stopping',
      };
    }
    case 'paused':
      return { ...state, isPaused: true, isActive: false };
    case 'resumed':
      return { ...state, isPaused: false, isActive: true };
    case 'set-status':
      return { ...state, status: action.status, statusMessage: action.message };
    case 'settled':
      return state.status === 'stopping' ? { ...state, isRecording: false, isPaused: false, isActive: false, status: 'idle', statusMessage: null } : state;
  }
}

export interface RecordingStateValue extends RecordingSnapshot {
  isStopping: boolean;
  isProcessing: boolean;
  isSaving: boolean;
  isStartingRecording: boolean;
  setStatus: (status: RecordingStatus, message?: string) => void;
}

const RecordingStateContext = createContext<RecordingStateValue | null>(null);

const POLL_MS = 500;
/** How long "stopping" may stand without a stop routine before the back end's word settles it. */
export const STUCK_STOPPING_MS = 15_000;

export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(recordingReducer, INITIAL_RECORDING_STATE);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const live = useRef(true);

  const poll = useCallback(async () => {
    try {
      const answer = await invoke(Command.get_recording_state);
      if (live.current && answer && typeof answer === 'object') dispatch({ type: 'polled', state: answer });
      return answer?.is_recording === true;
    } catch (error) {
      console.warn('Could not read the recording state', error);
      if (live.current) dispatch({ type: 'poll-failed' });
      return false;
    }
  }, []);
  const startPolling = useCallback(() => {
    if (timer.current) return;
    timer.current = setInterval(() => void poll(), POLL_MS);
  }, [poll]);
  const stopPolling = useCallback(() => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  }, []);

  useEffect(() => {
    live.current = true;
    void poll().then((recording) => {
      if (recording && live.current) startPolling();
    });
    return () => {
      live.current = false;
      stopPolling();
    };
  }, [poll, startPolling, stopPolling]);

  useBridgeEvent(AppEvent.recording_started, () => {
    dispatch({ type: 'started' });
    startPolling();
  });
  useBridgeEvent(AppEvent.recording_starting, () => dispatch({ type: 'starting' }));
  useBridgeEvent(AppEvent.recording_shutdown_progress, (p) => dispatch({ type: 'shutdown-progress', stage: String(p?.stage ?? '') }));
  useBridgeEvent(AppEvent.recording_stopped, () => {
    stopPolling();
    dispatch({ type: 'stopped' });
  });
  useBridgeEvent(AppEvent.recording_paused, () => dispatch({ type: 'paused' }));
  useBridgeEvent(AppEvent.recording_resumed, () => dispatch({ type: 'resumed' }));

  // The microphone's troubles while recording.
  const t = useT();
  const tellMic = (event: MicEventName, p: MicEvent | null | undefined) => {
    if (event === AppEvent.mic_swap_failed && p?.error) console.warn(`Moving the recording to another microphone failed: ${p.error}`);
    const notice = micNotice(event, p);
    const description = notice.description && t(notice.description, { device: notice.device });
    toast[notice.level](t(notice.title, { device: notice.device }), { id: MIC_NOTICE_ID, description });
  };
  useBridgeEvent(AppEvent.mic_device_switched, (p) => tellMic(AppEvent.mic_device_switched, p));
  useBridgeEvent(AppEvent.mic_swap_failed, (p) => tellMic(AppEvent.mic_swap_failed, p));
  useBridgeEvent(AppEvent.mic_recovery_exhausted, (p) => tellMic(AppEvent.mic_recovery_exhausted, p));
  useBridgeEvent(AppEvent.mic_unavailable, () => toast.warning(t('x151.no_microphone_available_recording_system')));
  useBridgeEvent(AppEvent.mic_silent, () => toast.warning(t('v19.mic.silent')));

  // A "stopping" that no stop routine of this page follows (the stop came from another window,
  // or its routine ended elsewhere) would stay for good: once the back end has no recording and
  // the state has not moved for a while, the page follows the back end and is idle again.
  useEffect(() => {
    if (state.status !== 'stopping') return;
    const timer = setTimeout(() => {
      if (isStopFlowRunning()) return;
      void invoke(Command.get_recording_state).then(
        (answer) => {
          if (live.current && answer?.is_recording !== true) dispatch({ type: 'settled' });
        },
        () => {},
      );
    }, STUCK_STOPPING_MS);
    return () => clearTimeout(timer);
  }, [state.status, state.isRecording]);

  const setStatus = useCallback((status: RecordingStatus, message?: string) => dispatch({ type: 'set-status', status, message: message ?? null }), []);
  const value = useMemo<RecordingStateValue>(
    () => ({
      ...state,
      isStopping: state.status === 'stopping',
      isProcessing: state.status === 'processing',
      isSaving: state.status === 'saving',
      isStartingRecording: state.status === 'starting',
      setStatus,
    }),
    [state, setStatus],
  );
  return <RecordingStateContext.Provider value={value}>{children}</RecordingStateContext.Provider>;
}

export function useRecordingState(): RecordingStateValue {
  const value = useContext(RecordingStateContext);
  if (!value) throw new Error('useRecordingState must be used within a RecordingStateProvider');
  return value;
}

/** The recording state when a provider is mounted above, else null (for code shared with pages without one). */
export function useOptionalRecordingState(): RecordingStateValue | null {
  return useContext(RecordingStateContext);
}
