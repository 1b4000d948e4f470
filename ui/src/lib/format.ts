// Small display rules of the frame.

const VERSION = /^(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:-rc\.?(\d+))?/;

/**
 * The version as the rail shows it: "2.0.0" → "V2.0", "1.8.11-rc.2" → "V1.8.11 rc2". A patch of 0
 * is left out; a text that does not start with digits is shown as it is.
 */
export function shortVersion(version: string): string {
  const match = VERSION.exec(version);
  if (!match) return version;
  const [, major, minor = '0', patch, rc] = match;
  let text = `V${Number(major)}.${Number(minor)}`;
  if (patch !== undefined && Number(patch) !== 0) text += `.${Number(patch)}`;
  if (rc !== undefined) text += ` rc${Number(rc)}`;
  return text;
}

/** A count badge: nothing for 0 or less, "99+" above 99. */
export function badgeText(count: number): string | null {
  if (!Number.isFinite(count) || count <= 0) return null;
  return count > 99 ? '99+' : String(Math.floor(count));
}

/** The audio formats a drop onto the window may import, with their display names. */
export const DROPPABLE_AUDIO = ['mp4', 'm4a', 'wav', 'mp3', 'flac', 'ogg', 'aac', 'mkv', 'webm', 'wma'] as const;
export const DROPPABLE_AUDIO_NAMES = 'MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA';

/** The first dropped path whose extension (lower-cased, after the last dot) is an audio format. */
export function firstAudioPath(paths: readonly string[]): string | null {
  for (const path of paths) {
    const name = path.split(/[\\/]/).pop() ?? '';
    const dot = name.lastIndexOf('.');
    if (dot < 0) continue;
    if ((DROPPABLE_AUDIO as readonly string[]).includes(name.slice(dot + 1).toLowerCase())) return path;
  }
  return null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Seconds as "m:ss", or "h:mm:ss" from one hour on; fractions are cut, negative or unknown times read 0:00. */
export function clock(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
