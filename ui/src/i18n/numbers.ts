// Numbers, percentages and sizes written the way the interface language writes them ("3,9 GB"
// and "50 %" in German, "3.9 GB" and "50%" in English, "3,9 Go" in French, which counts in octets).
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

/** A share as the language writes a percentage: "50%" in English and Chinese, "50 %" in French,
 *  German and Spanish (a no-break space before the sign); 0.5 is 50 %. */
export function formatPercent(fraction: number, lang: UiLanguage | string, digits = 0): string {
  const options = { style: 'percent', minimumFractionDigits: digits, maximumFractionDigits: digits } as const;
  try {
    return new Intl.NumberFormat(lang, options).format(fraction);
  } catch {
    return new Intl.NumberFormat('en', options).format(fraction);
  }
}

/** A percentage counted from 0 to 100 (a download's progress), as the language writes it. */
export function formatPercentOf100(value: number, lang: UiLanguage | string): string {
  return formatPercent(value / 100, lang);
}

export type SizeUnit = 'B' | 'KB' | 'MB' | 'GB';

const OCTETS: Record<SizeUnit, string> = { B: 'o', KB: 'ko', MB: 'Mo', GB: 'Go' };

/** The symbol of a unit of size in the language: French writes octets (Mo, Go), the others bytes. */
export function sizeUnit(unit: SizeUnit, lang: UiLanguage | string): string {
  return String(lang).toLowerCase().startsWith('fr') ? OCTETS[unit] : unit;
}

/** Megabytes: below 1000 in whole MB, from 1000 on in GB with one decimal. */
export function formatSize(mb: number, lang: UiLanguage | string = 'en'): string {
  return mb >= 1000
    ? `${formatNumber(mb / 1000, lang, 1)} ${sizeUnit('GB', lang)}`
    : `${formatNumber(Math.round(mb), lang)} ${sizeUnit('MB', lang)}`;
}

/** Bytes: whole bytes below 1024, then KB, MB and GB (of 1024 each) with one decimal. */
export function formatBytes(bytes: number, lang: UiLanguage | string = 'en'): string {
  if (bytes < 1024) return `${formatNumber(bytes, lang)} ${sizeUnit('B', lang)}`;
  const units: SizeUnit[] = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${formatNumber(value, lang, 1)} ${sizeUnit(units[unit], lang)}`;
}
