// Text lengths as the back end counts them: in characters (Unicode code points), so that an emoji
// or a rare Chinese character such as 𠮷 counts once, where a string's length and a field's
// maxLength count its two UTF-16 units.

/** The number of characters of a text. */
export function charCount(text: string): number {
  return [...text].length;
}

/** The text cut to its first `limit` characters; a character is never split in two. */
export function clipChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let out = '';
  let count = 0;
  for (const character of text) {
    if (count === limit) break;
    out += character;
    count += 1;
  }
  return out;
}

/** A speaker's, a person's or the user's own name: at most 50 characters. */
export const SPEAKER_NAME_MAX = 50;
