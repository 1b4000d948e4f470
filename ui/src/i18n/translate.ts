// Dictionary lookup with the fallbacks of the interface: a key missing in French shows English,
// one missing elsewhere shows Traditional Chinese, and a key no dictionary has shows itself.
import type { UiLanguage } from './languages';
import de from './locales/de';
import en from './locales/en';
import es from './locales/es';
import fr from './locales/fr';
import hi from './locales/hi';
import ja from './locales/ja';
import ko from './locales/ko';
import ptBR from './locales/pt-BR';
import zhCN from './locales/zh-CN';
import zhTW from './locales/zh-TW';

export type MessageValues = Record<string, unknown>;
export type Dictionary = Readonly<Record<string, string>>;

// The languages without a back-end dictionary show English wherever they have no text of their own.
const overEnglish = (own: Dictionary): Dictionary => ({ ...en, ...own });

export const DICTIONARIES: Readonly<Record<UiLanguage, Dictionary>> = {
  'zh-TW': zhTW,
  'zh-CN': zhCN,
  en,
  fr,
  es: overEnglish(es),
  'pt-BR': overEnglish(ptBR),
  ja: overEnglish(ja),
  de: overEnglish(de),
  ko: overEnglish(ko),
  hi: overEnglish(hi),
};

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Fills every "{name}" that `values` has in one left-to-right pass; inserted values are not
 * scanned again, and a name without a value stays as written.
 */
export function formatMessage(text: string, values?: MessageValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (pattern, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : pattern,
  );
}

function lookup(dictionary: Dictionary | undefined, key: string): string | undefined {
  return dictionary && Object.prototype.hasOwnProperty.call(dictionary, key) ? dictionary[key] : undefined;
}

export function translateMessage(code: string, key: string, values?: MessageValues): string {
  const fallback = code === 'fr' ? DICTIONARIES.en : DICTIONARIES['zh-TW'];
  const own = DICTIONARIES[code as UiLanguage];
  const text = lookup(own, key) ?? lookup(fallback, key) ?? key;
  return formatMessage(text, values);
}

// The language of the latest render, for code that translates outside the component tree.
let activeLanguage: UiLanguage = 'zh-TW';

export function setActiveLanguage(code: UiLanguage): void {
  activeLanguage = code;
}

export function getActiveLanguage(): UiLanguage {
  return activeLanguage;
}

export function translateActiveMessage(key: string, values?: MessageValues): string {
  return translateMessage(activeLanguage, key, values);
}
