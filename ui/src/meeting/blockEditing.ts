// The summary's block editor as data: the stored block document laid out as one list of lines
// (nested blocks keep their depth), the edits a keystroke makes to it, and the way back to the
// stored document. Pure, so every edit can be checked without a page.
import { codeBlockOf, codeMarkdown, codeText, inlineMarkdown, parseInline, readCodeBlock, readMarkdownTable, tableContent, tableMarkdown, tableRows, type Block } from '../components/summaryMarkdown';

export type BlockKind = 'paragraph' | 'bulletListItem' | 'numberedListItem' | 'checkListItem' | 'heading1' | 'heading2' | 'heading3' | 'table' | 'codeBlock' | 'quote';

export interface Line {
  /** The stored block's id; new lines get their own. */
  id: string;
  kind: BlockKind;
  text: string;
  checked: boolean;
  depth: number;
  /** The stored block as it was loaded: a line whose text is unchanged keeps its styled content. */
  original?: Block;
}

let counter = 0;
export const newLineId = () => `blk-${Date.now().toString(36)}-${(counter++).toString(36)}`;

// A line holds its block's text as inline Markdown, so bold, italics, code and links survive an
// edit; a table line holds the table's Markdown lines, a block of code its fenced lines.
function textOf(block: Block): string {
  if (block.type === 'table') return tableMarkdown(tableRows(block.content));
  if (block.type === 'codeBlock') return codeMarkdown(codeText(block.content), block.props?.language ?? '', block.props?.fence);
  return inlineMarkdown(block.content);
}

/** The block of code a line's text makes, when all of its lines make one. */
function codeOfText(text: string) {
  const lines = text.split('\n');
  const code = readCodeBlock(lines, 0);
  return code && code.used === lines.length ? code : null;
}

function kindOf(block: Block): BlockKind {
  if (block.type === 'heading') {
    const level = Number(block.props?.level ?? 1);
    return level <= 1 ? 'heading1' : level === 2 ? 'heading2' : 'heading3';
  }
  if (block.type === 'bulletListItem' || block.type === 'numberedListItem' || block.type === 'checkListItem' || block.type === 'table' || block.type === 'codeBlock' || block.type === 'quote') return block.type;
  // Any block type this editor does not draw is kept as a text line.
  return 'paragraph';
}

const isBlock = (block: unknown): block is Block => !!block && typeof block === 'object';

/**
 * The table that text lines starting at `blocks[at]` make, as earlier versions stored a table's
 * rows: one text block a row.
 */
function tableOfTextBlocks(blocks: readonly Block[], at: number): { text: string; used: number } | null {
  const rows: string[] = [];
  for (let k = at; k < blocks.length && isBlock(blocks[k]) && blocks[k].type === 'paragraph' && !blocks[k].children?.length; k++) {
    const text = inlineMarkdown(blocks[k].content);
    if (!text.trim().startsWith('|')) break;
    rows.push(text);
  }
  const table = readMarkdownTable(rows, 0);
  return table ? { text: tableMarkdown(table.rows), used: table.used } : null;
}

/** The stored blocks as lines, depth first. */
export function toLines(blocks: readonly Block[], depth = 0): Line[] {
  const out: Line[] = [];
  const list = blocks ?? [];
  for (let at = 0; at < list.length; at++) {
    const block = list[at];
    if (!isBlock(block)) continue;
    const id = typeof block.id === 'string' && block.id ? block.id : newLineId();
    const table = tableOfTextBlocks(list, at);
    if (table) {
      out.push({ id, kind: 'table', text: table.text, checked: false, depth });
      at += table.used - 1;
      continue;
    }
    out.push({ id, kind: kindOf(block), text: textOf(block), checked: block.props?.checked === true, depth, original: block });
    if (Array.isArray(block.children) && block.children.length) out.push(...toLines(block.children, depth + 1));
  }
  return out;
}

function blockOf(line: Line): Block {
  const heading = line.kind.startsWith('heading');
  // A table, or a block of code, whose lines no longer read as one is kept as text.
  const table = line.kind === 'table' ? readMarkdownTable(line.text.split('\n'), 0) : null;
  const code = line.kind === 'codeBlock' ? codeOfText(line.text) : null;
  const kind = (line.kind === 'table' && !table) || (line.kind === 'codeBlock' && !code) ? 'paragraph' : line.kind;
  const type: Block['type'] = heading ? 'heading' : (kind as Block['type']);
  // Colours and other properties stay with the block; level and check mark follow its kind.
  const props: Block['props'] = { ...(line.original?.props ?? {}) };
  if (heading) props.level = Number(line.kind.slice(-1));
  else delete props.level;
  if (line.kind === 'checkListItem') props.checked = line.checked;
  else delete props.checked;
  const keepContent = !!line.original && textOf(line.original) === line.text;
  if (code && !keepContent) {
    const block = codeBlockOf(code, line.id);
    return { ...block, props: { ...props, ...block.props } };
  }
  if (!code) {
    delete props.language;
    delete props.fence;
  }
  return {
    id: line.id,
    type,
    props,
    content: keepContent ? line.original!.content : table ? tableContent(table.rows) : parseInline(line.text),
    children: [],
  };
}

/** The lines as the stored block document again, nesting each line under the last shallower one. */
export function fromLines(lines: readonly Line[]): Block[] {
  const root: Block[] = [];
  const stack: { depth: number; block: Block }[] = [];
  for (const line of lines) {
    const block = blockOf(line);
    while (stack.length && stack[stack.length - 1].depth >= line.depth) stack.pop();
    if (stack.length) stack[stack.length - 1].block.children.push(block);
    else root.push(block);
    stack.push({ depth: line.depth, block });
  }
  return root;
}

/** Enter: the line is cut at the caret; the new line follows it as a list item of the same kind, else as text. */
const LIST_KINDS: readonly BlockKind[] = ['bulletListItem', 'numberedListItem', 'checkListItem'];

export function splitLine(lines: readonly Line[], index: number, caret: number): Line[] {
  const line = lines[index];
  const kind: BlockKind = LIST_KINDS.includes(line.kind) ? line.kind : 'paragraph';
  const next: Line = { id: newLineId(), kind, text: line.text.slice(caret), checked: false, depth: line.depth };
  return [...lines.slice(0, index), { ...line, text: line.text.slice(0, caret) }, next, ...lines.slice(index + 1)];
}

/**
 * Backspace at the start of a line: an empty line goes, a list item becomes text first, any
 * other line joins the one above it. Answers the lines and where the caret goes (line, offset),
 * or null when nothing changes (the first line's start).
 */
export function backspaceAtStart(lines: readonly Line[], index: number): { lines: Line[]; focus: number; caret: number } | null {
  const line = lines[index];
  // A table's first row, or a block of code's fence, stays where it is; only an emptied one goes.
  if ((line.kind === 'table' || line.kind === 'codeBlock') && line.text) return null;
  if (line.kind !== 'paragraph' && line.kind !== 'heading1' && line.kind !== 'heading2' && line.kind !== 'heading3' && line.text) {
    return { lines: lines.map((l, i) => (i === index ? { ...l, kind: 'paragraph' } : l)), focus: index, caret: 0 };
  }
  if (index === 0) return null;
  const previous = lines[index - 1];
  if (!line.text) return { lines: lines.filter((_, i) => i !== index), focus: index - 1, caret: previous.text.length };
  const joined = { ...previous, text: previous.text + line.text };
  return { lines: [...lines.slice(0, index - 1), joined, ...lines.slice(index + 1)], focus: index - 1, caret: previous.text.length };
}

/**
 * What a line's typed text makes of it: "- [ ] " or "- [x] " at the start of a text or bullet
 * line turns it into a checklist item holding the rest. Answers the line unchanged otherwise.
 */
export function typedShortcut(line: Line): Line {
  if (line.kind !== 'paragraph' && line.kind !== 'bulletListItem') return line;
  const todo = (line.kind === 'paragraph' ? /^[-*+] \[([ xX])\] (.*)$/s : /^\[([ xX])\] (.*)$/s).exec(line.text);
  return todo ? { ...line, kind: 'checkListItem', checked: todo[1] !== ' ', text: todo[2] } : line;
}

/** The number a numbered item shows: its place among the numbered items right before it at its depth. */
export function itemNumber(lines: readonly Line[], index: number): number {
  const { depth } = lines[index];
  let number = 1;
  for (let k = index - 1; k >= 0 && lines[k].depth >= depth; k--) {
    if (lines[k].depth > depth) continue;
    if (lines[k].kind !== 'numberedListItem') break;
    number++;
  }
  return number;
}

/** Tab and Shift+Tab: a line moves one level in, at most one deeper than the line above it, or out. */
export function indentLine(lines: readonly Line[], index: number, out: boolean): Line[] {
  const line = lines[index];
  const depth = out ? Math.max(0, line.depth - 1) : index === 0 ? 0 : Math.min(lines[index - 1].depth + 1, line.depth + 1);
  return lines.map((l, i) => (i === index ? { ...l, depth } : l));
}

/** The slash command being typed at the caret: "/" at the line's start or after a space, then letters. */
export function slashQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const match = /(^|\s)\/([^\s/]*)$/.exec(before);
  if (!match) return null;
  return { start: caret - match[2].length - 1, query: match[2] };
}

export interface KindChoice {
  kind: BlockKind;
  label: string;
  hint: string;
  /** Words the slash filter also matches, in English and in the interface language. */
  words: string;
}

export function filterKinds(choices: readonly KindChoice[], query: string): KindChoice[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [...choices];
  return choices.filter((choice) => `${choice.label} ${choice.words}`.toLowerCase().includes(wanted));
}

/** A kind picked in the slash menu: the command and its letters go, the rest of the line stays. */
export function applySlash(lines: readonly Line[], index: number, start: number, caret: number, kind: BlockKind): Line[] {
  return lines.map((line, i) => (i === index ? { ...line, kind, text: line.text.slice(0, start).trimEnd() + line.text.slice(caret) } : line));
}
