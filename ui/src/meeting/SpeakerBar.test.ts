import { describe, expect, it } from 'vitest';
import { expectedText, parseExpected } from './SpeakerBar';

describe('expected number of speakers', () => {
  it.each([
    ['6 到 8', { min: 6, max: 8 }],
    ['3', { min: 3, max: 3 }],
    [' 2～4 ', { min: 2, max: 4 }],
    ['', { min: null, max: null }],
    ['0', null],
    ['21', null],
    ['8-6', null],
    ['two', null],
    ['1-2-3', null],
  ])('"%s" reads as %j', (text, parsed) => {
    expect(parseExpected(text)).toEqual(parsed);
  });

  it('writes the stored bounds back as text', () => {
    expect(expectedText(null, null)).toBe('');
    expect(expectedText(4, 4)).toBe('4');
    expect(expectedText(4, null)).toBe('4');
    expect(expectedText(2, 5)).toBe('2-5');
  });
});
