// The language dialog's list: the speech model's languages in its own order, each named in the
// interface language with its code.
import { describe, expect, it, vi } from 'vitest';
import { languageChoiceLabel, TRANSCRIPTION_LANGUAGES } from './LanguageSelection';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

describe('the transcription language list', () => {
  it('holds the 99 languages of the speech model in its order, Traditional Chinese after Chinese, no automatic entry', () => {
    expect(TRANSCRIPTION_LANGUAGES).toHaveLength(100);
    expect(new Set(TRANSCRIPTION_LANGUAGES).size).toBe(100);
    expect(TRANSCRIPTION_LANGUAGES.slice(0, 5)).toEqual(['en', 'zh', 'zh-TW', 'de', 'es']);
    expect(TRANSCRIPTION_LANGUAGES.slice(-4)).toEqual(['ha', 'ba', 'jw', 'su']);
    expect(TRANSCRIPTION_LANGUAGES).not.toContain('auto');
    expect(TRANSCRIPTION_LANGUAGES).not.toContain('auto-translate');
  });

  it.each([
    ['en', 'cy', 'Welsh (cy)'],
    ['en', 'nn', 'Norwegian Nynorsk (nn)'],
    ['fr', 'de', 'allemand (de)'],
    ['zh-TW', 'ja', '日文 (ja)'],
  ])('in %s names %s "%s"', (ui, code, label) => {
    expect(languageChoiceLabel(code, ui)).toBe(label);
  });

  it('names every language in the interface language rather than by its code alone', () => {
    for (const ui of ['en', 'zh-TW', 'de']) {
      for (const code of TRANSCRIPTION_LANGUAGES) {
        const label = languageChoiceLabel(code, ui);
        expect(label.endsWith(` (${code})`), label).toBe(true);
        expect(label.slice(0, -code.length - 3), `${ui} ${code}`).not.toBe(code);
      }
    }
  });
});
