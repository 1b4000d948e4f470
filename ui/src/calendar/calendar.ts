import { AppEvent, type CalendarEventItem, type CalendarInfo } from '../bridge/names';
// The calendar helpers of the pages: the events they hear, the colours of calendars, and the week,
// day and time arithmetic of the calendar page (all in the computer's own time zone).

export const CALENDAR_UPDATED = AppEvent.calendar_updated;
export const CALENDAR_REMINDER = AppEvent.calendar_reminder;
export const CALENDAR_COLORS = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#6b7280'] as const;

/** One occurrence as the back end lists it. */
export type { CalendarEventItem };

/** Local midnight of the Monday of the date's week, moved by whole weeks. */
export function weekStartOf(date: Date, offset = 0): Date {
  const day = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  return addDays(day, -((day.getDay() + 6) % 7) + 7 * offset);
}

/** n calendar days later by the local calendar (a day across a clock change is still one day). */
export function addDays(date: Date, n: number): Date {
  const out = new Date(date);
  out.setDate(out.getDate() + n);
  return out;
}

const pad = (n: number) => String(n).padStart(2, '0');

export function localDayKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const DAY_MS = 86_400_000;

const HOUR_MS = 3_600_000;

// An all-day event starts at the midnight of its date in the zone the computer was in when its
// calendar was read, and an imported file is never read again: after the computer's zone changes
// (a trip, a file read elsewhere) that midnight can fall on another local day. Its date is the UTC
// date 13 hours after it, which is right for a calendar read in any zone from UTC−10 to UTC+13
// (Honolulu to Auckland in summer), whatever zone the computer is in now.
function allDayDate(event: CalendarEventItem, dayIndex = 0): string {
  return new Date(Date.parse(event.start) + 13 * HOUR_MS + dayIndex * DAY_MS).toISOString().slice(0, 10);
}

/** The local day an event is listed under: its start's, or an all-day event's own first date. */
export function eventDayKey(event: CalendarEventItem): string {
  return event.allDay ? allDayDate(event) : localDayKey(new Date(event.start));
}

/**
 * Whether the event belongs to the days from `from` up to (not including) `to`. A timed event
 * does when the back end listed it for them; an all-day event only when one of its own dates lies
 * among them, not when its midnight of another zone reaches into them.
 */
export function eventInDays(event: CalendarEventItem, from: Date, to: Date): boolean {
  if (!event.allDay) return true;
  const days = Math.max(1, Math.round((Date.parse(event.end) - Date.parse(event.start)) / DAY_MS));
  return allDayDate(event) < localDayKey(to) && allDayDate(event, days - 1) >= localDayKey(from);
}

/** The events by the day they are listed under, days in order, each day's events in start order. */
export function groupEventsByDay(events: CalendarEventItem[]): { day: string; events: CalendarEventItem[] }[] {
  const sorted = [...events].sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  const groups = new Map<string, CalendarEventItem[]>();
  for (const event of sorted) {
    const key = eventDayKey(event);
    groups.set(key, [...(groups.get(key) ?? []), event]);
  }
  return [...groups.keys()].sort().map((day) => ({ day, events: groups.get(day)! }));
}

// How far either side of its last read a calendar's events are kept: a subscription is read
// again and again, so 30 days of it; a file is read once, so a year and a day of it.
const SUBSCRIPTION_REACH_MS = 30 * DAY_MS;
const FILE_REACH_MS = 366 * DAY_MS;

/**
 * The time every enabled calendar holds events for, from the last read of each: events outside
 * it are not known to the program, so a week there is not a week without events. None when no
 * enabled calendar has been read yet.
 */
export function readSpan(calendars: Pick<CalendarInfo, 'source' | 'enabled' | 'lastSyncedAt'>[]): { from: Date; to: Date } | null {
  let from = -Infinity;
  let to = Infinity;
  for (const calendar of calendars) {
    const at = calendar.enabled && calendar.lastSyncedAt ? Date.parse(calendar.lastSyncedAt) : NaN;
    if (Number.isNaN(at)) continue;
    const reach = calendar.source === 'file' ? FILE_REACH_MS : SUBSCRIPTION_REACH_MS;
    from = Math.max(from, at - reach);
    to = Math.min(to, at + reach);
  }
  return Number.isFinite(from) && Number.isFinite(to) ? { from: new Date(from), to: new Date(to) } : null;
}

export function eventTimeLabel(event: CalendarEventItem, allDayText: string): string {
  if (event.allDay) return allDayText;
  const time = (text: string) => {
    const d = new Date(text);
    return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  };
  return `${time(event.start)}–${time(event.end)}`;
}

export function looksLikeCalendarUrl(text: string): boolean {
  return /^(https?|webcals?):\/\/\S+$/i.test(text.trim());
}

/** How a pasted feed link looks before it is tested: `unknown` is shown as nothing. */
export interface LinkVerdict {
  level: 'ok' | 'warn' | 'bad' | 'unknown';
  code: string;
}

const GOOGLE_HOSTS = ['calendar.google.com', 'www.google.com'];
const OUTLOOK_HOSTS = ['outlook.office365.com', 'outlook.office.com', 'outlook.live.com'];

/** Recognises the usual mistakes: a calendar's web page, Google's public address, Outlook's HTML link. */
export function checkCalendarLink(input: string): LinkVerdict | null {
  const text = input.trim();
  if (!text) return null;
  const bad = { level: 'bad', code: 'notUrl' } as const;
  if (!looksLikeCalendarUrl(text)) return bad;
  const webcal = /^webcals?:\/\//i.test(text);
  let url: URL;
  try {
    url = new URL(webcal ? text.replace(/^webcals?:\/\//i, 'https://') : text);
  } catch {
    return bad;
  }
  const host = url.hostname.toLowerCase();
  const path = url.pathname.toLowerCase();
  if (GOOGLE_HOSTS.includes(host)) {
    if (!path.includes('/calendar/ical/')) return { level: 'bad', code: 'googlePage' };
    return path.includes('/private-') ? { level: 'ok', code: 'googlePrivate' } : { level: 'warn', code: 'googlePublic' };
  }
  if (OUTLOOK_HOSTS.includes(host)) {
    if (path.endsWith('.ics')) return { level: 'ok', code: 'outlookIcs' };
    if (path.endsWith('.html') || path.endsWith('.htm')) return { level: 'bad', code: 'outlookHtml' };
    return { level: 'warn', code: 'outlookOther' };
  }
  return path.endsWith('.ics') || webcal ? { level: 'ok', code: 'ics' } : { level: 'unknown', code: 'unknown' };
}

/** Where each provider keeps the private feed address. */
export const PROVIDER_SETTINGS_PAGES = {
  google: 'https://calendar.google.com/calendar/r/settings',
  outlook: 'https://outlook.office.com/calendar/options/calendar/SharedCalendars',
} as const;
