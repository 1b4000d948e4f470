// The languages a meeting can be spoken in and the user's preferences around them.
import { invoke } from '../bridge';
import { translateMessage } from '../i18n/translate';
import { logFailure } from '../lib/failure';
import { readLocal, readLocalJson, writeLocal } from '../lib/storage';
import { chineseVariantName, defaultLanguagesFor, displayLanguageName } from './languages';
import { Command } from '../bridge/names';

/** The speech model's 99 languages in its own order, with Traditional Chinese after Chinese. */
export const MEETING_LANGUAGES: readonly (readonly [string, string])[] = [
  ['auto', 'Auto Detect (Original Language)'],
  ['auto-translate', 'Auto Detect (Translate to English)'],
  ['en', 'English'],
  ['zh', 'Chinese'],
  ['zh-TW', '繁體中文'],
  ['de', 'German'],
  ['es', 'Spanish'],
  ['ru', 'Russian'],
  ['ko', 'Korean'],
  ['fr', 'French'],
  ['ja', 'Japanese'],
  ['pt', 'Portuguese'],
  ['tr', 'Turkish'],
  ['pl', 'Polish'],
  ['ca', 'Catalan'],
  ['nl', 'Dutch'],
  ['ar', 'Arabic'],
  ['sv', 'Swedish'],
  ['it', 'Italian'],
  ['id', 'Indonesian'],
  ['hi', 'Hindi'],
  ['fi', 'Finnish'],
  ['vi', 'Vietnamese'],
  ['he', 'Hebrew'],
  ['uk', 'Ukrainian'],
  ['el', 'Greek'],
  ['ms', 'Malay'],
  ['cs', 'Czech'],
  ['ro', 'Romanian'],
  ['da', 'Danish'],
  ['hu', 'Hungarian'],
  ['ta', 'Tamil'],
  ['no', 'Norwegian'],
  ['th', 'Thai'],
  ['ur', 'Urdu'],
  ['hr', 'Croatian'],
  ['bg', 'Bulgarian'],
  ['lt', 'Lithuanian'],
  ['la', 'Latin'],
  ['mi', 'Maori'],
  ['ml', 'Malayalam'],
  ['cy', 'Welsh'],
  ['sk', 'Slovak'],
  ['te', 'Telugu'],
  ['fa', 'Persian'],
  ['lv', 'Latvian'],
  ['bn', 'Bengali'],
  ['sr', 'Serbian'],
  ['az', 'Azerbaijani'],
  ['sl', 'Slovenian'],
  ['kn', 'Kannada'],
  ['et', 'Estonian'],
  ['mk', 'Macedonian'],
  ['br', 'Breton'],
  ['eu', 'Basque'],
  ['is', 'Icelandic'],
  ['hy', 'Armenian'],
  ['ne', 'Nepali'],
  ['mn', 'Mongolian'],
  ['bs', 'Bosnian'],
  ['kk', 'Kazakh'],
  ['sq', 'Albanian'],
  ['sw', 'Swahili'],
  ['gl', 'Galician'],
  ['mr', 'Marathi'],
  ['pa', 'Punjabi'],
  ['si', 'Sinhala'],
  ['km', 'Khmer'],
  ['sn', 'Shona'],
  ['yo', 'Yoruba'],
  ['so', 'Somali'],
  ['af', 'Afrikaans'],
  ['oc', 'Occitan'],
  ['ka', 'Georgian'],
  ['be', 'Belarusian'],
  ['tg', 'Tajik'],
  ['sd', 'Sindhi'],
  ['gu', 'Gujarati'],
  ['am', 'Amharic'],
  ['yi', 'Yiddish'],
  ['lo', 'Lao'],
  ['uz', 'Uzbek'],
  ['fo', 'Faroese'],
  ['ht', 'Haitian Creole'],
  ['ps', 'Pashto'],
  ['tk', 'Turkmen'],
  ['nn', 'Norwegian Nynorsk'],
  ['mt', 'Maltese'],
  ['sa', 'Sanskrit'],
  ['lb', 'Luxembourgish'],
  ['my', 'Myanmar'],
  ['bo', 'Tibetan'],
  ['tl', 'Tagalog'],
  ['mg', 'Malagasy'],
  ['as', 'Assamese'],
  ['tt', 'Tatar'],
  ['haw', 'Hawaiian'],
  ['ln', 'Lingala'],
  ['ha', 'Hausa'],
  ['ba', 'Bashkir'],
  ['jw', 'Javanese'],
  ['su', 'Sundanese'],
];
const LIST_NAME = new Map(MEETING_LANGUAGES);

export const TAIWANESE = 'nan-TW';
const TAIWANESE_NAMES: Record<string, string> = {
  'zh-TW': '台語（測試版）',
  'zh-CN': '台语（测试版）',
  en: 'Taiwanese (test version)',
  fr: 'taïwanais (version d’essai)',
  es: 'taiwanés (versión de prueba)',
  'pt-BR': 'taiwanês (versão de teste)',
  ja: '台湾語（テスト版）',
  de: 'Taiwanisch (Testversion)',
  ko: '대만어(테스트 버전)',
  hi: 'ताइवानी (परीक्षण संस्करण)',
};

// The names some browsers' language data lacks (Chromium's has no Tibetan or Bashkir in any
// language), so that such a language is not listed in English.
const NAMES_THE_PLATFORM_MAY_LACK: Record<string, Record<string, string>> = {
  bo: { 'zh-TW': '藏文', 'zh-CN': '藏语', en: 'Tibetan', fr: 'tibétain', es: 'tibetano', 'pt-BR': 'tibetano', ja: 'チベット語', de: 'Tibetisch', ko: '티베트어', hi: 'तिब्बती' },
  ba: { 'zh-TW': '巴什喀爾文', 'zh-CN': '巴什基尔语', en: 'Bashkir', fr: 'bachkir', es: 'baskir', 'pt-BR': 'bashkir', ja: 'バシキール語', de: 'Baschkirisch', ko: '바슈키르어', hi: 'बशख़िर' },
};

/** Languages that may come up besides the main one, in the order they are offered. */
export const EXTRA_LANGUAGE_CHOICES = ['en', 'zh-TW', 'zh', 'ja', 'ko', 'yue', 'vi', 'th', 'id', 'ms', 'fr', 'de', 'es'];

export function isAutomaticLanguage(code: string | null | undefined): boolean {
  return !code || code === 'auto' || code === 'auto-translate';
}

/** The language an automatic choice stands for in an interface language. */
export function concreteLanguage(code: string | null | undefined, uiLanguage: string): string {
  return isAutomaticLanguage(code) ? defaultLanguagesFor(uiLanguage).meeting : code!;
}

/** The list to choose a main language from: no automatic entries, Taiwanese where it fits. */
export function languagesForChoosing(uiLanguage: string, current: string | null | undefined): string[] {
  const codes = MEETING_LANGUAGES.map(([code]) => code).filter((code) => !isAutomaticLanguage(code));
  if (uiLanguage === 'zh-TW' || current === TAIWANESE) codes.splice(codes.indexOf('zh-TW') + 1, 0, TAIWANESE);
  return codes;
}

/** The name of a meeting language shown in an interface language. */
export function languageName(code: string, uiLanguage: string): string {
  if (code === TAIWANESE) return TAIWANESE_NAMES[uiLanguage] ?? TAIWANESE_NAMES.en;
  const variant = chineseVariantName(code, uiLanguage);
  if (variant) return variant;
  if (code === 'auto' || code === 'auto-translate') return translateMessage(uiLanguage, code === 'auto' ? 'meetingLang.auto' : 'meetingLang.autoTranslate');
  if (isAutomaticLanguage(code)) return LIST_NAME.get(code) ?? code;
  const name = displayLanguageName(code, uiLanguage);
  if (name && !(name === LIST_NAME.get(code) && uiLanguage !== 'en')) return name;
  return NAMES_THE_PLATFORM_MAY_LACK[code]?.[uiLanguage] ?? name ?? LIST_NAME.get(code) ?? code;
}

const EXTRAS_KEY = 'tovrinax.asr.extraLanguages';
const CONFIRM_KEY = 'tovrinax.asr.confirmEveryRecording';
const SKIP_ONCE_KEY = 'tovrinax.asr.skipConfirmOnce';

/** Texts only, no automatic entries, not the main language, no repeats, at most five. */
export function cleanExtraLanguages(values: unknown, main: string | null | undefined): string[] {
  if (!Array.isArray(values)) return [];
  const kept: string[] = [];
  for (const value of values) {
    if (typeof value !== 'string' || isAutomaticLanguage(value) || value === main || kept.includes(value)) continue;
    kept.push(value);
    if (kept.length === 5) break;
  }
  return kept;
}

export function readExtraLanguages(main: string | null | undefined): string[] {
  return cleanExtraLanguages(readLocalJson<unknown>(EXTRAS_KEY, []), main);
}

export function writeExtraLanguages(values: readonly string[], main: string | null | undefined): string[] {
  const kept = cleanExtraLanguages(values, main);
  writeLocal(EXTRAS_KEY, JSON.stringify(kept));
  sendMeetingLanguages(main);
  return kept;
}

/**
 * Tells the back end every language the user's meetings are spoken in, the main one first (none
 * while it is automatic), then the further ones; it offers a summary's translation in them.
 */
export function sendMeetingLanguages(main: string | null | undefined): void {
  const languages = [...(isAutomaticLanguage(main) ? [] : [main!]), ...readExtraLanguages(main)];
  invoke(Command.set_meeting_languages, { languages }).catch(logFailure(Command.set_meeting_languages));
}

export function readConfirmEveryRecording(): boolean {
  return readLocal(CONFIRM_KEY) !== '0';
}

export function writeConfirmEveryRecording(on: boolean): void {
  writeLocal(CONFIRM_KEY, on ? '1' : '0');
}

/** Reads and clears the mark that skips the next confirmation. */
export function takeSkipConfirmOnce(): boolean {
  const pending = readLocal(SKIP_ONCE_KEY) === '1';
  if (pending) writeLocal(SKIP_ONCE_KEY, null);
  return pending;
}

export function shouldShowSpeechConfirmation(options: {
  language: string | null | undefined;
  parakeet: boolean;
  skipOnce: boolean;
  confirmEveryRecording: boolean;
}): boolean {
  if (options.parakeet) return false;
  if (isAutomaticLanguage(options.language)) return true;
  return !options.skipOnce && options.confirmEveryRecording;
}

export type StartGuard = () => Promise<boolean>;
let startGuard: StartGuard | null = null;

/** The start page's guard, run before every recording; answers a function that removes it. */
export function registerStartGuard(guard: StartGuard): () => void {
  startGuard = guard;
  return () => {
    if (startGuard === guard) startGuard = null;
  };
}

/** Runs the registered guard; without one a recording may start. */
export async function runStartGuard(): Promise<boolean> {
  return startGuard ? startGuard() : true;
}
