// Sizes as each interface language writes them: its own decimal sign and digit grouping, and in
// French the octet (Mo, Go) that French pages write in their own sentences too.
import { describe, expect, it } from 'vitest';
import { formatBytes, formatPercent, formatPercentOf100, formatSize } from './numbers';

describe('a size', () => {
  it.each([
    ['en', ['547 MB', '4.0 GB', '1,023 B', '1.5 KB', '3.5 GB']],
    ['de', ['547 MB', '4,0 GB', '1.023 B', '1,5 KB', '3,5 GB']],
    ['fr', ['547 Mo', '4,0 Go', '1\u202f023 o', '1,5 ko', '3,5 Go']],
  ])('reads in %s as its pages write it', (lang, expected) => {
    expect([formatSize(547, lang), formatSize(3950, lang), formatBytes(1023, lang), formatBytes(1536, lang), formatBytes(3.5 * 1073741824, lang)]).toEqual(
      expected,
    );
  });
});

describe('a percentage', () => {
  it.each([
    ['en', ['50%', '7%', '100%']],
    ['zh-TW', ['50%', '7%', '100%']],
    ['fr', ['50\u00a0%', '7\u00a0%', '100\u00a0%']],
    ['de', ['50\u00a0%', '7\u00a0%', '100\u00a0%']],
    ['es', ['50\u00a0%', '7\u00a0%', '100\u00a0%']],
  ])('reads in %s as the language writes it', (lang, expected) => {
    // French takes the narrow no-break space in newer Unicode locale data, the other one before.
    const read = [formatPercent(0.5, lang), formatPercent(0.0749, lang), formatPercentOf100(100, lang)].map((text) => text.replace('\u202f', '\u00a0'));
    expect(read).toEqual(expected);
  });
});
