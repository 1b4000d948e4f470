// The punctuation a page puts between the parts it assembles itself: Chinese and Japanese write
// the full-width colon, the ideographic comma and full stop, Hindi the danda, every other interface
// language the ASCII ones.
const FULL_WIDTH = new Set(['zh-TW', 'zh-CN', 'ja']);

export function writesFullWidth(code: string): boolean {
  return FULL_WIDTH.has(code);
}

/** The mark after a label: "：" or ": ". */
export function labelColon(code: string): string {
  return writesFullWidth(code) ? '：' : ': ';
}

/** The mark between the items of a list: "、" or ", ". */
export function listSeparator(code: string): string {
  return writesFullWidth(code) ? '、' : ', ';
}

export function joinList(items: readonly string[], code: string): string {
  return items.join(listSeparator(code));
}

// A sentence's end, with a closing quote or bracket after it.
const SENTENCE_END = /[.!?。！？…।]["'”’)）」』]*$/u;

/** A sentence the page puts before another, ended with the language's full stop when it has none. */
export function asSentence(text: string, code: string): string {
  const trimmed = text.trimEnd();
  if (!trimmed || SENTENCE_END.test(trimmed)) return trimmed;
  return trimmed + (writesFullWidth(code) ? '。' : code === 'hi' ? '।' : '.');
}

/** Sentences the page puts one after the other: Chinese and Japanese leave no space after their full stop. */
export function joinSentences(sentences: readonly string[], code: string): string {
  return sentences.filter(Boolean).join(writesFullWidth(code) ? '' : ' ');
}
