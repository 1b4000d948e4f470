// Dictionary lookup with the fallback of the interface: a key missing in a language shows
// English (never Traditional Chinese to a reader of another language), and a key English lacks
// shows itself.
import { isUiLanguage, type UiLanguage } from './languages';
import { formatNumber } from './numbers';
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

/**
 * A text with plural forms holds them separated by "|", the singular first ("{n} turn|{n} turns");
 * the count is the value "n" or "count", and the language's plural rules choose the form. A text
 * given no count is shown whole: its "|" is part of it (the glossary's paste format uses it).
 */
export function pluralForm(text: string, code: string, values?: MessageValues): string {
  if (!text.includes('|')) return text;
  const given = values?.n ?? values?.count;
  if (given === undefined || given === null || given === '') return text;
  const forms = text.split('|');
  const count = Number(given);
  if (!Number.isFinite(count)) return forms[forms.length - 1];
  let category = 'other';
  try {
    category = new Intl.PluralRules(code).select(count);
  } catch {
    category = count === 1 ? 'one' : 'other';
  }
  return category === 'one' ? forms[0] : forms[forms.length - 1];
}

// A whole number is written as the language writes numbers ("4,021", "4 021" in French), as the
// sizes and shares beside it are; a fraction or a text is filled as given.
function writtenValues(code: string, values?: MessageValues): MessageValues | undefined {
  if (!values || !isUiLanguage(code)) return values;
  let written: MessageValues | undefined;
  for (const [name, value] of Object.entries(values))
    if (typeof value === 'number' && Number.isInteger(value)) (written ??= { ...values })[name] = formatNumber(value, code);
  return written ?? values;
}

export function translateMessage(code: string, key: string, values?: MessageValues): string {
  const own = isUiLanguage(code) ? DICTIONARIES[code] : undefined;
  const text = lookup(own, key) ?? lookup(DICTIONARIES.en, key) ?? key;
  return formatMessage(pluralForm(text, code, values), writtenValues(code, values));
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
