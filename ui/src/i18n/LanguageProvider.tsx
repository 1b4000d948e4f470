// The language context every page lives in: the user's setting (follow the system or one of the
// ten languages), the language shown, its translation function and its date formats. The back
// end is told the shown language so that its own texts (tray, notifications) and the language
// of generated text follow the pages.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, type CommandName } from '../bridge';
import { formatDate, formatDateParts, formatDateTime, formatTime, weekStartOf, type DateInput } from './dates';
import { appTitle, isUiLanguage, outputLanguageFor, resolveUiLanguage, type UiLanguage, type UiLanguageSetting } from './languages';
import { setActiveLanguage, translateMessage, type MessageValues } from './translate';
import { logFailure } from '../lib/failure';
import { useChosen } from '../lib/useChosen';
import { Command } from '../bridge/names';

export const UI_LANGUAGE_STORAGE_KEY = 'tovrinax.uiLanguage';
export const SUMMARY_LANGUAGE_DEFAULT_KEY = 'summaryLanguageDefault';

export type Translate = (key: string, values?: MessageValues) => string;

export interface LanguageContextValue {
  lang: UiLanguage;
  setting: UiLanguageSetting;
  setSetting: (value: UiLanguageSetting) => void;
  t: Translate;
}

const LanguageContext = createContext<LanguageContextValue>({
  lang: 'zh-TW',
  setting: 'system',
  setSetting: () => {},
  t: (key, values) => translateMessage('zh-TW', key, values),
});

function readStoredSetting(): UiLanguageSetting {
  try {
    const stored = globalThis.localStorage?.getItem(UI_LANGUAGE_STORAGE_KEY);
    return isUiLanguage(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

function writeStoredSetting(value: UiLanguageSetting): void {
  try {
    if (value === 'system') globalThis.localStorage?.removeItem(UI_LANGUAGE_STORAGE_KEY);
    else globalThis.localStorage?.setItem(UI_LANGUAGE_STORAGE_KEY, value);
  } catch (error) {
    // A storage that refuses writes still leaves the choice in force for this window.
    console.warn('Storing the interface language failed', error);
  }
}

function readSummaryLanguageDefault(): string | null {
  try {
    return globalThis.localStorage?.getItem(SUMMARY_LANGUAGE_DEFAULT_KEY) || null;
  } catch {
    return null;
  }
}

function browserLanguage(): string {
  return globalThis.navigator?.language || '';
}

// The back end's answer does not matter to the page: a failed call leaves the page as it is.
function tellBackend(command: CommandName, args: Record<string, unknown>): Promise<unknown> {
  return invoke(command, args).catch(logFailure(command));
}

// The titles the provider itself gives: one set for another language is replaced as well.
const BRAND_TITLES = new Set(['Mirola', 'Mirola 澄岫', appTitle('en'), appTitle('zh-TW')]);

export function LanguageProvider({ children }: { children: ReactNode }) {
  // A choice made in this window, or one another window stored, is newer than the back end's copy
  // read at start: that answer must not undo it.
  const { value: setting, choose, fill, set: setSettingState, chosen: chosenHere } = useChosen<UiLanguageSetting>(readStoredSetting);
  const [systemLanguage, setSystemLanguage] = useState<string>(browserLanguage);
  const backendLanguage = useRef<Promise<void>>(Promise.resolve());
  // Without a choice in the web view's storage, the back end's copy may hold one: the back end is
  // told the language only once that copy was read, never the system's language in its place.
  const [choiceRead, setChoiceRead] = useState(() => readStoredSetting() !== 'system');

  useEffect(() => {
    let live = true;
    const stored = readStoredSetting();
    fill(stored);
    setSystemLanguage(browserLanguage());
    // The back end keeps a copy of an explicit choice, so it returns after the web view's storage was lost.
    void tellBackend(Command.ui_language_choice, { choice: stored === 'system' ? null : stored }).then((answer) => {
      if (!live) return;
      if (stored === 'system' && isUiLanguage(answer) && fill(answer)) writeStoredSetting(answer);
      setChoiceRead(true);
    });
    const onStorage = (event: StorageEvent) => {
      // A null key: the other window cleared the whole storage.
      if (event.key === UI_LANGUAGE_STORAGE_KEY || event.key === null) setSettingState(readStoredSetting());
    };
    globalThis.addEventListener?.('storage', onStorage);
    return () => {
      live = false;
      globalThis.removeEventListener?.('storage', onStorage);
    };
  }, [fill, setSettingState]);

  const lang = resolveUiLanguage(setting, systemLanguage);
  setActiveLanguage(lang);

  useEffect(() => {
    if (typeof document !== 'undefined') {
      document.documentElement.lang = lang;
      if (BRAND_TITLES.has(document.title)) document.title = appTitle(lang);
    }
    if (!choiceRead && !chosenHere()) return;
    // One after the other: a language the page had only for a moment must not land after the one it settled on.
    const language = lang;
    backendLanguage.current = backendLanguage.current.then(async () => {
      await tellBackend(Command.ui_language_set, { language });
      await tellBackend(Command.output_language_set, { language: readSummaryLanguageDefault() ?? outputLanguageFor(language) });
    });
  }, [lang, choiceRead]);

  const setSetting = useCallback((value: UiLanguageSetting) => {
    writeStoredSetting(value);
    choose(value);
    void tellBackend(Command.ui_language_choice, { choice: value });
  }, [choose]);

  const value = useMemo<LanguageContextValue>(
    () => ({ lang, setting, setSetting, t: (key, values) => translateMessage(lang, key, values) }),
    [lang, setting, setSetting],
  );
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  return useContext(LanguageContext);
}

export function useT(): Translate {
  return useContext(LanguageContext).t;
}

export interface DateFormat {
  date: (value: DateInput) => string;
  dateTime: (value: DateInput) => string;
  time: (value: DateInput) => string;
  /** Any other choice of fields, in the same locale. */
  parts: (value: DateInput, options: Intl.DateTimeFormatOptions) => string;
  /** 0 = Sunday … 6 = Saturday. */
  weekStart: number;
}

/** The one date formatter of the pages, in the interface language. */
export function useDateFormat(): DateFormat {
  const { lang } = useContext(LanguageContext);
  return useMemo(
    () => ({
      date: (value: DateInput) => formatDate(value, lang),
      dateTime: (value: DateInput) => formatDateTime(value, lang),
      time: (value: DateInput) => formatTime(value, lang),
      parts: (value: DateInput, options: Intl.DateTimeFormatOptions) => formatDateParts(value, lang, options),
      weekStart: weekStartOf(lang),
    }),
    [lang],
  );
}
