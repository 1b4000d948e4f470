import { describe, expect, it } from 'vitest';
import { UI_LANGUAGES } from './languages';
import { joinList, labelColon } from './punctuation';

describe('the punctuation pages put between parts', () => {
  it('is full-width in Chinese and Japanese and ASCII in every other interface language', () => {
    for (const code of UI_LANGUAGES) {
      const fullWidth = code === 'zh-TW' || code === 'zh-CN' || code === 'ja';
      expect(`${joinList(['Anna Schmidt', 'Ben Okafor'], code)}${labelColon(code)}x`).toBe(
        fullWidth ? 'Anna Schmidt、Ben Okafor：x' : 'Anna Schmidt, Ben Okafor: x',
      );
    }
  });
});
