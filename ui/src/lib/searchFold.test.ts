import { describe, expect, it } from 'vitest';
import { foldedIncludes } from './searchFold';

describe('foldedIncludes', () => {
  // Stored apart and typed whole, and the other way round, in letter cases of either kind.
  const cases: [stored: string, typed: string, found: boolean][] = [
    ['Le cafe\u0301 est prêt', 'CAFÉ', true],
    ['Le café est prêt', 'cafe\u0301', true],
    ['Le cafe\u0301 est prêt', 'cafe ', true],
    ['Tie\u0302\u0301ng Vie\u0323\u0302t', 'tiếng việt', true],
    ['Ti\u00EA\u0301ng Vi\u00EA\u0323t', 'Việt', true],
    ['Tiếng Việt', 'vie\u0323\u0302t', true],
    ['Tiếng Việt', 'viet', true],
    ['Сергеи\u0306 здесь', 'СЕРГЕЙ', true],
    ['Сергей здесь', 'сергеи', false],
    ['다음 주 \u1112\u116C\u110B\u1174', '회의', true],
    ['회의 일정', '\u1112\u116C\u110B\u1174', true],
    ['\u1112\u116C\u11A8 마감', '회', false],
    ['Die Straße', 'STRASSE', true],
    ['I\u0307stanbul', 'istanbul', true],
    ['ΟΔΟΣ', 'οδος', true],
    // Letters that fold as another letter, where lower case leaves them: long s, micro sign,
    // Greek symbol forms; a ligature and a letter that fold to several characters stay themselves.
    ['Gelaſſen', 'gelassen', true],
    ['5 µm', '5 μm', true],
    ['ϑεϐ', 'θεβ', true],
    ['ẛ', 'ṡ', true],
    ['ﬁle', 'file', false],
    ['ﬁle', 'ﬁ', true],
    ['ΐ', 'ΐ', true],
    // Accents, tone marks and vowel points of the writings that have them are left out, each way
    // round, as the meeting search leaves them out; the breve of й is a letter of its own, and the
    // marks of other writings are vowels: they stay.
    ['la réunion de lundi', 'reunion', true],
    ['la reunion de lundi', 'Réunion', true],
    ['Herr Müller', 'muller', true],
    ['Łódź', 'lodz', true],
    ['Ελλάς', 'ελλας', true],
    ['Сергей здесь', 'сергеи', false],
    ['काम', 'कम', false],
    ['ガス', 'カス', false],
    // Full-width and half-width letters, digits and kana, as Chinese and Japanese input methods
    // type them, are their usual forms.
    ['the deadline is Friday', 'ｄｅａｄｌｉｎｅ', true],
    ['ＡＰＩ已完成', 'api', true],
    ['plan for 2026', '２０２６', true],
    ['ガス代', 'ｶﾞｽ', true],
    ['ｶﾞｽ代', 'ガス', true],
  ];
  it.each(cases)('%s holds %s: %s', (stored, typed, found) => {
    expect(foldedIncludes(stored, typed)).toBe(found);
  });
});
