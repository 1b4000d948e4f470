import { describe, expect, it } from 'vitest';
import { diarizationNotices, expectedText, parseExpected } from './SpeakerBar';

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

describe('a finished speaker analysis', () => {
  it.each([
    ['speakers found only', { num_clusters: 3, auto_named: 0, suggested: 0 }, [['diar.x5', { n: 3 }]], []],
    [
      'named and suggested, with a count outside the expected range and names dropped',
      { num_clusters: 5, auto_named: 2, suggested: 1, count_mismatch: [2, 4], dropped_names: ['Ann', 'Bo'] },
      [['diar.x5', { n: 5 }], ['diar.x6', { n: 2 }], ['diar.x7', { n: 1 }]],
      [['v1810.speakers.mismatch', { n: 5, expected: '2-4' }], ['diar.x8', { names: 'Ann, Bo' }]],
    ],
    ['one expected count and the back end\'s own warning', { num_clusters: 1, count_mismatch: [3, 3], match_warning: 'Voiceprints could not be read' }, [['diar.x5', { n: 1 }]], [['Voiceprints could not be read'], ['v1810.speakers.mismatch', { n: 1, expected: '3' }]]],
    ['no summary at all', undefined, [['diar.x5', { n: 0 }]], []],
  ])('%s', (_name, summary, success, warnings) => {
    expect(diarizationNotices(summary as never, 'en')).toEqual({ success, warnings });
  });

  it('lists the names it could not keep as the interface language writes a list', () => {
    expect(diarizationNotices({ num_clusters: 2, dropped_names: ['王小明', '陳大文'] }, 'zh-TW').warnings).toEqual([['diar.x8', { names: '王小明、陳大文' }]]);
  });
});
