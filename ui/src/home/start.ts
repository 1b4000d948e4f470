// Starting a recording from the home page: the start command with its time limit, and the reading
// of a failure (the speech-model check is recording/speechModelCheck.ts).
import { invoke } from '../bridge';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

export const START_TIMEOUT_MS = 120_000;
export const RUNTIME_FAILURE = 'TRANSCRIPTION_RUNTIME_INITIALIZATION_FAILED';

export interface StartDevices {
  micDevice: string | null;
  systemDevice: string | null;
}

/**
 * The start command, failing with "Recording start timed out after 120s" when it takes longer.
 * `recordOnly` records this one meeting without transcribing it, whatever the preferences say.
 */
export function startRecordingCommand(devices: StartDevices, meetingName: string, timeoutMs = START_TIMEOUT_MS, recordOnly = false): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Recording start timed out after ${Math.round(timeoutMs / 1000)}s`)), timeoutMs);
    invoke(Command.start_recording_with_devices_and_meeting, {
      micDeviceName: devices.micDevice || null,
      systemDeviceName: devices.systemDevice || null,
      meetingName,
      ...(recordOnly ? { recordOnly: true } : {}),
    }).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** Forgets a prepared continuation: the key and the back end's note of it. */
export function cancelResumeTarget(removeKey: () => void): void {
  removeKey();
  invoke(Command.recording_resume_cancel).catch(logFailure(Command.recording_resume_cancel));
}
