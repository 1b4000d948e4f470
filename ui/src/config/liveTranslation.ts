// The live translation tab's pure parts: the translator settings' defaults, the
// languages captions can be translated into, the order the language choice lists them in, and
// the cleaning of a test translation's answer.

import type { TranslatorSettings } from '../bridge/names';

export const TRANSLATOR_DEFAULTS: TranslatorSettings = {
  enabled: false,
  target: 'auto',
  defaultsRev: 1,
  provider: 'summary',
  model: '',
  fontSize: 26,
  opacity: 0.75,
  showOriginal: true,
  autoShow: true,
  bounds: null,
};

/** A record as received, laid over the defaults (a missing or mistyped key keeps its default). */
export function withTranslatorDefaults(received: unknown): TranslatorSettings {
  const merged: TranslatorSettings = { ...TRANSLATOR_DEFAULTS };
  if (!received || typeof received !== 'object') return merged;
  const record = received as Record<string, unknown>;
  for (const key of Object.keys(TRANSLATOR_DEFAULTS) as (keyof TranslatorSettings)[]) {
    const value = record[key];
    if (value === undefined) continue;
    if (key === 'bounds' || typeof value === typeof TRANSLATOR_DEFAULTS[key]) (merged as unknown as Record<string, unknown>)[key] = value;
  }
  return merged;
}

/** Every target language, with its name in its own language. */
export const TARGET_LANGUAGES: readonly (readonly [code: string, name: string])[] = [
  ['zh-TW', '繁體中文'],
  ['zh-CN', '简体中文'],
  ['yue', '粵語'],
  ['en', 'English'],
  ['ja', '日本語'],
  ['ko', '한국어'],
  ['fr', 'Français'],
  ['es', 'Español'],
  ['de', 'Deutsch'],
  ['ru', 'Русский'],
  ['pt', 'Português'],
  ['it', 'Italiano'],
  ['nl', 'Nederlands'],
  ['pl', 'Polski'],
  ['cs', 'Čeština'],
  ['uk', 'Українська'],
  ['tr', 'Türkçe'],
  ['ar', 'العربية'],
  ['he', 'עברית'],
  ['fa', 'فارسی'],
  ['ur', 'اردو'],
  ['hi', 'हिन्दी'],
  ['bn', 'বাংলা'],
  ['ta', 'தமிழ்'],
  ['te', 'తెలుగు'],
  ['mr', 'मराठी'],
  ['gu', 'ગુજરાતી'],
  ['th', 'ไทย'],
  ['vi', 'Tiếng Việt'],
  ['id', 'Bahasa Indonesia'],
  ['ms', 'Bahasa Melayu'],
  ['tl', 'Filipino'],
  ['km', 'ភាសាខ្មែរ'],
  ['my', 'မြန်မာဘာသာ'],
  ['bo', 'བོད་སྐད།'],
  ['kk', 'Қазақша'],
  ['mn', 'Монгол'],
  ['ug', 'ئۇيغۇرچە'],
];

const COMMON_TARGETS = ['zh-TW', 'en', 'ja', 'ko', 'fr', 'es', 'de', 'ru'];
const KNOWN = new Set(TARGET_LANGUAGES.map(([code]) => code));
const OLD_CODES: Record<string, string> = { fil: 'tl', iw: 'he', nb: 'no' };

export const targetName = (code: string): string => TARGET_LANGUAGES.find(([c]) => c === code)?.[1] ?? code;

/** The target the web view's language suggests, or null when the table has none for it. */
export function targetForBrowserLanguage(browser: string): string | null {
  const tag = browser.trim().toLowerCase().replace(/_/g, '-');
  if (!tag) return null;
  if (['zh-tw', 'zh-hk', 'zh-mo'].includes(tag) || tag.startsWith('zh-hant')) return 'zh-TW';
  if (tag === 'zh' || ['zh-cn', 'zh-sg'].includes(tag) || tag.startsWith('zh-hans')) return 'zh-CN';
  const base = tag.split('-')[0];
  const code = OLD_CODES[base] ?? base;
  return KNOWN.has(code) ? code : null;
}

/**
 * The languages the choice offers after "auto": the browser's, the common ones, then every
 * language when all are asked for, else the current target; each once.
 */
export function targetChoices(browser: string, current: string, showAll: boolean): { codes: string[]; hidden: number } {
  const codes: string[] = [];
  const add = (code: string | null) => {
    if (code && code !== 'auto' && !codes.includes(code)) codes.push(code);
  };
  add(targetForBrowserLanguage(browser));
  COMMON_TARGETS.forEach(add);
  if (showAll) TARGET_LANGUAGES.forEach(([code]) => add(code));
  else add(current);
  const hidden = TARGET_LANGUAGES.filter(([code]) => !codes.includes(code)).length;
  return { codes, hidden };
}

/** A test translation without the note some models append: "（source → target）" at the very end. */
export function withoutTrailingNote(answer: string): string {
  return answer.replace(/\n?（[^（）()]*→[^（）()]*）\s*$/u, '');
}

export const TEST_SAMPLE_FOR_CHINESE = 'We will confirm the budget and schedule next week.';
