import { describe, expect, it } from 'vitest';
import { UI_LANGUAGES } from './languages';
import { asSentence, joinList, labelColon } from './punctuation';

describe('the punctuation pages put between parts', () => {
  it('is full-width in Chinese and Japanese and ASCII in every other interface language', () => {
    for (const code of UI_LANGUAGES) {
      const fullWidth = code === 'zh-TW' || code === 'zh-CN' || code === 'ja';
      expect(`${joinList(['Anna Schmidt', 'Ben Okafor'], code)}${labelColon(code)}x`).toBe(
        fullWidth ? 'Anna Schmidt、Ben Okafor：x' : 'Anna Schmidt, Ben Okafor: x',
      );
    }
  });

  it.each([
    ['an online service is connected now', 'en', 'an online service is connected now.'],
    ['目前連接的是線上服務', 'zh-TW', '目前連接的是線上服務。'],
    ['オンラインサービスが接続されています', 'ja', 'オンラインサービスが接続されています。'],
    ['अभी एक ऑनलाइन सेवा जुड़ी है', 'hi', 'अभी एक ऑनलाइन सेवा जुड़ी है।'],
    ['Already ended.', 'de', 'Already ended.'],
    ['「同期可能」に切り替えてください。', 'ja', '「同期可能」に切り替えてください。'],
    ['Switch to “Can sync” first.”', 'en', 'Switch to “Can sync” first.”'],
    ['', 'en', ''],
  ])('ends “%s” as a sentence in %s', (text, code, sentence) => {
    expect(asSentence(text, code)).toBe(sentence);
  });
});
