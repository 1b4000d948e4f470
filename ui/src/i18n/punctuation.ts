// The punctuation a page puts between the parts it assembles itself: Chinese and Japanese write
// the full-width colon and the ideographic comma, every other interface language the ASCII ones.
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
