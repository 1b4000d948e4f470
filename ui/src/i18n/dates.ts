// Dates in the shown language: the Chinese languages spell the month out, the others abbreviate it.
import { isUiLanguage, languageInfo } from './languages';

export type DateInput = Date | string | number;

function format(value: DateInput, code: string, withTime: boolean): string {
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  const info = languageInfo(isUiLanguage(code) ? code : 'zh-TW');
  const options: Intl.DateTimeFormatOptions = {
    year: 'numeric',
    month: info.longMonth ? 'long' : 'short',
    day: 'numeric',
  };
  if (withTime) {
    options.hour = 'numeric';
    options.minute = '2-digit';
  }
  return new Intl.DateTimeFormat(info.dateLocale, options).format(date);
}

export function formatDate(value: DateInput, code: string): string {
  return format(value, code, false);
}

export function formatDateTime(value: DateInput, code: string): string {
  return format(value, code, true);
}
