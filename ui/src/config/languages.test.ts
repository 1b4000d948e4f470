import { beforeEach, describe, expect, it } from 'vitest';
import { estimateSummaryMinutes, estimateTokens, readAutoSummary, recordSummaryRun, shouldAskAboutDownload } from './autoSummary';
import { defaultLanguagesFor, languagesDifferingFromDefaults, normalizeSummaryLanguage, summaryLanguageLabel } from './languages';
import {
  cleanExtraLanguages,
  concreteLanguage,
  languageName,
  languagesForChoosing,
  readConfirmEveryRecording,
  readExtraLanguages,
  shouldShowSpeechConfirmation,
  takeSkipConfirmOnce,
  writeExtraLanguages,
} from './meetingLanguages';
import { isOllamaUnreachable, loadBetaFeatures } from './misc';

beforeEach(() => localStorage.clear());

describe('summary languages', () => {
  it.each([
    ['EN', 'en'],
    ['zh_TW', 'zh-tw'],
    ['pt-BR', 'pt'],
    ['nan-TW', null],
    [42, null],
  ])('normalises %j to %j', (code, normal) => {
    expect(normalizeSummaryLanguage(code)).toBe(normal);
  });

  it('names the Chinese variants in the interface language and others by the list', () => {
    expect(summaryLanguageLabel('zh-tw', 'en')).toBe('Traditional Chinese');
    expect(summaryLanguageLabel('zh-cn', 'fr')).toBe('Chinois simplifié');
    expect(summaryLanguageLabel('zh-cn', 'ja')).toBe('簡体中国語');
    expect(summaryLanguageLabel('zh-tw', 'zh-CN')).toBe('繁体中文');
    expect(summaryLanguageLabel('de', 'fr')).toBe('allemand');
    expect(summaryLanguageLabel('de', 'de')).toBe('Deutsch');
    expect(summaryLanguageLabel('xx', 'en')).toBe('xx');
  });

  it.each([
    ['en', { meeting: 'en', summary: 'en', translation: 'en' }],
    ['fr', { meeting: 'fr', summary: 'fr', translation: 'en' }],
    ['zh-CN', { meeting: 'zh', summary: 'zh-cn', translation: 'auto' }],
    ['zh-TW', { meeting: 'zh-TW', summary: 'zh-tw', translation: 'auto' }],
    ['pt-BR', { meeting: 'pt', summary: 'pt', translation: 'en' }],
    ['ja', { meeting: 'ja', summary: 'ja', translation: 'en' }],
  ])('defaults for %s', (ui, defaults) => {
    expect(defaultLanguagesFor(ui)).toEqual(defaults);
  });

  it('compares with the defaults treating every zh code alike and absent as different', () => {
    expect(languagesDifferingFromDefaults('zh-TW', 'zh', 'ZH-CN')).toEqual([]);
    expect(languagesDifferingFromDefaults('en', 'EN', null)).toEqual(['summary']);
    expect(languagesDifferingFromDefaults('fr', 'de', 'fr')).toEqual(['meeting']);
  });
});

describe('automatic summary and processor time', () => {
  it('reads the stored switch with a default', () => {
    expect(readAutoSummary(true)).toBe(true);
    localStorage.setItem('isAutoSummary', 'false');
    expect(readAutoSummary(true)).toBe(false);
    localStorage.setItem('isAutoSummary', 'yes');
    expect(readAutoSummary(true)).toBe(false);
  });

  it('asks about a download every time while off, once while on', () => {
    expect(shouldAskAboutDownload(false)).toBe(true);
    expect(shouldAskAboutDownload(true)).toBe(true);
    expect(shouldAskAboutDownload(true)).toBe(false);
    expect(shouldAskAboutDownload(false)).toBe(true);
  });

  it('estimates tokens and minutes', () => {
    expect(estimateTokens('會議記錄與摘要產生工具')).toBe(Math.ceil(0.7 * 11 * 1.1));
    expect(estimateTokens('一二三四五六七八九十')).toBe(8);
    expect(estimateTokens('abc')).toBe(1);
    expect(estimateTokens('𠀀')).toBe(1); // one code point beyond the basic plane
    expect(estimateSummaryMinutes(8, 'm')).toBe(2);
  });

  it('records runs as a running mean and ignores short ones', () => {
    recordSummaryRun('m', 1000, 9);
    expect(localStorage.getItem('cpuSummarySecondsPerToken:m')).toBeNull();
    recordSummaryRun('m', 1000, 504);
    expect(localStorage.getItem('cpuSummarySecondsPerToken:m')).toBe('0.5');
    recordSummaryRun('m', 10, 10_000); // capped at 0.93
    expect(Number(localStorage.getItem('cpuSummarySecondsPerToken:m'))).toBeCloseTo(0.715);
    localStorage.setItem('cpuSummarySecondsPerToken:n', 'garbage');
    expect(estimateSummaryMinutes(100, 'n')).toBe(estimateSummaryMinutes(100, 'fresh'));
  });
});

describe('meeting languages', () => {
  it('offers Taiwanese after zh-TW only to zh-TW users or when already chosen', () => {
    const tw = languagesForChoosing('zh-TW', 'en');
    expect(tw.slice(tw.indexOf('zh-TW'), tw.indexOf('zh-TW') + 2)).toEqual(['zh-TW', 'nan-TW']);
    expect(tw).not.toContain('auto');
    expect(languagesForChoosing('en', 'en')).not.toContain('nan-TW');
    expect(languagesForChoosing('en', 'nan-TW')).toContain('nan-TW');
  });

  it.each([
    ['auto', 'en', 'en'],
    ['', 'fr', 'fr'],
    ['auto-translate', 'zh-CN', 'zh'],
    [null, 'ja', 'ja'],
    ['de', 'en', 'de'],
  ])('concrete language for %j in %s is %s', (code, ui, concrete) => {
    expect(concreteLanguage(code, ui)).toBe(concrete);
  });

  it('names languages in the interface language', () => {
    expect(languageName('nan-TW', 'fr')).toBe('taïwanais (version d’essai)');
    expect(languageName('nan-TW', 'ja')).toBe('台湾語（テスト版）');
    expect(languageName('ZH-TW', 'en')).toBe('Traditional Chinese');
    expect(languageName('auto', 'en')).toBe('Auto Detect (Original Language)');
    expect(languageName('de', 'en')).toBe('German');
    expect(languageName('de', 'fr')).toBe('allemand');
    expect(languageName('qqq', 'en')).toBe('qqq');
    expect(languageName('en', 'zh-TW')).toBe('英文');
    expect(languageName('en', 'zh-CN')).toBe('英语');
  });

  it.each([
    ['de', 'Deutsch'],
    ['es', 'alemán'],
    ['pt-BR', 'alemão'],
    ['ja', 'ドイツ語'],
    ['ko', '독일어'],
    ['hi', 'जर्मन'],
  ])('names languages in the %s interface language itself, never in another', (ui, german) => {
    expect(languageName('de', ui)).toBe(german);
    expect(languageName('en', ui)).not.toBe('English');
    expect(languageName('zh-TW', ui)).not.toMatch(/^(Traditional Chinese|繁體中文)$/);
  });

  it('keeps extras clean, without the main language, at most five', () => {
    expect(cleanExtraLanguages(['en', 'en', 'auto', 'ja', 'ko', 'fr', 'de', 'es'], 'ja')).toEqual(['en', 'ko', 'fr', 'de', 'es']);
    expect(cleanExtraLanguages('not a list', 'ja')).toEqual([]);
    expect(cleanExtraLanguages([1, null, 'auto-translate', 'en'], 'ja')).toEqual(['en']);
    writeExtraLanguages(['ja', 'en', 'ja'], 'zh-TW');
    expect(localStorage.getItem('tovrinax.asr.extraLanguages')).toBe('["ja","en"]');
    expect(readExtraLanguages('en')).toEqual(['ja']);
    localStorage.setItem('tovrinax.asr.extraLanguages', '{broken');
    expect(readExtraLanguages('en')).toEqual([]);
  });

  it('decides when to confirm the speech engine before a recording', () => {
    const base = { language: 'en', parakeet: false, skipOnce: false, confirmEveryRecording: true };
    expect(shouldShowSpeechConfirmation(base)).toBe(true);
    expect(shouldShowSpeechConfirmation({ ...base, confirmEveryRecording: false })).toBe(false);
    expect(shouldShowSpeechConfirmation({ ...base, skipOnce: true })).toBe(false);
    expect(shouldShowSpeechConfirmation({ ...base, language: 'auto', skipOnce: true, confirmEveryRecording: false })).toBe(true);
    expect(shouldShowSpeechConfirmation({ ...base, language: 'auto', parakeet: true })).toBe(false);
  });

  it('confirms every recording by default and uses the skip-once mark up in one start', () => {
    expect(readConfirmEveryRecording()).toBe(true);
    localStorage.setItem('tovrinax.asr.confirmEveryRecording', '0');
    expect(readConfirmEveryRecording()).toBe(false);
    localStorage.setItem('tovrinax.asr.skipConfirmOnce', '1');
    expect(takeSkipConfirmOnce()).toBe(true);
    expect(takeSkipConfirmOnce()).toBe(false);
  });
});

describe('small helpers', () => {
  it.each([
    ['Error: connect ECONNREFUSED 127.0.0.1:11434', true],
    ['Ollama CLI not found', true],
    ['Please check if the Ollama server is running', true],
    ['model "x" not found', false],
  ])('%j means an unreachable Ollama: %s', (text, unreachable) => {
    expect(isOllamaUnreachable(text)).toBe(unreachable);
  });

  it('keeps only known beta features with boolean values', () => {
    localStorage.setItem('betaFeatures', JSON.stringify({ a: true, b: 'yes', c: false }));
    expect(loadBetaFeatures()).toEqual({});
    expect(loadBetaFeatures(['a', 'b', 'c'])).toEqual({ a: true, c: false });
    localStorage.setItem('betaFeatures', '[1]');
    expect(loadBetaFeatures(['a'])).toEqual({});
  });
});
