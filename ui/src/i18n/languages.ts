// The ten interface languages of the web UI and how a browser language tag maps onto them.

export const UI_LANGUAGES = ['zh-TW', 'zh-CN', 'en', 'fr', 'es', 'pt-BR', 'ja', 'de', 'ko', 'hi'] as const;

export type UiLanguage = (typeof UI_LANGUAGES)[number];

/** "system" follows the web view's language; anything else is an explicit choice. */
export type UiLanguageSetting = 'system' | UiLanguage;

// Each interface language's name in that language: how a reader finds their own language in a list.
export const UI_LANGUAGE_OWN_NAMES: Readonly<Record<UiLanguage, string>> = {
  'zh-TW': '繁體中文',
  'zh-CN': '简体中文',
  en: 'English',
  fr: 'Français',
  es: 'Español',
  'pt-BR': 'Português (Brasil)',
  ja: '日本語',
  de: 'Deutsch',
  ko: '한국어',
  hi: 'हिन्दी',
};

interface LanguageInfo {
  dateLocale: string;
  longMonth: boolean;
  outputLanguage: string;
}

const LANGUAGE_INFO: Record<UiLanguage, LanguageInfo> = {
  'zh-TW': { dateLocale: 'zh-TW', longMonth: true, outputLanguage: 'zh-tw' },
  'zh-CN': { dateLocale: 'zh-CN', longMonth: true, outputLanguage: 'zh-cn' },
  en: { dateLocale: 'en-US', longMonth: false, outputLanguage: 'en' },
  fr: { dateLocale: 'fr-CA', longMonth: false, outputLanguage: 'fr' },
  es: { dateLocale: 'es-MX', longMonth: false, outputLanguage: 'es' },
  'pt-BR': { dateLocale: 'pt-BR', longMonth: false, outputLanguage: 'pt' },
  ja: { dateLocale: 'ja-JP', longMonth: false, outputLanguage: 'ja' },
  de: { dateLocale: 'de-DE', longMonth: false, outputLanguage: 'de' },
  ko: { dateLocale: 'ko-KR', longMonth: false, outputLanguage: 'ko' },
  hi: { dateLocale: 'hi-IN', longMonth: false, outputLanguage: 'hi' },
};

export function isUiLanguage(value: unknown): value is UiLanguage {
  return typeof value === 'string' && (UI_LANGUAGES as readonly string[]).includes(value);
}

export function isChineseUiLanguage(code: string): boolean {
  return code === 'zh-TW' || code === 'zh-CN';
}

export function languageInfo(code: UiLanguage): LanguageInfo {
  return LANGUAGE_INFO[code];
}

/** The output-language code (for generated text) that belongs to an interface language. */
export function outputLanguageFor(code: UiLanguage): string {
  return LANGUAGE_INFO[code].outputLanguage;
}

export function appTitle(code: string): string {
  return isChineseUiLanguage(code) ? 'Mirola AI Assistant 澄岫' : 'Mirola AI Assistant';
}

// Simplified Chinese is told apart by region or script; every other Chinese tag reads as Taiwan's.
function chineseFromTag(lowered: string): UiLanguage {
  return lowered.startsWith('zh-cn') || lowered.startsWith('zh-sg') || lowered.startsWith('zh-hans') ? 'zh-CN' : 'zh-TW';
}

// Languages that map by their first letters alone, in the order they are tried.
const PREFIX_LANGUAGES: readonly [string, UiLanguage][] = [
  ['es', 'es'],
  ['ja', 'ja'],
  ['de', 'de'],
  ['ko', 'ko'],
  ['hi', 'hi'],
];

/**
 * The language to show: an explicit setting wins; otherwise the browser's tag decides, and a
 * tag we have no dictionary for shows English. Underscores are not read as hyphens.
 */
export function resolveUiLanguage(setting: unknown, systemTag: string | null | undefined): UiLanguage {
  if (isUiLanguage(setting)) return setting;
  const lowered = (systemTag ?? '').toLowerCase();
  if (lowered.startsWith('en')) return 'en';
  if (lowered.startsWith('fr')) return 'fr';
  if (lowered.startsWith('zh')) return chineseFromTag(lowered);
  if (lowered.startsWith('pt')) return 'pt-BR';
  for (const [prefix, code] of PREFIX_LANGUAGES) if (lowered.startsWith(prefix)) return code;
  return 'en';
}

/** The first-run screen's guess from a browser tag: English when nothing else fits. */
export function uiLanguageFromTag(tag: string | null | undefined): UiLanguage {
  const lowered = (tag ?? '').toLowerCase();
  if (lowered.startsWith('zh')) return chineseFromTag(lowered);
  if (lowered.startsWith('fr')) return 'fr';
  if (lowered.startsWith('pt')) return 'pt-BR';
  for (const [prefix, code] of PREFIX_LANGUAGES) if (lowered.startsWith(prefix)) return code;
  return 'en';
}
