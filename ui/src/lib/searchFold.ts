// Text as the pages' own filters compare it: letter case aside (ß as "ss", every sigma alike, İ as
// i); without the accents and vowel points of Latin, Greek, Cyrillic, Arabic, Hebrew and Syriac
// letters, as the back end's meeting search compares words (réunion and reunion, Müller and Muller
// alike; й keeps its breve); full-width and half-width letters, digits and kana in their usual
// form (ＡＰＩ as api, ２０２６ as 2026, ｶﾞｽ as ガス, as a Chinese or Japanese input method types
// them); and in canonical composition, so that a title, line or term written with its accents
// apart (NFD, as macOS file names and some pasted texts give it) is found by the word typed whole,
// and the other way round. The marks of other writings are vowels and letters of their own and
// stay (काम is not कम, ガス not カス).

// A letter as case folding writes it where lower case leaves it as it is (ſ as s, µ as μ, ϑ as θ):
// the lower case of its capital, when that is one letter. The dotless ı stays itself, as a ligature
// (ﬁ), a letter whose capital is several (ΐ) and the iota subscript, which composes with its
// vowel, do.
function foldLetter(letter: string): string {
  const capital = letter.toUpperCase();
  return letter === 'ı' || letter === '\u0345' || [...capital].length !== 1 ? letter : capital.toLowerCase();
}

// A character of the full-width and half-width block, or the ideographic space, as its usual form
// when that is one character.
function usualWidth(c: string): string {
  const usual = c.normalize('NFKC');
  return [...usual].length === 1 ? usual : c;
}

// Letters whose stroke, bar or missing dot no decomposition takes off, yet which are typed as the
// plain letter by whoever lacks the key.
const PLAIN_LETTERS: Record<string, string> = { ł: 'l', đ: 'd', ø: 'o', ı: 'i', ħ: 'h', ŧ: 't', ƀ: 'b', ƶ: 'z' };

// The writings whose combining marks are accents, tone marks or vowel points a reader does without.
const ACCENTED_WRITING =
  /^[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Common}\p{Script=Inherited}]$/u;

// A folded text without the accents of the writings that have them: decomposed, the joiners and
// the Arabic stretching stroke dropped, then the marks on a letter of those writings dropped (the
// breve of й and ў kept), those of other writings kept but the Devanagari nukta, often left off,
// and a mark with no letter before it dropped; composed again.
function withoutAccents(folded: string): string {
  const decomposed = folded.normalize('NFD');
  if (!/[\p{M}\u200C\u200D\u0640łđøıħŧƀƶ]/u.test(decomposed)) return folded;
  return decomposed
    .replace(/[\u200C\u200D\u0640]/gu, '')
    .replace(/^\p{M}+/u, '')
    .replace(/(\P{M})(\p{M}+)/gu, (_, base: string, marks: string) => {
      if (!ACCENTED_WRITING.test(base)) return base + marks.replace(/\u093C/gu, '');
      return /^[\u0400-\u04FF]$/u.test(base) ? base + marks.replace(/[^\u0306]/gu, '') : base;
    })
    .replace(/[łđøıħŧƀƶ]/gu, (c) => PLAIN_LETTERS[c])
    .normalize('NFC');
}

/** The folded form of a text. */
export function searchFold(text: string): string {
  // Most lines of most meetings: nothing but letter case to fold, on every key typed in a filter.
  if (/^[\0-\x7F]*$/.test(text)) return text.toLowerCase();
  return withoutAccents(
    text
      .replace(/[\u3000\uFF01-\uFFEE]/gu, usualWidth)
      .normalize('NFC')
      .toLowerCase()
      .replace(/[^\0-\x7F]/gu, foldLetter)
      .replace(/ß/gu, 'ss')
      .replace(/ς/gu, 'σ')
      .replace(/[iı]\u0307/gu, 'i')
      .normalize('NFC'),
  );
}

/** Whether `text` holds what was typed (trimmed; a blank filter holds everywhere). */
export function foldedIncludes(text: string, typed: string): boolean {
  const needle = searchFold(typed.trim());
  return needle === '' || searchFold(text).includes(needle);
}
