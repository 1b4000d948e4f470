// How the frame asks for a recording: it never starts one itself. It leaves the mode for the home
// page and either tells the open home page at once or opens it with a flag it reads on arrival.
import { navigate } from '../lib/router';
import { readLocalJson, writeLocal, writeSession } from '../lib/storage';

export type RecordingMode = 'online' | 'in_person';

export const RECORDING_SESSION_KEY = 'tovrinax.recordingSession';
export const AUTO_START_KEY = 'autoStartRecording';
/** Tells an open home page that a start was asked for while it was already open. */
export const START_FROM_SIDEBAR = 'start-recording-from-sidebar';
/** Tells an open home page to take the start flag at once (a continuation prepared elsewhere). */
export const AUTO_START_EVENT = 'auto-start-recording';
/** The meeting a prepared continuation records into, kept for the next start. */
export const RESUME_TARGET_KEY = 'resume_target';

/** The mode of the coming recording and the participants expected, as the start screen left them. */
export interface RecordingSession {
  mode: RecordingMode;
  expected: string;
}

export function readRecordingSession(): RecordingSession | null {
  const value = readLocalJson<unknown>(RECORDING_SESSION_KEY, null);
  if (!value || typeof value !== 'object') return null;
  const { mode, expected } = value as { mode?: unknown; expected?: unknown };
  if (mode !== 'in_person' && mode !== 'online') return null;
  return { mode, expected: typeof expected === 'string' ? expected : '' };
}

export function writeRecordingSession(session: RecordingSession): void {
  writeLocal(RECORDING_SESSION_KEY, JSON.stringify(session));
}

export function requestRecordingStart(mode: RecordingMode, homeOpen: boolean): void {
  writeRecordingSession({ mode, expected: '' });
  if (homeOpen) {
    window.dispatchEvent(new Event(START_FROM_SIDEBAR));
    return;
  }
  writeSession(AUTO_START_KEY, 'true');
  navigate('/');
}
