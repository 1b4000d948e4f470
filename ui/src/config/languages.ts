// Summary languages and the languages an interface language implies.

export const SUMMARY_LANGUAGES: readonly (readonly [string, string])[] = [
  ['en', 'English'],
  ['zh', 'Chinese'],
  ['zh-tw', '繁體中文'],
  ['zh-cn', '简体中文'],
  ['de', 'German'],
  ['es', 'Spanish'],
  ['ru', 'Russian'],
  ['ko', 'Korean'],
  ['fr', 'French'],
  ['ja', 'Japanese'],
  ['pt', 'Portuguese'],
  ['it', 'Italian'],
  ['nl', 'Dutch'],
  ['pl', 'Polish'],
  ['ar', 'Arabic'],
  ['hi', 'Hindi'],
  ['ta', 'Tamil'],
  ['tr', 'Turkish'],
  ['vi', 'Vietnamese'],
  ['th', 'Thai'],
  ['id', 'Indonesian'],
  ['sv', 'Swedish'],
  ['cs', 'Czech'],
  ['da', 'Danish'],
  ['fi', 'Finnish'],
  ['el', 'Greek'],
  ['he', 'Hebrew'],
  ['hu', 'Hungarian'],
  ['no', 'Norwegian'],
  ['ro', 'Romanian'],
  ['uk', 'Ukrainian'],
];
const SUMMARY_LABEL = new Map(SUMMARY_LANGUAGES);

/** Lower case with "-"; a listed code stays, else its part before the first "-" when listed. */
export function normalizeSummaryLanguage(code: unknown): string | null {
  if (typeof code !== 'string') return null;
  const lower = code.trim().toLowerCase().replaceAll('_', '-');
  if (SUMMARY_LABEL.has(lower)) return lower;
  const base = lower.split('-')[0];
  return SUMMARY_LABEL.has(base) ? base : null;
}

const CHINESE_VARIANT_NAMES: Record<string, { 'zh-tw': string; 'zh-cn': string }> = {
  'zh-TW': { 'zh-tw': '繁體中文', 'zh-cn': '简体中文' },
  'zh-CN': { 'zh-tw': '繁体中文', 'zh-cn': '简体中文' },
  en: { 'zh-tw': 'Traditional Chinese', 'zh-cn': 'Simplified Chinese' },
  fr: { 'zh-tw': 'Chinois traditionnel', 'zh-cn': 'Chinois simplifié' },
};

const VARIANT_SCRIPTS = { 'zh-tw': 'zh-Hant', 'zh-cn': 'zh-Hans' } as const;

/**
 * The name of "zh-tw" / "zh-cn" in an interface language (the platform's name for the script
 * variant where this file has none, English as the last resort); null for any other code.
 */
export function chineseVariantName(code: string, uiLanguage: string): string | null {
  const lower = code.toLowerCase();
  if (lower !== 'zh-tw' && lower !== 'zh-cn') return null;
  const own = CHINESE_VARIANT_NAMES[uiLanguage];
  if (own) return own[lower];
  try {
    const name = new Intl.DisplayNames([uiLanguage], { type: 'language', fallback: 'none' }).of(VARIANT_SCRIPTS[lower]);
    if (name) return name;
  } catch {
    // no name on this platform
  }
  return CHINESE_VARIANT_NAMES.en[lower];
}

// The locale language names are written in; any other interface language names them in its own.
const DISPLAY_LOCALE: Record<string, string> = { en: 'en', fr: 'fr-CA', 'zh-CN': 'zh-Hans-CN', 'zh-TW': 'zh-Hant-TW' };

/** The platform's name of a language in an interface language; null when it has none. */
export function displayLanguageName(code: string, uiLanguage: string): string | null {
  try {
    const names = new Intl.DisplayNames([DISPLAY_LOCALE[uiLanguage] ?? uiLanguage, 'en'], { type: 'language', fallback: 'none' });
    return names.of(code) ?? null;
  } catch {
    return null;
  }
}

export function summaryLanguageLabel(code: string, uiLanguage: string): string {
  return chineseVariantName(code, uiLanguage) ?? (SUMMARY_LABEL.has(code) ? displayLanguageName(code, uiLanguage) : null) ?? SUMMARY_LABEL.get(code) ?? code;
}

export interface DefaultLanguages {
  meeting: string;
  summary: string;
  translation: string;
}

/** What a user of an interface language most likely speaks, summarises in and translates to. */
export function defaultLanguagesFor(uiLanguage: string): DefaultLanguages {
  switch (uiLanguage) {
    case 'en':
      return { meeting: 'en', summary: 'en', translation: 'en' };
    case 'fr':
      return { meeting: 'fr', summary: 'fr', translation: 'en' };
    case 'zh-CN':
      return { meeting: 'zh', summary: 'zh-cn', translation: 'auto' };
    case 'zh-TW':
      return { meeting: 'zh-TW', summary: 'zh-tw', translation: 'auto' };
    default: {
      const own = uiLanguage === 'pt-BR' ? 'pt' : uiLanguage;
      return { meeting: own, summary: own, translation: 'en' };
    }
  }
}

function sameLanguage(a: string | null | undefined, b: string): boolean {
  if (!a) return false;
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  return x === y || (x.startsWith('zh') && y.startsWith('zh'));
}

/** Which of the meeting and summary languages differ from the interface language's defaults. */
export function languagesDifferingFromDefaults(
  uiLanguage: string,
  meeting: string | null | undefined,
  summary: string | null | undefined,
): ('meeting' | 'summary')[] {
  const defaults = defaultLanguagesFor(uiLanguage);
  const differ: ('meeting' | 'summary')[] = [];
  if (!sameLanguage(meeting, defaults.meeting)) differ.push('meeting');
  if (!sameLanguage(summary, defaults.summary)) differ.push('summary');
  return differ;
}

/** The output language the back end writes in when no default summary language is pinned. */
export function outputLanguageForInterface(uiLanguage: string): string {
  if (uiLanguage === 'en' || uiLanguage === 'fr') return uiLanguage;
  if (uiLanguage === 'zh-CN') return 'zh-cn';
  return 'zh-tw';
}
