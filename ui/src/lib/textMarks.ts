// Words a search found, marked in the texts the back end cut for them: ranges of UTF-16 code
// units (the positions of the pages' strings), as the search answers them.

export type MarkRange = readonly [number, number];

export interface TextPiece {
  text: string;
  marked: boolean;
}

const OPEN = '\uE000';
const CLOSE = '\uE001';

/** The ranges within the text that can be marked, in order, without overlaps. */
function usable(text: string, marks: readonly MarkRange[] | undefined): MarkRange[] {
  const out: MarkRange[] = [];
  for (const range of [...(marks ?? [])].sort((a, b) => a[0] - b[0])) {
    const [from, to] = range;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to > text.length || to <= from) continue;
    if (out.length > 0 && from < out[out.length - 1][1]) continue;
    out.push(range);
  }
  return out;
}

/** The text with private-use characters around every mark, so that a cleaning of the text that
 *  removes or moves characters carries the marks along. */
export function withMarkSigns(text: string, marks: readonly MarkRange[] | undefined): string {
  let out = '';
  let at = 0;
  for (const [from, to] of usable(text, marks)) {
    out += text.slice(at, from) + OPEN + text.slice(from, to) + CLOSE;
    at = to;
  }
  return out + text.slice(at);
}

/** A text with mark signs as plain and marked pieces; the signs themselves are dropped. */
export function piecesOfSigns(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let marked = false;
  for (const part of text.split(/([\uE000\uE001])/)) {
    if (part === OPEN) marked = true;
    else if (part === CLOSE) marked = false;
    else if (part) pieces.push({ text: part, marked });
  }
  return pieces;
}

/** The text in plain and marked pieces. */
export function markPieces(text: string, marks: readonly MarkRange[] | undefined): TextPiece[] {
  return piecesOfSigns(withMarkSigns(text, marks));
}
