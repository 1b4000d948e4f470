// The summary's block editor as data: the stored block document laid out as one list of lines
// (nested blocks keep their depth), the edits a keystroke makes to it, and the way back to the
// stored document. Pure, so every edit can be checked without a page.
import { inlineMarkdown, parseInline, type Block } from './logic';

export type BlockKind = 'paragraph' | 'bulletListItem' | 'checkListItem' | 'heading1' | 'heading2' | 'heading3';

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

// A line holds its block's text as inline Markdown, so bold, italics, code and links survive an edit.
const textOf = (block: Block): string => inlineMarkdown(block.content);

function kindOf(block: Block): BlockKind {
  if (block.type === 'heading') {
    const level = Number(block.props?.level ?? 1);
    return level <= 1 ? 'heading1' : level === 2 ? 'heading2' : 'heading3';
  }
  if (block.type === 'bulletListItem' || block.type === 'checkListItem') return block.type;
  // Numbered items and any block type this editor does not draw are kept as text lines.
  return 'paragraph';
}

/** The stored blocks as lines, depth first. */
export function toLines(blocks: readonly Block[], depth = 0): Line[] {
  const out: Line[] = [];
  for (const block of blocks ?? []) {
    if (!block || typeof block !== 'object') continue;
    out.push({ id: typeof block.id === 'string' && block.id ? block.id : newLineId(), kind: kindOf(block), text: textOf(block), checked: block.props?.checked === true, depth, original: block });
    if (Array.isArray(block.children) && block.children.length) out.push(...toLines(block.children, depth + 1));
  }
  return out;
}

function blockOf(line: Line): Block {
  const heading = line.kind.startsWith('heading');
  const type: Block['type'] = heading ? 'heading' : line.kind === 'paragraph' ? 'paragraph' : (line.kind as Block['type']);
  // Colours and other properties stay with the block; level and check mark follow its kind.
  const props: Block['props'] = { ...(line.original?.props ?? {}) };
  if (heading) props.level = Number(line.kind.slice(-1));
  else delete props.level;
  if (line.kind === 'checkListItem') props.checked = line.checked;
  else delete props.checked;
  const keepContent = !!line.original && textOf(line.original) === line.text;
  return {
    id: line.id,
    type,
    props,
    content: keepContent ? line.original!.content : parseInline(line.text),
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
export function splitLine(lines: readonly Line[], index: number, caret: number): Line[] {
  const line = lines[index];
  const kind: BlockKind = line.kind === 'bulletListItem' || line.kind === 'checkListItem' ? line.kind : 'paragraph';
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
  if (line.kind !== 'paragraph' && line.kind !== 'heading1' && line.kind !== 'heading2' && line.kind !== 'heading3' && line.text) {
    return { lines: lines.map((l, i) => (i === index ? { ...l, kind: 'paragraph' } : l)), focus: index, caret: 0 };
  }
  if (index === 0) return null;
  const previous = lines[index - 1];
  if (!line.text) return { lines: lines.filter((_, i) => i !== index), focus: index - 1, caret: previous.text.length };
  const joined = { ...previous, text: previous.text + line.text };
  return { lines: [...lines.slice(0, index - 1), joined, ...lines.slice(index + 1)], focus: index - 1, caret: previous.text.length };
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
