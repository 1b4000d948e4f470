// Text as the pages' own filters compare it, folded as the back end's searches fold it: letter
// case aside (ß as "ss", every sigma alike, İ as i) and in canonical composition, so that a title,
// line or term written with its accents apart (NFD, as macOS file names and some pasted texts give
// it: "cafe\u0301", Vietnamese "Vie\u0323\u0302t", Korean as its letters) is found by the word typed
// whole, and the other way round.

// A letter as case folding writes it where lower case leaves it as it is (ſ as s, µ as μ, ϑ as θ):
// the lower case of its capital, when that is one letter. The dotless ı stays itself, as a ligature
// (ﬁ), a letter whose capital is several (ΐ) and the iota subscript, which composes with its
// vowel, do.
function foldLetter(letter: string): string {
  const capital = letter.toUpperCase();
  return letter === 'ı' || letter === '\u0345' || [...capital].length !== 1 ? letter : capital.toLowerCase();
}

/** The folded form of a text. */
export function searchFold(text: string): string {
  return text
    .normalize('NFC')
    .toLowerCase()
    .replace(/[^\0-\x7F]/gu, foldLetter)
    .replace(/ß/gu, 'ss')
    .replace(/ς/gu, 'σ')
    .replace(/[iı]\u0307/gu, 'i')
    .normalize('NFC');
}

/** Whether `text` holds what was typed (trimmed; a blank filter holds everywhere). */
export function foldedIncludes(text: string, typed: string): boolean {
  const needle = searchFold(typed.trim());
  return needle === '' || searchFold(text).includes(needle);
}
