// Every date and time the pages show, in the interface language: one locale per language, so a
// time reads the same in the library, on the home page and in the day picker. The Chinese
// languages spell the month out, the others abbreviate it.
import { isUiLanguage, languageInfo } from './languages';

export type DateInput = Date | string | number;

function localeOf(code: string): string {
  return languageInfo(isUiLanguage(code) ? code : 'en').dateLocale;
}

// Times the database keeps as "2026-12-27 08:02:00" read as local times on every engine (not
// every engine's Date takes the blank for the "T").
const SPACED_TIME = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})/;

// A bare calendar day ("2026-03-10", a due date) is that day on this computer's calendar: read as
// Greenwich midnight it would show the day before west of Greenwich.
const BARE_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function toDate(value: DateInput): Date | null {
  const day = typeof value === 'string' ? BARE_DAY.exec(value) : null;
  if (day) {
    const [year, month, date] = [Number(day[1]), Number(day[2]) - 1, Number(day[3])];
    const local = new Date(year, month, date);
    // No such day (a 31 April): shown as given rather than as the day it rolls over to.
    return local.getMonth() === month && local.getDate() === date ? local : null;
  }
  const date = value instanceof Date ? value : new Date(typeof value === 'string' ? value.replace(SPACED_TIME, '$1T$2') : value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The value in the language's locale with the given fields; what is no date comes back as given. */
export function formatDateParts(value: DateInput, code: string, options: Intl.DateTimeFormatOptions): string {
  const date = toDate(value);
  return date ? new Intl.DateTimeFormat(localeOf(code), options).format(date) : String(value);
}

const TIME: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

function dateOptions(code: string): Intl.DateTimeFormatOptions {
  const info = languageInfo(isUiLanguage(code) ? code : 'en');
  return { year: 'numeric', month: info.longMonth ? 'long' : 'short', day: 'numeric' };
}

export function formatDate(value: DateInput, code: string): string {
  return formatDateParts(value, code, dateOptions(code));
}

export function formatDateTime(value: DateInput, code: string): string {
  return formatDateParts(value, code, { ...dateOptions(code), ...TIME });
}

/** The hour and minute alone, in the same form as the time part of `formatDateTime`. */
export function formatTime(value: DateInput, code: string): string {
  return formatDateParts(value, code, TIME);
}

/** The weekday a week starts on in a locale (0 = Sunday … 6 = Saturday); Monday when unknown. */
export function firstWeekday(locale: string): number {
  try {
    const info = new Intl.Locale(locale) as Intl.Locale & { getWeekInfo?: () => { firstDay: number }; weekInfo?: { firstDay: number } };
    const firstDay = (info.getWeekInfo?.() ?? info.weekInfo)?.firstDay;
    if (typeof firstDay === 'number' && firstDay >= 1 && firstDay <= 7) return firstDay % 7;
  } catch {
    // An unknown locale: Monday below.
  }
  return 1;
}

/** The first day of the week in an interface language: the week view and the day picker share it. */
export function weekStartOf(code: string): number {
  return firstWeekday(localeOf(code));
}
