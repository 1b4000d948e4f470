// What the main window tells about the microphone of a running recording. A failed move to
// another microphone is not the end: the device monitor reports the lost microphone again and
// the back end tries once more, until it gives up for the recording ("mic-recovery-exhausted").
// So only that last event is told as a failure, with what to do next; the back end's own text of
// a failed attempt is English and technical, and goes to the log instead of the notice.
import { AppEvent } from '../bridge/names';

export interface MicEvent {
  device_name?: string;
  device_label?: string;
  error?: string;
}

export type MicEventName = typeof AppEvent.mic_device_switched | typeof AppEvent.mic_swap_failed | typeof AppEvent.mic_recovery_exhausted;

export interface MicNotice {
  level: 'info' | 'warning' | 'error';
  title: 'x151.mic_switched' | 'recordingNotice.micLostTrying' | 'x151.mic_fallback_failed';
  /** The line under the title, with the device and the next step. */
  description?: 'recordingNotice.micGone';
  device: string;
}

/** One notice stands for the microphone at a time: each event replaces the one before. */
export const MIC_NOTICE_ID = 'recording-microphone';

export function micDeviceName(payload: MicEvent | null | undefined): string {
  return payload?.device_label?.trim() || payload?.device_name?.trim() || '';
}

export function micNotice(event: MicEventName, payload: MicEvent | null | undefined): MicNotice {
  const device = micDeviceName(payload);
  switch (event) {
    case AppEvent.mic_device_switched:
      return { level: 'info', title: 'x151.mic_switched', device };
    case AppEvent.mic_swap_failed:
      return { level: 'warning', title: 'recordingNotice.micLostTrying', device };
    case AppEvent.mic_recovery_exhausted:
      return { level: 'error', title: 'x151.mic_fallback_failed', description: 'recordingNotice.micGone', device };
  }
}
