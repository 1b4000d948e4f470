// Which way a text reads, for an element whose own text decides it while what it holds besides
// (a list marker, a menu button) would not: by its first letter, as a browser's dir="auto" goes by
// the first letter of a direction it meets.

// The writings read from right to left.
const RIGHT_TO_LEFT =
  /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}\p{Script=Samaritan}\p{Script=Mandaic}]/u;

/** 'rtl' when the first letter of `text` is of a writing from right to left, else 'ltr'. */
export function textDirection(text: string): 'rtl' | 'ltr' {
  const first = /\p{L}/u.exec(text);
  return first && RIGHT_TO_LEFT.test(first[0]) ? 'rtl' : 'ltr';
}
