// Summary Markdown and the summary editor's block documents: the inline styles, tables, blocks of
// code, quotes, list items and headings a summary uses, read by the rules of the documents' reader
// (so the page shows what the exports write), and written back as Markdown.

/** A run of text in a block, with the inline styles the editor keeps; a link holds its own runs. */
export type InlinePart =
  | { type: 'text'; text: string; styles?: { bold?: boolean; italic?: boolean; code?: boolean; strike?: boolean } }
  | { type: 'link'; href: string; content: { type: 'text'; text: string }[] };

/** A table block's rows, the first the header; a cell holds its runs (or, as older documents keep them, a cell object holding them). */
export interface TableContent {
  type: 'tableContent';
  rows: { cells: unknown[] }[];
}

export interface Block {
  id: string;
  type: 'heading' | 'bulletListItem' | 'numberedListItem' | 'checkListItem' | 'paragraph' | 'table' | 'codeBlock' | 'quote';
  // `rule`: a thematic break ("---"), drawn as a line. A block of code: the language its fence
  // named, the fence it was written with ("~~~") and whether it stood in a quote, so it is
  // written back as it was.
  props: { level?: number; checked?: boolean; rule?: boolean; language?: string; fence?: string; quoted?: boolean };
  content: InlinePart[] | TableContent;
  children: Block[];
}

let blockCounter = 0;
const blockId = () => `b${Date.now().toString(36)}${(blockCounter++).toString(36)}`;

// A backslash before one of these is the character itself, as the documents' reader takes it.
const ESCAPED = /\\([\\`*_[\]()#|>-])/g;

/**
 * A run's text as it is drawn: an escaped character without its backslash. A run keeps the
 * backslash, so that its Markdown is written back escaped.
 */
export const shownText = (text: string) => text.replace(ESCAPED, '$1');

/** Inline Markdown as runs: **bold**, *italic*, `code`, ~~struck~~ and [links](address); an escaped mark is text. */
export function parseInline(text: string): InlinePart[] {
  const parts: InlinePart[] = [];
  const pattern = /(\\[\\`*_[\]()#|>-]|\*\*(?:\\.|[^*\\])+\*\*|~~[^~]+~~|`[^`]+`|\*[^*\s\\](?:\\.|[^*\\])*\*|\[[^\]]+\]\([^)\s]+\))/g;
  let last = 0;
  const plain = (piece: string) => {
    const previous = parts[parts.length - 1];
    if (previous?.type === 'text' && !previous.styles) previous.text += piece;
    else parts.push({ type: 'text', text: piece });
  };
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > last) plain(text.slice(last, at));
    const token = match[0];
    if (token.startsWith('\\')) plain(token);
    else if (token.startsWith('**')) parts.push({ type: 'text', text: token.slice(2, -2), styles: { bold: true } });
    else if (token.startsWith('~~')) parts.push({ type: 'text', text: token.slice(2, -2), styles: { strike: true } });
    else if (token.startsWith('`')) parts.push({ type: 'text', text: token.slice(1, -1), styles: { code: true } });
    else if (token.startsWith('[')) {
      const link = /^\[([^\]]+)\]\(([^)\s]+)\)$/.exec(token)!;
      parts.push({ type: 'link', href: link[2], content: [{ type: 'text', text: link[1] }] });
    } else parts.push({ type: 'text', text: token.slice(1, -1), styles: { italic: true } });
    last = at + token.length;
  }
  if (last < text.length) plain(text.slice(last));
  return parts;
}

/** The runs of a block as inline Markdown again; unknown runs count their text. */
export function inlineMarkdown(content: unknown): string {
  if (!Array.isArray(content)) return '';
  return content
    .map((raw) => {
      if (!raw || typeof raw !== 'object') return '';
      const part = raw as { type?: string; text?: unknown; href?: unknown; content?: unknown; styles?: Record<string, unknown> };
      if (part.type === 'link' && Array.isArray(part.content)) return `[${inlineMarkdown(part.content)}](${String(part.href ?? '')})`;
      let text = typeof part.text === 'string' ? part.text : Array.isArray(part.content) ? inlineMarkdown(part.content) : '';
      if (!text) return '';
      const styles = part.styles ?? {};
      if (styles.code) text = `\`${text}\``;
      if (styles.strike) text = `~~${text}~~`;
      if (styles.italic) text = `*${text}*`;
      if (styles.bold) text = `**${text}**`;
      return text;
    })
    .join('');
}

// ---- tables: the rules of the documents' reader, so the page and the exports agree ----

/** A table row's cells: the outer bars dropped, "\\|" kept as a bar inside its cell, each cell trimmed. */
export function splitTableRow(line: string): string[] {
  let rest = line.trim();
  if (rest.startsWith('|')) rest = rest.slice(1);
  if (rest.endsWith('|')) rest = rest.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let at = 0; at < rest.length; at++) {
    const c = rest[at];
    if (c === '|') {
      cells.push(cell.trim());
      cell = '';
    } else if (c === '\\' && at + 1 < rest.length) {
      cell += rest[at + 1] === '|' ? '|' : c + rest[at + 1];
      at++;
    } else cell += c;
  }
  cells.push(cell.trim());
  return cells;
}

/** The row under a table's header: every cell dashes, with colons and blanks for alignment. */
export function isDelimiterRow(line: string): boolean {
  return splitTableRow(line).every((cell) => cell !== '' && /^[-: ]+$/.test(cell) && cell.includes('-'));
}

const withBreaks = (text: string) => text.replace(/<br\s*\/?>/g, '\n');

/** The table that starts at `lines[at]` ("| a | b |" over a delimiter row), with the number of lines it takes; null when none starts there. */
export function readMarkdownTable(lines: readonly string[], at: number): { rows: string[][]; used: number } | null {
  if (!lines[at]?.trim().startsWith('|') || at + 1 >= lines.length || !isDelimiterRow(lines[at + 1])) return null;
  const header = splitTableRow(lines[at]).map(withBreaks);
  const rows = [header];
  let next = at + 2;
  for (; next < lines.length && lines[next].trim().startsWith('|'); next++) {
    const row = splitTableRow(lines[next]).map(withBreaks).slice(0, header.length);
    while (row.length < header.length) row.push('');
    rows.push(row);
  }
  return { rows, used: next - at };
}

const cellMarkdown = (text: string) => text.replace(/\|/g, '\\|').replace(/\n/g, '<br>');

/** Rows of inline Markdown (the first the header) as Markdown table lines. */
export function tableMarkdown(rows: readonly (readonly string[])[]): string {
  if (!rows.length) return '';
  const line = (cells: readonly string[]) => `| ${cells.map(cellMarkdown).join(' | ')} |`;
  return [line(rows[0]), line(rows[0].map(() => '---')), ...rows.slice(1).map(line)].join('\n');
}

/** A table block's rows as inline Markdown texts; a cell may hold its runs or a cell object holding them. */
export function tableRows(content: unknown): string[][] {
  const rows = (content as Partial<TableContent> | null)?.rows;
  if (!Array.isArray(rows)) return [];
  return rows.map((row) =>
    (Array.isArray(row?.cells) ? row.cells : []).map((cell) => inlineMarkdown(Array.isArray(cell) ? cell : (cell as { content?: unknown } | null)?.content)),
  );
}

export function tableContent(rows: readonly (readonly string[])[]): TableContent {
  return { type: 'tableContent', rows: rows.map((cells) => ({ cells: cells.map(parseInline) })) };
}

// ---- blocks of code: the fences the documents' reader takes ----

/** The opening line of a block of code: three or more backticks or tildes, then its language. */
function fenceOf(line: string): { fence: string; language: string } | null {
  const open = /^\s*(`{3,}|~{3,})(.*)$/.exec(line);
  if (!open) return null;
  return { fence: open[1], language: open[2].trim().split(/[\s`]/)[0] };
}

/**
 * The block of code whose fence stands at `lines[at]`, with the number of lines it takes; null
 * when none starts there. It ends at a line beginning with at least as many of the same marks (a
 * longer fence so holds a shorter one) or at the end of the text; under a list item its lines
 * lose as much indentation as the fence has, and keep the rest.
 */
export function readCodeBlock(lines: readonly string[], at: number): { code: string; language: string; fence: string; used: number } | null {
  const open = fenceOf(lines[at] ?? '');
  if (!open) return null;
  const indent = lines[at].length - lines[at].trimStart().length;
  const code: string[] = [];
  let next = at + 1;
  for (; next < lines.length && !lines[next].trim().startsWith(open.fence); next++) {
    const line = lines[next];
    code.push(line.slice(Math.min(indent, line.length - line.trimStart().length)));
  }
  return { code: code.join('\n'), language: open.language, fence: open.fence, used: Math.min(next + 1, lines.length) - at };
}

/** A block of code as Markdown lines, fenced as it was unless a line of it begins with that fence. */
export function codeMarkdown(code: string, language = '', fence = '```'): string {
  const lines = code.split('\n');
  const opens = (mark: string) => lines.some((line) => line.trim().startsWith(mark));
  let mark = /^(`{3,}|~{3,})$/.test(fence) ? fence : '```';
  while (opens(mark)) mark += mark[0];
  return [`${mark}${language}`, ...lines, mark].join('\n');
}

/** A block of code's text, as its stored runs hold it. */
export const codeText = (content: unknown) => (Array.isArray(content) ? content.map((part) => (typeof part?.text === 'string' ? part.text : '')).join('') : '');

export function codeBlockOf(code: { code: string; language: string; fence: string }, id = blockId()): Block {
  return { id, type: 'codeBlock', props: { language: code.language, fence: code.fence }, content: [{ type: 'text', text: code.code }], children: [] };
}

/**
 * The quote that starts at `lines[at]`, with the number of lines it takes: its lines without
 * their ">" and the one space after it, as quote parts and the blocks of code between them.
 */
function readQuote(lines: readonly string[], at: number): { blocks: Block[]; used: number } | null {
  const inner: string[] = [];
  for (let next = at; next < lines.length && lines[next].trim().startsWith('>'); next++) inner.push(lines[next].trim().slice(1).replace(/^ /, ''));
  if (!inner.length) return null;
  const blocks: Block[] = [];
  let part: string[] = [];
  const closePart = () => {
    if (part.length) blocks.push({ id: blockId(), type: 'quote', props: {}, content: parseInline(part.join('\n')), children: [] });
    part = [];
  };
  for (let k = 0; k < inner.length; k++) {
    const code = readCodeBlock(inner, k);
    if (code) {
      closePart();
      const block = codeBlockOf(code);
      block.props.quoted = true;
      blocks.push(block);
      k += code.used - 1;
    } else part.push(inner[k].trim());
  }
  closePart();
  return { blocks, used: inner.length };
}

const quoted = (markdown: string) => markdown.split('\n').map((line) => (line ? `> ${line}` : '>')).join('\n');

/** A block of code as Markdown: in its quote, or with each line indented to the item it is under. */
function codeBlockMarkdown(block: Block, pad: string): string {
  const code = codeMarkdown(codeText(block.content), block.props?.language ?? '', block.props?.fence);
  return block.props?.quoted ? quoted(code) : code.split('\n').map((line) => (line ? pad + line : line)).join('\n');
}

// ---- Markdown and blocks ----

/** A list item's marker, depth (two spaces a level) and text: "-", "*", "+", "•" or "1." / "1)". */
function listItemOf(line: string): { indent: number; ordered: boolean; text: string } | null {
  const item = /^(\s*)(?:[-*+\u2022]|(\d{1,3})[.)])\s+(.*)$/.exec(line);
  if (!item) return null;
  return { indent: Math.floor(item[1].replace(/\t/g, '  ').length / 2), ordered: item[2] !== undefined, text: item[3] };
}

/**
 * The editor's blocks of a Markdown text: headings, bullets, numbered and checklist items,
 * tables, blocks of code, quotes and paragraphs (its lines up to a blank line or another block),
 * one per line; a list item, or a block of code, indented under an item (two spaces a level)
 * becomes its child.
 */
export function markdownToBlocks(markdown: string): Block[] {
  const blocks: Block[] = [];
  const stack: { indent: number; block: Block }[] = [];
  const raw = markdown.split('\n').map((line) => line.replace(/\r$/, ''));
  const lines = raw.map((line) => line.trimEnd());
  // The paragraph the next line of text joins.
  type Pending = { block: Block; text: string } | null;
  let paragraph: Pending = null;
  for (let at = 0; at < lines.length; at++) {
    const line = lines[at];
    const joins = paragraph as Pending;
    paragraph = null;
    if (!line.trim()) continue;
    const code = readCodeBlock(raw, at);
    if (code) {
      const block = codeBlockOf(code);
      const indent = Math.floor(line.replace(/\t/g, '  ').search(/\S/) / 2);
      while (stack.length && stack[stack.length - 1].indent >= indent) stack.pop();
      if (indent > 0 && stack.length) stack[stack.length - 1].block.children.push(block);
      else {
        blocks.push(block);
        stack.length = 0;
      }
      at += code.used - 1;
      continue;
    }
    const quote = readQuote(lines, at);
    if (quote) {
      blocks.push(...quote.blocks);
      stack.length = 0;
      at += quote.used - 1;
      continue;
    }
    const table = readMarkdownTable(lines, at);
    if (table) {
      blocks.push({ id: blockId(), type: 'table', props: {}, content: tableContent(table.rows), children: [] });
      stack.length = 0;
      at += table.used - 1;
      continue;
    }
    if (/^ {0,3}([-*_])( *\1){2,} *$/.test(line)) {
      blocks.push({ id: blockId(), type: 'paragraph', props: { rule: true }, content: [], children: [] });
      stack.length = 0;
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    const item = heading ? null : listItemOf(line);
    const check = item ? /^\[([ xX])\]\s+(.*)$/.exec(item.text) : null;
    const text = heading ? heading[2] : check ? check[2] : item ? item.text : line.trim();
    const block: Block = {
      id: blockId(),
      type: heading ? 'heading' : check ? 'checkListItem' : item?.ordered ? 'numberedListItem' : item ? 'bulletListItem' : 'paragraph',
      props: heading ? { level: Math.min(3, heading[1].length) } : check ? { checked: check[1] !== ' ' } : {},
      content: parseInline(text),
      children: [],
    };
    if (block.type === 'paragraph') {
      paragraph = joins ? { block: joins.block, text: `${joins.text}\n${text}` } : { block, text };
      paragraph.block.content = parseInline(paragraph.text);
      stack.length = 0;
      if (joins) continue;
    }
    const indent = item ? item.indent : -1;
    while (stack.length && stack[stack.length - 1].indent >= indent) stack.pop();
    if (item && stack.length) stack[stack.length - 1].block.children.push(block);
    else blocks.push(block);
    if (item) stack.push({ indent, block });
    else stack.length = 0;
  }
  return blocks;
}

/** The blocks as Markdown; a nested block is indented to where the text of the item it is under begins. */
export function blocksToMarkdown(blocks: readonly Block[], pad = ''): string {
  const out: string[] = [];
  let number = 0;
  let previous: Block | null = null;
  for (const block of blocks) {
    number = block.type === 'numberedListItem' ? number + 1 : 0;
    const text = inlineMarkdown(block.content);
    // Two paragraphs, or two quotes, one under the other would read as one.
    const reads = (b: Block | null) => (b?.props?.rule ? 'rule' : b?.type);
    if ((block.type === 'quote' || block.type === 'paragraph') && reads(block) === reads(previous)) out.push('');
    previous = block;
    if (block.props?.rule) out.push('---');
    else if (block.type === 'quote') out.push(quoted(text));
    else if (block.type === 'codeBlock') out.push(codeBlockMarkdown(block, pad));
    else if (block.type === 'heading') out.push(`${'#'.repeat(block.props?.level ?? 1)} ${text}`);
    else if (block.type === 'bulletListItem') out.push(`${pad}- ${text}`);
    else if (block.type === 'numberedListItem') out.push(`${pad}${number}. ${text}`);
    else if (block.type === 'checkListItem') out.push(`${pad}- [${block.props?.checked ? 'x' : ' '}] ${text}`);
    else if (block.type === 'table') out.push(tableMarkdown(tableRows(block.content)));
    else out.push(`${pad}${text}`);
    const marker = block.type === 'numberedListItem' ? `${number}. ` : '- ';
    if (block.children?.length) out.push(blocksToMarkdown(block.children, pad + ' '.repeat(marker.length)));
  }
  return out.join('\n');
}
