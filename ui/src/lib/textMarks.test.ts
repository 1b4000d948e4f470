import { describe, expect, it } from 'vitest';
import { markPieces } from './textMarks';

describe('found words', () => {
  it.each([
    ['budget review', [[0, 6]], [{ text: 'budget', marked: true }, { text: ' review', marked: false }]],
    ['a 預算會議 b', [[2, 6]], [{ text: 'a ', marked: false }, { text: '預算會議', marked: true }, { text: ' b', marked: false }]],
    // Positions count UTF-16 code units: 𝒜 takes two.
    ['𝒜 budget', [[3, 9]], [{ text: '𝒜 ', marked: false }, { text: 'budget', marked: true }]],
    // Ranges out of the text, empty, backwards or overlapping an earlier one are left out.
    ['abc', [[1, 2], [1, 3], [2, 9], [3, 3], [2, 1]], [{ text: 'a', marked: false }, { text: 'b', marked: true }, { text: 'c', marked: false }]],
    ['abc', undefined, [{ text: 'abc', marked: false }]],
  ] as const)('%s', (text, marks, pieces) => {
    expect(markPieces(text, marks as never)).toEqual(pieces);
  });
});
