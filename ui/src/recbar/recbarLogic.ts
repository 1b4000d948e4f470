// The recording bar's arithmetic: the clock text, the smoothed meter and the two-click stop.

import type { RecbarState } from '../bridge/names';

export const POLL_MS = 250;
export const BUSY_AFTER_MS = 400;
export const MARKED_MS = 1500;

/** The bar's clock is the pages' one: "M:SS" below an hour, else "H:MM:SS". */
export { clock as formatRecordingClock } from '../lib/format';

/** The recording time of the whole meeting: the earlier parts plus this one. */
export function totalSeconds(state: RecbarState | null): number {
  if (!state) return 0;
  return (state.offsetSeconds || 0) + (state.seconds || 0);
}

/**
 * The meter's next level: a louder input shows at once, a quieter one falls by at most a fifth
 * per answer. Quiet speech already fills a good part of the meter (2.2 × √level).
 */
export function nextShownLevel(shown: number, level: number | null): number {
  const input = typeof level === 'number' && Number.isFinite(level) ? Math.max(0, level) : 0;
  const target = Math.min(1, 2.2 * Math.sqrt(input));
  if (target > shown) return target;
  return Math.max(target, 0.8 * shown);
}

/** The meter's fill in percent; empty while paused. */
export function meterPercent(shown: number, paused: boolean): number {
  return paused ? 0 : Math.round(100 * shown);
}

/** What a click on the stop button does: the first arms it, a second while armed stops. */
export function stopClick(armed: boolean): { armed: boolean; send: boolean } {
  return armed ? { armed: false, send: true } : { armed: true, send: false };
}

/** The marker text of an important moment: the star, a blank, the label. */
export function importantMarkerText(label: string): string {
  return `★ ${label}`;
}
