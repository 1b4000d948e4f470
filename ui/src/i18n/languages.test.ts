import { describe, expect, it } from 'vitest';
import { appTitle, outputLanguageFor, resolveUiLanguage, uiLanguageFromTag, UI_LANGUAGES } from './languages';

describe('resolveUiLanguage', () => {
  it.each([
    // [setting, browser tag, shown]
    ['system', 'pt-PT', 'pt-BR'],
    ['system', 'zh-HK', 'zh-TW'],
    ['system', 'zh-Hans-SG', 'zh-CN'],
    ['system', 'zh-SG', 'zh-CN'],
    ['system', 'zh-cn', 'zh-CN'],
    ['system', 'zh_cn', 'zh-TW'],
    ['system', 'nl', 'en'],
    ['system', 'en-GB', 'en'],
    ['system', 'FR-ca', 'fr'],
    ['system', 'es-419', 'es'],
    ['system', 'ja', 'ja'],
    ['system', 'de-AT', 'de'],
    ['system', 'ko-KR', 'ko'],
    ['system', 'hi-IN', 'hi'],
    ['system', '', 'en'],
    ['system', undefined, 'en'],
    ['fr', 'ja-JP', 'fr'],
    ['pt-BR', 'en-US', 'pt-BR'],
    ['klingon', 'de-DE', 'de'],
    ['pt', 'en-US', 'en'],
    [null, 'ko', 'ko'],
  ])('setting %s with browser %s shows %s', (setting, tag, shown) => {
    expect(resolveUiLanguage(setting, tag)).toBe(shown);
  });
});

describe('uiLanguageFromTag', () => {
  it.each([
    ['nl', 'en'],
    ['en-US', 'en'],
    ['zh-HK', 'zh-TW'],
    ['zh-Hans', 'zh-CN'],
    ['pt-PT', 'pt-BR'],
    ['hi', 'hi'],
    ['', 'en'],
  ])('%s gives %s', (tag, code) => {
    expect(uiLanguageFromTag(tag)).toBe(code);
  });
});

describe('language table', () => {
  it('keeps the ten languages in their order with their output languages', () => {
    expect(UI_LANGUAGES.map((code) => [code, outputLanguageFor(code)])).toEqual([
      ['zh-TW', 'zh-tw'],
      ['zh-CN', 'zh-cn'],
      ['en', 'en'],
      ['fr', 'fr'],
      ['es', 'es'],
      ['pt-BR', 'pt'],
      ['ja', 'ja'],
      ['de', 'de'],
      ['ko', 'ko'],
      ['hi', 'hi'],
    ]);
  });

  it('names the app with its Chinese name only in the Chinese languages', () => {
    expect(appTitle('zh-CN')).toBe('Mirola AI Assistant 澄岫');
    expect(appTitle('zh-TW')).toBe('Mirola AI Assistant 澄岫');
    expect(appTitle('ja')).toBe('Mirola AI Assistant');
  });
});
