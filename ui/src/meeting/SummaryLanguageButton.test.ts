import { describe, expect, it } from 'vitest';
import type { StoredLanguage } from '../config/summaryLanguage';
import { languageSaveQueue } from './SummaryLanguageButton';

const stored = (language: string | null): StoredLanguage => ({ language, storage: 'metadata' });

describe('summary language saves', () => {
  it('saves the third of three quick choices while the first is slow; its failure brings back the second', async () => {
    const saves: string[] = [];
    let release: () => void = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    const outcomes: string[] = [];
    const queue = languageSaveQueue(
      async (code) => {
        saves.push(String(code));
        if (code === 'en') await slow;
        if (code === 'ja') throw new Error('disk full');
        return stored(code);
      },
      (value) => outcomes.push(`saved ${value.language}`),
      (previous) => outcomes.push(`back to ${previous.language}`),
    );
    const first = queue('en', stored(null));
    void queue('fr', stored('en'));
    void queue('ja', stored('fr'));
    release();
    await first;
    expect(saves).toEqual(['en', 'ja']);
    expect(outcomes).toEqual(['back to fr']);
  });

  it('reports only the latest choice when it succeeds', async () => {
    const outcomes: string[] = [];
    const queue = languageSaveQueue(
      async (code) => stored(code),
      (value) => outcomes.push(`saved ${value.language}`),
      () => outcomes.push('failed'),
    );
    await queue('de', stored(null));
    expect(outcomes).toEqual(['saved de']);
  });
});
