// The home page's rules that need no screen: the meeting link, the expected participants, the
// default meeting title, the kind of a start failure, and the small sums of the live view.
import { clock } from '../lib/format';
import { readLocal, readSession } from '../lib/storage';
import { RESUME_TARGET_KEY, parseExpectedSpeakers } from '../recording/startRequest';

export type StartMode = 'in_person' | 'online' | 'upload';

export const HOME_MODE_KEY = 'tovrinax.home.mode';
export const SPEAKER_HINT_KEY = 'tovrinax.speakerHintDismissed';
export const COPILOT_OPEN_KEY = 'tovrinax.liveCopilot.open';
export const COPILOT_WIDTH_KEY = 'tovrinax.liveCopilot.width';

// The meeting hosts the program opens a link to; the back end opens the same list.
export const MEETING_HOSTS: Readonly<Record<string, 'meet' | 'teams'>> = {
  'meet.google.com': 'meet',
  'teams.microsoft.com': 'teams',
  'teams.live.com': 'teams',
  'teams.cloud.microsoft': 'teams',
};

export interface MeetingLink {
  url: string;
  platform: 'meet' | 'teams';
}

/** The link in normalised form when it is a meeting link the page accepts, else null. */
export function parseMeetingLink(text: string): MeetingLink | null {
  const trimmed = text.trim();
  if (!trimmed || trimmed.length > 2000) return null;
  // eslint-disable-next-line no-control-regex
  if (/[\s\u0000-\u001f\u007f\\]/.test(trimmed)) return null;
  if (!/^https:\/\//i.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password || url.port) return null;
  const platform = MEETING_HOSTS[url.hostname];
  if (!platform) return null;
  if (!url.pathname.replace(/\/+$/, '')) return null;
  return { url: url.toString(), platform };
}

/** Empty, or one or two numbers from 1 to 20 with an optional range sign, the first not above the second. */
export function expectedParticipantsValid(text: string): boolean {
  return !text.trim() || parseExpectedSpeakers(text) !== null;
}

// A recording's default title is the live transcript's own.
export { defaultMeetingTitle } from '../recording/liveTranscript';

export type StartErrorKind = 'savedDevice' | 'microphone' | 'systemAudio' | 'permission' | 'other';

/**
 * The kind of a start failure: the back end's refusals by the kind they carry, in any interface
 * language; a text without one (the page's own time limit) by its words.
 */
export function startErrorKind(text: string, kind?: string): StartErrorKind {
  if (kind === 'microphoneFailed') return 'microphone';
  if (kind === 'systemAudioFailed') return 'systemAudio';
  if (kind !== undefined && kind !== 'other') return 'other';
  if (text.startsWith('Your saved ') && text.includes('Choose a device in Recording Settings.')) return 'savedDevice';
  if (text.includes('microphone') || text.includes('mic') || text.includes('input')) return 'microphone';
  if (text.includes('system audio') || text.includes('speaker') || text.includes('output')) return 'systemAudio';
  if (text.includes('permission')) return 'permission';
  return 'other';
}

export const START_ERROR_KEYS: Readonly<Record<StartErrorKind, { title: string; body: string }>> = {
  savedDevice: { title: 'v187.start.savedDeviceTitle', body: 'v187.start.savedDevice' },
  microphone: { title: 'v187.start.micTitle', body: 'v187.start.mic' },
  systemAudio: { title: 'v187.start.systemTitle', body: 'v187.start.system' },
  permission: { title: 'v187.start.permissionTitle', body: 'v187.start.permission' },
  other: { title: 'v187.start.otherTitle', body: 'v187.start.other' },
};

export function greetingKey(hour: number): string {
  if (hour >= 5 && hour <= 11) return 'v20.home.hello.morning';
  if (hour >= 12 && hour <= 17) return 'v20.home.hello.afternoon';
  return 'v20.home.hello.evening';
}

/** The stored start mode, "upload" read back as in person; null when none is stored. */
export function storedStartMode(): 'in_person' | 'online' | null {
  const stored = readLocal(HOME_MODE_KEY);
  if (stored === 'online') return 'online';
  if (stored === 'in_person' || stored === 'upload') return 'in_person';
  return null;
}

/** The title of a prepared continuation, when one is waiting. */
export function resumeTargetTitle(): string | null {
  const raw = readSession(RESUME_TARGET_KEY);
  if (!raw) return null;
  try {
    const target = JSON.parse(raw) as { title?: unknown; meetingTitle?: unknown };
    const title = typeof target.title === 'string' ? target.title : typeof target.meetingTitle === 'string' ? target.meetingTitle : null;
    return title?.trim() ? title : null;
  } catch {
    return null;
  }
}

/** The file name the stop is given: the stop itself does not write to it. */
export function stopSavePath(dataFolder: string, now: Date): string {
  const stamp = now.toISOString().replace(/[:.]/g, '-');
  return `${dataFolder.replace(/[\\/]+$/, '')}/recording-${stamp}.wav`;
}

/** Seconds as "m:ss", or "h:mm:ss" from one hour. */
export function elapsedText(seconds: number | null | undefined): string {
  return clock(seconds ?? 0);
}

export const COPILOT_DEFAULT_WIDTH = 360;

/** The assistant panel's width kept within the window: at least 280, at most 60 % and leaving 400 px. */
export function clampPanelWidth(width: number, windowWidth: number): number {
  const upper = Math.max(280, Math.min(windowWidth * 0.6, windowWidth - 400));
  return Math.round(Math.min(Math.max(width, 280), upper));
}

export type MarkerKind = 'important' | 'off' | 'notice';

export const MARKERS: Readonly<Record<MarkerKind, { symbol: string; key: string }>> = {
  important: { symbol: '★', key: 'v19.mark.line' },
  off: { symbol: '■', key: 'v19.mark.offLine' },
  notice: { symbol: '●', key: 'v19.mark.noticeLine' },
};

/** Ctrl (or Meta) + Shift + M, without Alt and not a held-down repeat. */
export function isMarkerShortcut(event: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'ctrlKey' | 'metaKey' | 'altKey' | 'repeat'>): boolean {
  return event.key.toLowerCase() === 'm' && event.shiftKey && (event.ctrlKey || event.metaKey) && !event.altKey && !event.repeat;
}
