// The talk-time texts and links of the people page, the project statistics and the meeting
// statistics: durations, shares, pace, dates, and the geometry of the trend chart.
import type { DateFormat } from '../i18n';
import { formatPercent } from '../i18n/numbers';

export type Translate = (key: string, values?: Record<string, string | number>) => string;

/** "about 42 s", "about 5 min", "about 1 h 20 min", "about 2 h". */
export function talkTime(t: Translate, seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  if (whole < 60) return t('talkLib.x1', { s: whole });
  const minutes = Math.round(whole / 60);
  if (minutes < 60) return t('talkLib.x2', { m: minutes });
  const h = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? t('talkLib.x4', { h }) : t('talkLib.x3', { h, rest });
}

/** A share (0.5) as the interface language writes a percentage ("50%", "50 %"), a dash for none. */
export function percent(value: number | null | undefined, lang: string): string {
  return typeof value === 'number' && Number.isFinite(value) ? formatPercent(value, lang) : '—';
}

export function pace(t: Translate, unitsPerMinute: number | null | undefined): string {
  return typeof unitsPerMinute === 'number' && Number.isFinite(unitsPerMinute)
    ? t('talkLib.x5', { n: Math.round(unitsPerMinute) })
    : '—';
}

/** A meeting's day under a chart column: month and day alone, in the interface language. */
export function chartDay(dates: DateFormat, stored: string): string {
  return dates.parts(stored, { month: 'numeric', day: 'numeric' });
}

export const personLink = (key: string) => `/people?key=${encodeURIComponent(key)}`;
export const meetingLink = (id: string) => `/meeting-details?id=${encodeURIComponent(id)}`;
export const projectLink = (id: string) => `/project?id=${encodeURIComponent(id)}`;

// ---- trend chart ---------------------------------------------------------------------------------

export const CHART = { width: 560, left: 44, right: 12, top: 10, bottom: 22 } as const;

export interface ChartPoint {
  label: string;
  title?: string;
  value: number | null;
  onClick?: () => void;
}

const valued = (value: number | null): value is number => typeof value === 'number' && Number.isFinite(value);

/** The top of the scale: the given maximum, else 1.1 × the largest value, else 1. */
export function scaleTop(points: ChartPoint[], max?: number): number {
  if (max !== undefined) return max;
  const largest = Math.max(0, ...points.map((p) => p.value).filter(valued));
  return largest > 0 ? largest * 1.1 : 1;
}

export interface PlacedPoint extends ChartPoint {
  x: number;
  y: number | null;
}

export function placePoints(points: ChartPoint[], height: number, top: number): PlacedPoint[] {
  const plotWidth = CHART.width - CHART.left - CHART.right;
  const plotHeight = height - CHART.top - CHART.bottom;
  return points.map((point, i) => ({
    ...point,
    x: points.length === 1 ? CHART.left + plotWidth / 2 : CHART.left + (i * plotWidth) / (points.length - 1),
    y: valued(point.value) ? CHART.top + plotHeight - (Math.min(point.value, top) / top) * plotHeight : null,
  }));
}

/** The runs of consecutive valued points; a point without value breaks the line. */
export function lineRuns(points: PlacedPoint[]): PlacedPoint[][] {
  const runs: PlacedPoint[][] = [];
  let run: PlacedPoint[] = [];
  for (const point of points) {
    if (point.y === null) {
      if (run.length) runs.push(run);
      run = [];
    } else run.push(point);
  }
  if (run.length) runs.push(run);
  return runs;
}

/** Whether point i gets its label under the chart: every k-th point and the last. */
export function labelShown(i: number, count: number): boolean {
  const k = Math.max(1, Math.ceil(count / 8));
  return i % k === 0 || i === count - 1;
}

export const hasValues = (points: ChartPoint[]) => points.some((p) => valued(p.value));
