// Numbers and sizes written the way the interface language writes them ("3,9 GB" in German,
// "3.9 GB" in English).
import type { UiLanguage } from './languages';

function numberFormat(lang: string, digits: number): Intl.NumberFormat {
  try {
    return new Intl.NumberFormat(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  } catch {
    return new Intl.NumberFormat('en', { minimumFractionDigits: digits, maximumFractionDigits: digits });
  }
}

export function formatNumber(value: number, lang: UiLanguage | string, digits = 0): string {
  return numberFormat(lang, digits).format(value);
}

/** Megabytes: below 1000 in whole MB, from 1000 on in GB with one decimal. */
export function formatSize(mb: number, lang: UiLanguage | string = 'en'): string {
  return mb >= 1000 ? `${formatNumber(mb / 1000, lang, 1)} GB` : `${formatNumber(Math.round(mb), lang)} MB`;
}
