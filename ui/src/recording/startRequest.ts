// How the frame asks for a recording: it never starts one itself. It leaves the mode for the home
// page and either tells the open home page at once or opens it with a flag it reads on arrival.
import { navigate } from '../lib/router';
import { readSession, writeLocal, writeSession } from '../lib/storage';

export type RecordingMode = 'online' | 'in_person';

export const RECORDING_SESSION_KEY = 'tovrinax.recordingSession';
export const AUTO_START_KEY = 'autoStartRecording';
export const START_FROM_SIDEBAR = 'start-recording-from-sidebar';

export function requestRecordingStart(mode: RecordingMode, homeOpen: boolean): void {
  writeLocal(RECORDING_SESSION_KEY, JSON.stringify({ mode, expected: '' }));
  if (homeOpen) {
    window.dispatchEvent(new Event(START_FROM_SIDEBAR));
    return;
  }
  writeSession(AUTO_START_KEY, 'true');
  navigate('/');
}

/** Reads and clears the flag a start request left for the home page. */
export function takeAutoStart(): boolean {
  const pending = readSession(AUTO_START_KEY) === 'true';
  if (pending) writeSession(AUTO_START_KEY, null);
  return pending;
}
