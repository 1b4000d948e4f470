// The web UI's language module: what pages import for texts, languages and dates.
export {
  UI_LANGUAGES,
  UI_LANGUAGE_OWN_NAMES,
  appTitle,
  isChineseUiLanguage,
  isUiLanguage,
  outputLanguageFor,
  resolveUiLanguage,
  uiLanguageFromTag,
  type UiLanguage,
  type UiLanguageSetting,
} from './languages';
export {
  DICTIONARIES,
  formatMessage,
  getActiveLanguage,
  setActiveLanguage,
  translateActiveMessage,
  translateMessage,
  type MessageValues,
} from './translate';
export { formatBytes, formatNumber, formatPercent, formatPercentOf100, formatSize, sizeUnit } from './numbers';
export { asSentence, joinList, labelColon, listSeparator, writesFullWidth } from './punctuation';
export { formatDate, formatDateParts, formatDateTime, formatTime, weekStartOf, type DateInput } from './dates';
export { MESSAGE_KEYS, SHARED_MESSAGE_KEYS, WEB_ONLY_MESSAGE_KEYS } from './messageKeys';
export {
  LanguageProvider,
  UI_LANGUAGE_STORAGE_KEY,
  useDateFormat,
  useLanguage,
  useT,
  type DateFormat,
  type LanguageContextValue,
  type Translate,
} from './LanguageProvider';
