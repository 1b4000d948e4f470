// Text as the pages' own filters compare it, folded as the back end's searches fold it: letter
// case aside (ß as "ss", every sigma alike, İ as i) and in canonical composition, so that a title,
// line or term written with its accents apart (NFD, as macOS file names and some pasted texts give
// it: "cafe\u0301", Vietnamese "Vie\u0323\u0302t", Korean as its letters) is found by the word typed
// whole, and the other way round.

/** The folded form of a text. */
export function searchFold(text: string): string {
  return text
    .normalize('NFC')
    .toLowerCase()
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
