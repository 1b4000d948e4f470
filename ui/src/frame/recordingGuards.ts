// The frame's decisions around recordings: when a meeting prompt may appear, and when the load
// guard steps in during an overloaded recording.

/** The one toast slot of the meeting-detected prompt and the calendar reminder. */
export const MEETING_PROMPT_ID = 'meeting-start-prompt';
/** After a calendar reminder, meeting-detected prompts stay away this long. */
export const CALENDAR_QUIET_MS = 300_000;

export const GUARD_TICK_MS = 5_000;
export const HIGH_LOAD_PERCENT = 95;
export const HIGH_LOAD_FOR_MS = 30_000;

/** A meeting-detected prompt may show once the calendar's quiet time has passed. */
export function detectPromptAllowed(now: number, quietUntil: number | null): boolean {
  return quietUntil === null || now >= quietUntil;
}

/** When the load has been high without a break: kept while it stays high, started now, or cleared. */
export function nextHighSince(highSince: number | null, loadPercent: number, now: number): number | null {
  if (loadPercent >= HIGH_LOAD_PERCENT) return highSince ?? now;
  return null;
}

export type GuardStep = 'none' | 'pause-translation' | 'offer-record-only';

/**
 * What one tick does once highSince is updated: an overload of 30 s pauses live translation when
 * it runs, else offers record-only mode once per recording when it can be switched on.
 */
export function guardStep(input: {
  highSince: number | null;
  now: number;
  translationOn: boolean;
  canSwitch: boolean | null;
  offered: boolean;
}): GuardStep {
  const { highSince, now } = input;
  if (highSince === null || now - highSince < HIGH_LOAD_FOR_MS) return 'none';
  if (input.translationOn) return 'pause-translation';
  if (!input.offered && input.canSwitch === true) return 'offer-record-only';
  return 'none';
}
