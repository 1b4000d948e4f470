// Older summaries stored as named sections of blocks ({Agenda: {title, blocks: [...]}, ...}): read
// into an ordered list the section editor changes, and written back in the same shape, so a summary
// saved from it still opens in older copies of the program.
import { slashQuery } from './blockEditing';
import { isSection, type SummaryData } from './logic';

export type SectionBlockKind = 'text' | 'bullet' | 'heading1' | 'heading2';

export interface SectionBlock {
  id: string;
  type: SectionBlockKind;
  content: string;
  color: string;
}

export interface Section {
  key: string;
  title: string;
  blocks: SectionBlock[];
}

/** A place in the sections: the section's index and the block's index within it. */
export interface BlockPlace {
  section: number;
  block: number;
}

const NOT_SECTIONS = new Set(['markdown', 'summary_json', '_section_order', 'MeetingName']);
const KINDS: readonly SectionBlockKind[] = ['text', 'bullet', 'heading1', 'heading2'];

const randomPart = () =>
  Array.from({ length: 9 }, () => Math.floor(Math.random() * 36).toString(36)).join('');

/** A block id that names its section, as older copies expect: key, time in ms, nine base-36 characters. */
export const sectionBlockId = (key: string, now = Date.now(), random = randomPart) => `${key}-${now}-${random()}`;

/** The stored keys in the stored order: the keys `_section_order` lists first, then the others as they come. */
function sectionKeys(data: SummaryData): string[] {
  const present = Object.keys(data).filter((key) => !NOT_SECTIONS.has(key) && isSection(data[key]));
  const order = Array.isArray(data._section_order) ? data._section_order.filter((key): key is string => typeof key === 'string') : [];
  const listed = order.filter((key, index) => present.includes(key) && order.indexOf(key) === index);
  return [...listed, ...present.filter((key) => !listed.includes(key))];
}

/** The sections of stored data; a block id that does not name its section gets one that does. */
export function readSections(data: SummaryData, newId: (key: string) => string = (key) => sectionBlockId(key)): Section[] {
  return sectionKeys(data).map((key) => {
    const stored = data[key] as { title?: unknown; blocks?: unknown };
    const blocks = Array.isArray(stored.blocks) ? stored.blocks : [];
    return {
      key,
      title: typeof stored.title === 'string' ? stored.title : key,
      blocks: blocks
        .filter((block): block is Record<string, unknown> => !!block && typeof block === 'object')
        .map((block) => {
          const id = typeof block.id === 'string' && block.id.includes(key) ? block.id : newId(key);
          const type = KINDS.includes(block.type as SectionBlockKind) ? (block.type as SectionBlockKind) : 'text';
          return { id, type, content: typeof block.content === 'string' ? block.content : '', color: typeof block.color === 'string' ? block.color : 'default' };
        }),
    };
  });
}

/**
 * The data with the edited sections in place of the stored ones: a deleted section's key goes, the
 * other keys (the meeting's name, anything unknown) stay, and a stored section order follows the edit.
 */
export function writeSections(data: SummaryData, sections: readonly Section[]): SummaryData {
  const kept = new Set(sections.map((section) => section.key));
  const next: SummaryData = {};
  for (const [key, value] of Object.entries(data)) {
    if (isSection(value) && !NOT_SECTIONS.has(key) && !kept.has(key)) continue;
    next[key] = value;
  }
  for (const section of sections) {
    const stored = isSection(data[section.key]) ? (data[section.key] as Record<string, unknown>) : {};
    next[section.key] = { ...stored, title: section.title, blocks: section.blocks.map((block) => ({ ...block })) };
  }
  if (Array.isArray(data._section_order)) next._section_order = sections.map((section) => section.key);
  return next;
}

/** The blocks the editor shows, in order: sections without blocks are not shown. */
export function shownPlaces(sections: readonly Section[]): BlockPlace[] {
  return sections.flatMap((section, s) => section.blocks.map((_, b) => ({ section: s, block: b })));
}

function withBlocks(sections: readonly Section[], index: number, blocks: SectionBlock[]): Section[] {
  return sections.map((section, i) => (i === index ? { ...section, blocks } : section));
}

/** Enter at `caret`: the block is cut there; the new one is a bullet after a bullet, else text, in the same colour. */
export function splitBlock(sections: readonly Section[], at: BlockPlace, caret: number, newId: (key: string) => string = (key) => sectionBlockId(key)) {
  const section = sections[at.section];
  const block = section.blocks[at.block];
  const head = { ...block, content: block.content.slice(0, caret) };
  const tail: SectionBlock = { id: newId(section.key), type: block.type === 'bullet' ? 'bullet' : 'text', content: block.content.slice(caret), color: block.color || 'default' };
  const blocks = [...section.blocks.slice(0, at.block), head, tail, ...section.blocks.slice(at.block + 1)];
  return { sections: withBlocks(sections, at.section, blocks), focus: { section: at.section, block: at.block + 1 }, caret: 0 };
}

/**
 * Backspace at a block's start: an empty block is deleted (the previous block of its section, else
 * none, is selected); a non-empty one joins the previous block of its section, the caret at the join.
 * Null when nothing happens (a non-empty first block).
 */
export function backspaceBlock(sections: readonly Section[], at: BlockPlace) {
  const section = sections[at.section];
  const block = section.blocks[at.block];
  if (!block.content) {
    const blocks = section.blocks.filter((_, i) => i !== at.block);
    const focus = at.block > 0 ? { section: at.section, block: at.block - 1 } : null;
    return { sections: withBlocks(sections, at.section, blocks), focus, caret: focus ? blocks[focus.block].content.length : 0 };
  }
  if (at.block === 0) return null;
  const previous = section.blocks[at.block - 1];
  const joined = { ...previous, content: previous.content + block.content };
  const blocks = [...section.blocks.slice(0, at.block - 1), joined, ...section.blocks.slice(at.block + 1)];
  return { sections: withBlocks(sections, at.section, blocks), focus: { section: at.section, block: at.block - 1 }, caret: previous.content.length };
}

/** The blocks whose ids are given, gone. */
export function deleteBlocks(sections: readonly Section[], ids: ReadonlySet<string>): Section[] {
  return sections.map((section) => ({ ...section, blocks: section.blocks.filter((block) => !ids.has(block.id)) }));
}

/** The selected blocks' text for the clipboard, in the order shown, one block a line. */
export function copiedText(sections: readonly Section[], ids: ReadonlySet<string>): string {
  return sections.flatMap((section) => section.blocks.filter((block) => ids.has(block.id)).map((block) => block.content)).join('\n');
}

/** The menu's corner at the pointer, kept 10 px inside the window for a menu of `width` by `height`. */
export function menuCorner(x: number, y: number, view: { width: number; height: number }, width = 160, height = 80) {
  const margin = 10;
  return {
    x: Math.max(margin, Math.min(x, view.width - width - margin)),
    y: Math.max(margin, Math.min(y, view.height - height - margin)),
  };
}

/** A slash command typed at the end of a block: where it starts and what follows the slash. */
export function trailingSlash(text: string, caret: number): { start: number; query: string } | null {
  return caret === text.length ? slashQuery(text, caret) : null;
}
