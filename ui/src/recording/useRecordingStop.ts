// The web UI's side of the end of a recording: wait for the last transcript lines, store the
// meeting (or append the new part to the meeting it continues), start the follow-up work and
// open the meeting page. The back end writes the meeting folder; only this flow enters the
// meeting into the database, so until it succeeds the recovery copy stays unsaved.
import { createElement, useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { invoke, listen, type Unlisten } from '../bridge';
import { applyDefaultSummaryLanguage, detectAndKeepSummaryLanguage } from '../config/summaryLanguage';
import { useT } from '../i18n';
import { navigate } from '../lib/router';
import { readSession, writeSession } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { useSidebar, type CurrentMeeting } from '../meetings/SidebarProvider';
import type { LiveTranscript } from './liveTranscript';
import { MeetingLinkAction } from './MeetingLinkAction';
import { CURRENT_MEETING_KEY } from './recoveryStore';
import { countCompletedMeeting } from './meetingCount';
import { MeetingService, TranscriptionService } from './services';
import { RESUME_TARGET_KEY, sessionSpeakerSettings } from './startRequest';
import { useRecordingState } from './RecordingState';
import { isStopFlowRunning, setStopFlowRunning } from './stopFlowFlag';
import { useTranscripts } from './TranscriptProvider';
import { failureText } from '../i18n/failure';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type RecordingStopped } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export type RecordingStatus = 'idle' | 'starting' | 'recording' | 'stopping' | 'processing' | 'saving' | 'completed' | 'error';

/** The shared recording status the flow reports to; the recording-state service provides it. */
export interface RecordingStatusControl {
  status: string;
  setStatus: (status: RecordingStatus, message?: string) => void;
}

export const LAST_PART_KEY = 'last_recording_part';
export const LAST_FOLDER_KEY = 'last_recording_folder_path';
export const LAST_NAME_KEY = 'last_recording_meeting_name';
/** Set once the stopped recording is stored; a new stop or start clears it. */
export const SAVED_RECORDING_KEY = 'last_recording_saved';

const WAIT_LIMIT_MS = 60_000;
const POLL_MS = 500;
const QUIET_AFTER_MS = 8_000;
const LATE_LINES_MS = 4_000;
const SETTLE_MS = 500;
const OPEN_MEETING_AFTER_MS = 2_000;
const TOAST_MS = 10_000;

// ---- the stored description of the part that just stopped -------------------------------------

export interface RecordingPart {
  partIndex: number;
  offsetSeconds: number;
  resumeMeetingId: string | null;
  origin: string | null;
  startedAt: string | null;
  /** The part was recorded without a transcript (record-only): no speech model heard it. */
  recordOnly: boolean;
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const nonEmpty = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function partFromStopPayload(payload: Partial<RecordingStopped> | Record<string, unknown> | null | undefined): RecordingPart {
  const p = payload ?? {};
  return {
    partIndex: finite(p.part_index) ? p.part_index : 1,
    offsetSeconds: finite(p.offset_seconds) ? p.offset_seconds : 0,
    resumeMeetingId: nonEmpty(p.resume_meeting_id),
    origin: nonEmpty(p.part_origin),
    startedAt: nonEmpty(p.part_started_at),
    recordOnly: p.record_only === true,
  };
}

/** Whether a part continues an earlier meeting rather than starting a new one. */
export function continuesMeeting(part: Partial<RecordingPart> | null | undefined): part is RecordingPart & { resumeMeetingId: string } {
  return !!part && typeof part.resumeMeetingId === 'string' && part.resumeMeetingId !== '' && finite(part.partIndex) && part.partIndex >= 2;
}

/** Keeps what "recording-stopped" tells about the folder, the name and the part for the save. */
export function rememberStoppedRecording(payload: Partial<RecordingStopped> | null | undefined): void {
  writeSession(SAVED_RECORDING_KEY, null);
  writeSession(LAST_PART_KEY, JSON.stringify(partFromStopPayload(payload)));
  const folder = payload?.folder_path;
  if (typeof folder === 'string') writeSession(LAST_FOLDER_KEY, folder);
  const name = payload?.meeting_name;
  if (typeof name === 'string') writeSession(LAST_NAME_KEY, name);
}

function readStoredPart(): RecordingPart | null {
  const raw = readSession(LAST_PART_KEY);
  if (!raw) return null;
  try {
    return JSON.parse(raw) as RecordingPart;
  } catch {
    return null;
  }
}

// ---- the flow ----------------------------------------------------------------------------------

export interface StopFlowDeps {
  setStatus: (status: RecordingStatus, message?: string) => void;
  setIsRecording: (on: boolean) => void;
  setIsRecordingDisabled: (disabled: boolean) => void;
  transcriptsRef: MutableRefObject<LiveTranscript[]>;
  flushBuffer: () => void;
  meetingTitle: () => string;
  markMeetingAsSaved: () => Promise<void>;
  clearTranscripts: () => void;
  refetchMeetings: () => Promise<void>;
  setCurrentMeeting: (meeting: CurrentMeeting) => void;
  setIsMeetingActive?: (active: boolean) => void;
  t: (key: string, values?: Record<string, unknown>) => string;
  sleep?: (ms: number) => Promise<void>;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let pendingStoppedStep: Promise<void> | null = null;

/**
 * Runs the storage step of a "recording-stopped" event; the flow waits for it before it starts.
 * The step never fails: a failure is logged here and the flow goes on with what is stored.
 */
export function handleRecordingStopped(payload: Partial<RecordingStopped> | null | undefined): Promise<void> {
  const step = Promise.resolve()
    .then(() => rememberStoppedRecording(payload))
    .catch(logFailure('Keeping the stopped recording\'s folder and name for the save'));
  pendingStoppedStep = step;
  void step.finally(() => {
    if (pendingStoppedStep === step) pendingStoppedStep = null;
  });
  return step;
}

async function waitForTranscription(deps: StopFlowDeps, sleep: (ms: number) => Promise<void>): Promise<{ done: boolean; timedOut: boolean }> {
  let done = false;
  let unlisten: Unlisten | null = null;
  try {
    unlisten = await TranscriptionService.onTranscriptionComplete(() => {
      done = true;
    });
  } catch (error) {
    console.warn('Could not listen for the end of transcription:', error);
  }
  let counted = 0;
  try {
    while (counted < WAIT_LIMIT_MS && !done) {
      let status;
      try {
        status = await TranscriptionService.getTranscriptionStatus();
      } catch (error) {
        console.warn('Transcription status query failed:', error);
        break;
      }
      if (!status.is_processing && status.chunks_in_queue === 0) {
        done = true;
        break;
      }
      if (status.last_activity_ms > QUIET_AFTER_MS && status.chunks_in_queue === 0) {
        done = true;
        break;
      }
      if (status.chunks_in_queue > 0) deps.setStatus('processing', `Processing ${status.chunks_in_queue} remaining chunks...`);
      await sleep(POLL_MS);
      counted += POLL_MS;
    }
  } finally {
    unlisten?.();
  }
  return { done, timedOut: !done && counted >= WAIT_LIMIT_MS };
}

async function summaryLanguageOfNewMeeting(meetingId: string, lines: readonly LiveTranscript[], t: StopFlowDeps['t']): Promise<void> {
  let applied: string | null;
  try {
    applied = await applyDefaultSummaryLanguage(meetingId);
  } catch (error) {
    console.warn('Could not apply the default summary language:', error);
    toast.warning(t('x151.could_not_apply_default_summary_language'), { description: t('x151.the_meeting_was_saved_but_the_default_su') });
    return;
  }
  if (applied) return;
  try {
    await detectAndKeepSummaryLanguage(
      meetingId,
      lines.map((line) => line.text),
    );
  } catch (error) {
    console.warn('Could not detect the summary language:', error);
    toast.warning(t('x151.could_not_detect_summary_language'), { description: t('x151.the_meeting_was_saved_but_auto_could_not') });
  }
}

/** Stores the stopped recording as a meeting and opens it; answers the meeting id. */
async function saveStoppedRecording(deps: StopFlowDeps, sleep: (ms: number) => Promise<void>): Promise<string> {
  const { t } = deps;
  deps.setStatus('saving', 'Saving meeting to database...');
  const lines = [...deps.transcriptsRef.current];
  const folder = readSession(LAST_FOLDER_KEY);
  const name = readSession(LAST_NAME_KEY);
  const part = readStoredPart();
  const appended = continuesMeeting(part);

  let title = name || deps.meetingTitle() || 'New Meeting';
  let answer: { meeting_id?: unknown } | null;
  if (continuesMeeting(part)) {
    answer = await invoke(Command.api_append_recording_part, {
      meetingId: part.resumeMeetingId,
      transcripts: lines,
      folderPath: folder,
      partIndex: part.partIndex,
      offsetSeconds: finite(part.offsetSeconds) ? part.offsetSeconds : 0,
      origin: part.origin ?? 'resume',
      startedAt: part.startedAt ?? null,
    });
  } else {
    answer = await MeetingService.saveMeeting(title, lines, folder, sessionSpeakerSettings());
  }
  const meetingId = answer?.meeting_id;
  if (typeof meetingId !== 'string' || !meetingId) throw new Error('No meeting ID received from save operation');

  await invoke(Command.copilot_attach_meeting, { meetingId }).catch((error) =>
    console.warn('Saving live copilot data failed (kept in the meeting folder):', error),
  );
  if (!appended) await summaryLanguageOfNewMeeting(meetingId, lines, t);
  await deps.markMeetingAsSaved();

  if (appended) {
    window.dispatchEvent(new CustomEvent(WindowEvent.meetingPartsChanged, { detail: { meetingId } }));
  } else {
    invoke(Command.diarization_auto_run, { meetingId }).catch((error) => console.warn('Auto speaker analysis skipped:', error));
  }
  writeSession(RESUME_TARGET_KEY, null);
  writeSession(LAST_PART_KEY, null);
  invoke(Command.recording_lock_clear).catch((error) => console.warn('recording lock clear failed:', error));
  invoke(Command.usage_save_session, { meetingId }).catch(logFailure(Command.usage_save_session));
  writeSession(LAST_FOLDER_KEY, null);
  writeSession(LAST_NAME_KEY, null);
  writeSession(CURRENT_MEETING_KEY, null);
  writeSession(SAVED_RECORDING_KEY, meetingId);

  await deps.refetchMeetings().catch((error) => console.warn('Could not reload the meetings:', error));
  try {
    const meeting = await MeetingService.getMeeting(meetingId);
    if (typeof meeting?.title === 'string') title = meeting.title;
  } catch (error) {
    console.warn('Could not read the saved meeting back:', error);
  }
  deps.setCurrentMeeting({ id: meetingId, title });
  countCompletedMeeting().catch((error) => console.warn('Failed to track meeting completion analytics:', error));

  deps.setStatus('completed');
  const toastId = `recording-saved-${meetingId}`;
  // The meeting page opens by itself below; the button is there only while another page shows.
  const action = createElement(MeetingLinkAction, { meetingId, label: t('rec.viewMeeting'), toastId });
  if (appended && !lines.length && part?.recordOnly !== true) {
    // A part whose speech came out as no line added nothing to read: the meeting keeps its lines
    // and the part's audio, and the user is told how to get the part's lines. One recorded
    // without a transcript is told as saved without one, as a fresh meeting is.
    toast.warning(t('appendedPart.noLines'), { id: toastId, description: t('appendedPart.noLinesHint'), action, duration: TOAST_MS });
  } else {
    toast.success(t('x151.recording_saved_successfully'), {
      id: toastId,
      // A meeting with no lines (recorded without a transcript) says how to get one.
      description: lines.length ? t('rec.savedSegments', { count: lines.length }) : t('speechFiles.savedNoTranscript'),
      action,
      duration: TOAST_MS,
    });
  }
  await sleep(OPEN_MEETING_AFTER_MS);
  navigate(`/meeting-details?id=${encodeURIComponent(meetingId)}&source=recording`);
  deps.clearTranscripts();
  deps.setStatus('idle');
  return meetingId;
}

/**
 * The stop routine. One run at a time: a second call while one runs returns at once. `save`
 * false waits and flushes like a save but stores nothing; the recovery copy stays unsaved.
 */
export async function runRecordingStop(deps: StopFlowDeps, save = true): Promise<void> {
  if (pendingStoppedStep) await pendingStoppedStep;
  if (isStopFlowRunning()) return;
  // The save is once per recording: a late second request (the frame and the page both asked)
  // finds the stopped recording already stored and would otherwise store an empty second meeting.
  const saved = readSession(SAVED_RECORDING_KEY);
  if (save && saved !== null) {
    console.info(`The stopped recording is already saved as ${saved}`);
    return;
  }
  setStopFlowRunning(true);
  const sleep = deps.sleep ?? realSleep;
  try {
    deps.setStatus('stopping');
    deps.setIsRecording(false);
    deps.setIsRecordingDisabled(true);

    deps.setStatus('processing', 'Waiting for transcription...');
    const { done, timedOut } = await waitForTranscription(deps, sleep);
    if (!timedOut) await sleep(LATE_LINES_MS);
    deps.setStatus('processing', 'Flushing transcript buffer...');
    deps.flushBuffer();
    await sleep(SETTLE_MS);

    if (save && done) {
      try {
        await saveStoppedRecording(deps, sleep);
      } catch (error) {
        const message = failureText(error, deps.t);
        console.error('Failed to save meeting to database:', error);
        deps.setStatus('error', message);
        toast.error(deps.t('x151.failed_to_save_meeting'), { description: message });
        deps.setIsRecordingDisabled(false);
        return;
      }
    } else {
      deps.setStatus('idle');
    }
    deps.setIsMeetingActive?.(false);
    deps.setIsRecordingDisabled(false);
  } catch (error) {
    console.error('Error in handleRecordingStop:', error);
    deps.setStatus('error', errorText(error));
    deps.setIsRecordingDisabled(false);
  } finally {
    setStopFlowRunning(false);
  }
}

declare global {
  interface Window {
    handleRecordingStop?: (save?: boolean) => Promise<void>;
  }
}

/**
 * Makes `stop` the window's `handleRecordingStop` until the returned function is called, which
 * puts back the one it replaced: the frame's routine stays reachable after a page that installed
 * its own is closed.
 */
export function installWindowStop(stop: (save?: boolean) => Promise<void>): () => void {
  const previous = window.handleRecordingStop;
  window.handleRecordingStop = stop;
  return () => {
    if (window.handleRecordingStop !== stop) return;
    if (previous) window.handleRecordingStop = previous;
    else delete window.handleRecordingStop;
  };
}

const noChange = () => {};

/**
 * The frame's stop routine: a recording stopped from the tray or the recording bar is saved
 * whichever page is open. The home page installs its own over it while it is open.
 */
export function RecordingStopService() {
  const { status, setStatus } = useRecordingState();
  const control = useMemo(() => ({ status, setStatus }), [status, setStatus]);
  useRecordingStop(noChange, noChange, control);
  return null;
}

/**
 * Installs the stop routine for the page that owns the recording controls: the listener that
 * keeps the stopped recording's folder, name and part, and the window-wide function
 * `handleRecordingStop` through which the frame and other pages run the routine.
 */
export function useRecordingStop(
  setIsRecording: (on: boolean) => void,
  setIsRecordingDisabled: (disabled: boolean) => void,
  recordingStatus?: RecordingStatusControl,
) {
  const t = useT();
  const transcripts = useTranscripts();
  const sidebar = useSidebar() as ReturnType<typeof useSidebar> & { setIsMeetingActive?: (active: boolean) => void };
  const [ownStatus, setOwnStatus] = useState<string>('idle');
  const status = recordingStatus?.status ?? ownStatus;
  const setStatus = useCallback(
    (next: RecordingStatus, message?: string) => (recordingStatus ? recordingStatus.setStatus(next, message) : setOwnStatus(next)),
    [recordingStatus],
  );

  const latest = useRef<StopFlowDeps>(null as unknown as StopFlowDeps);
  latest.current = {
    setStatus,
    setIsRecording,
    setIsRecordingDisabled,
    transcriptsRef: transcripts.transcriptsRef,
    flushBuffer: transcripts.flushBuffer,
    meetingTitle: () => transcripts.meetingTitle,
    markMeetingAsSaved: transcripts.markMeetingAsSaved,
    clearTranscripts: transcripts.clearTranscripts,
    refetchMeetings: sidebar.refetchMeetings,
    setCurrentMeeting: sidebar.setCurrentMeeting,
    setIsMeetingActive: sidebar.setIsMeetingActive,
    t,
  };

  useEffect(() => {
    let live = true;
    let unlisten: Unlisten | null = null;
    let unlistenStarted: Unlisten | null = null;
    listen(AppEvent.recording_stopped, (payload) => void handleRecordingStopped(payload))
      .then((u) => (live ? (unlisten = u) : u()))
      .catch((error) => console.warn('Could not listen to recording-stopped', error));
    listen(AppEvent.recording_started, () => void writeSession(SAVED_RECORDING_KEY, null))
      .then((u) => (live ? (unlistenStarted = u) : u()))
      .catch((error) => console.warn('Could not listen to recording-started', error));
    return () => {
      live = false;
      unlisten?.();
      unlistenStarted?.();
    };
  }, []);

  const handleRecordingStop = useCallback((save: boolean = true) => runRecordingStop(latest.current, save), []);

  useEffect(() => installWindowStop((save?: boolean) => handleRecordingStop(save ?? true)), [handleRecordingStop]);

  const setIsStopping = useCallback((on: boolean) => setStatus(on ? 'stopping' : 'idle'), [setStatus]);

  return useMemo(
    () => ({
      handleRecordingStop,
      isStopping: status === 'stopping',
      isProcessingTranscript: status === 'processing',
      isSavingTranscript: status === 'saving',
      summaryStatus: status === 'processing' ? ('processing' as const) : ('idle' as const),
      setIsStopping,
    }),
    [handleRecordingStop, status, setIsStopping],
  );
}
