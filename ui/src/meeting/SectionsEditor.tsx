// Older summaries made of named sections (agenda, decisions, action items, ...), edited in place and
// saved in the same shape. A block turns into a text field when clicked; Enter cuts it, Backspace at
// its start joins it to the one above or deletes it when empty, the arrows move between blocks and
// "/" at a block's end offers four block types. Blocks are selected with the mouse (Shift extends,
// dragging selects a range) to copy or delete them, also from a right-click menu; Ctrl+Z and
// Ctrl+Shift+Z step through the edits.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useT } from '../i18n';
import { cn } from '../lib/utils';
import { logFailure } from '../lib/failure';
import { SlashMenu, slashMenuKey, useEditedField } from './BlockEditor';
import { legacyMarkdown, type SummaryData } from './logic';
import {
  backspaceBlock,
  copiedText,
  deleteBlocks,
  menuCorner,
  readSections,
  shownPlaces,
  splitBlock,
  trailingSlash,
  writeSections,
  type BlockPlace,
  type Section,
  type SectionBlockKind,
} from './legacySections';

export interface SectionsEditorProps {
  data: SummaryData;
  onDirty: (dirty: boolean) => void;
  editorRef: React.MutableRefObject<{ save: () => SummaryData | null; markdown: () => string } | null>;
}

interface KindChoice {
  kind: SectionBlockKind;
  label: string;
  hint: string;
  words: string;
}

const kindStyle: Record<SectionBlockKind, string> = {
  heading1: 'text-lg font-semibold text-navy mt-2',
  heading2: 'text-base font-semibold text-navy mt-2',
  text: 'text-sm',
  bullet: 'text-sm',
};

const samePlace = (a: BlockPlace | null, b: BlockPlace) => !!a && a.section === b.section && a.block === b.block;

export function SectionsEditor({ data, onDirty, editorRef }: SectionsEditorProps) {
  const t = useT();
  const choices = useMemo<KindChoice[]>(
    () => [
      { kind: 'text', label: t('blockEditor.text'), hint: t('x151.just_start_writing_with_plain_text'), words: 'text paragraph' },
      { kind: 'bullet', label: t('blockEditor.bullet'), hint: t('x151.create_a_bulleted_list'), words: 'bullet list ul' },
      { kind: 'heading1', label: t('blockEditor.heading1'), hint: t('x151.big_section_heading'), words: 'heading1 h1 title' },
      { kind: 'heading2', label: t('blockEditor.heading2'), hint: t('x151.medium_section_heading'), words: 'heading2 h2 subtitle' },
    ],
    [t],
  );
  const initial = useMemo(() => readSections(data), [data]);
  const [sections, setSections] = useState<Section[]>(initial);
  const past = useRef<Section[][]>([]);
  const future = useRef<Section[][]>([]);
  const loadedAt = useRef(Date.now());
  const [active, setActive] = useState<BlockPlace | null>(null);
  const [caret, setCaret] = useState(0);
  const [highlight, setHighlight] = useState(0);
  const [selected, setSelected] = useState<string[]>([]);
  const anchor = useRef<string | null>(null);
  const dragging = useRef(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [editingTitle, setEditingTitle] = useState<number | null>(null);
  const { field, placeCaret } = useEditedField(active !== null);

  useEffect(() => {
    setSections(initial);
    past.current = [];
    future.current = [];
    loadedAt.current = Date.now();
    onDirty(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [initial]);
  useEffect(() => {
    const up = () => (dragging.current = false);
    window.addEventListener('mouseup', up);
    return () => window.removeEventListener('mouseup', up);
  }, []);

  editorRef.current = {
    save: () => writeSections(data, sections),
    markdown: () => legacyMarkdown(writeSections(data, sections)),
  };

  const places = shownPlaces(sections);
  const idAt = (place: BlockPlace) => sections[place.section].blocks[place.block].id;
  const change = (next: Section[]) => {
    past.current.push(sections);
    future.current = [];
    setSections(next);
    if (Date.now() - loadedAt.current >= 100) onDirty(true);
  };
  const step = (from: React.MutableRefObject<Section[][]>, to: React.MutableRefObject<Section[][]>) => {
    const previous = from.current.pop();
    if (!previous) return;
    to.current.push(sections);
    setSections(previous);
    setActive(null);
    setSelected([]);
    onDirty(true);
  };
  // `from` is the sections the place is in: after an edit, the new ones.
  const focus = (place: BlockPlace | null, at: number, from: Section[] = sections) => {
    placeCaret.current = at;
    setActive(place);
    setCaret(at);
    setHighlight(0);
    setSelected(place ? [from[place.section].blocks[place.block].id] : []);
  };
  const range = (from: string, to: string) => {
    const ids = places.map(idAt);
    const [a, b] = [ids.indexOf(from), ids.indexOf(to)].sort((x, y) => x - y);
    return a < 0 ? [to] : ids.slice(a, b + 1);
  };
  const chosen = new Set(selected);
  const copySelected = () => {
    const text = copiedText(sections, chosen);
    navigator.clipboard?.writeText(text).catch((error) => logFailure('Could not copy the selected blocks', error));
  };
  const deleteSelected = () => {
    change(deleteBlocks(sections, chosen));
    setSelected([]);
    setActive(null);
  };

  const current = active ? sections[active.section]?.blocks[active.block] : undefined;
  const slash = current ? trailingSlash(current.content, caret) : null;
  const wanted = slash?.query.trim().toLowerCase() ?? '';
  const matches = slash ? choices.filter((c) => !wanted || `${c.label} ${c.words}`.toLowerCase().includes(wanted)) : [];
  const menuOpen = !!slash && matches.length > 0;
  const setBlock = (place: BlockPlace, patch: Partial<Section['blocks'][number]>) =>
    sections.map((section, s) =>
      s === place.section ? { ...section, blocks: section.blocks.map((block, b) => (b === place.block ? { ...block, ...patch } : block)) } : section,
    );
  const pick = (kind: SectionBlockKind) => {
    if (!active || !current || !slash) return;
    // The command and its letters go; the text before it stays.
    const kept = current.content.slice(0, slash.start).trimEnd();
    const next = setBlock(active, { type: kind, content: kept });
    change(next);
    focus(active, kept.length, next);
  };

  // Keys for the whole editor: undo and redo, and copying or deleting a selection of blocks.
  const onEditorKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const command = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (command && key === 'z') {
      event.preventDefault();
      if (event.shiftKey) step(future, past);
      else step(past, future);
      return;
    }
    // Text selected inside a field is copied as text, by the field itself.
    const fieldSelection =
      (event.target instanceof HTMLTextAreaElement || event.target instanceof HTMLInputElement) && event.target.selectionStart !== event.target.selectionEnd;
    if (command && key === 'c' && selected.length > 0 && !fieldSelection) {
      event.preventDefault();
      copySelected();
      return;
    }
    if ((event.key === 'Delete' || event.key === 'Backspace') && selected.length > 1 && !(event.target instanceof HTMLInputElement)) {
      event.preventDefault();
      deleteSelected();
    }
    if (event.key === 'Escape' && menu) setMenu(null);
  };

  const onFieldKey = (event: KeyboardEvent<HTMLTextAreaElement>, place: BlockPlace) => {
    const element = event.currentTarget;
    const start = element.selectionStart;
    const end = element.selectionEnd;
    if (menuOpen && slashMenuKey(event, matches, highlight, setHighlight, pick)) return;
    if (slash && event.key === 'Escape') {
      event.preventDefault();
      const kept = element.value.slice(0, slash.start).trimEnd();
      const next = setBlock(place, { content: kept });
      change(next);
      focus(place, kept.length, next);
      return;
    }
    if (selected.length > 1) return;
    const index = places.findIndex((p) => samePlace(p, place));
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      const result = splitBlock(sections, place, start);
      change(result.sections);
      focus(result.focus, 0, result.sections);
    } else if (event.key === 'Backspace' && start === 0 && end === 0) {
      const result = backspaceBlock(sections, place);
      if (!result) return;
      event.preventDefault();
      change(result.sections);
      focus(result.focus, result.caret, result.sections);
    } else if (event.key === 'ArrowUp' && start === 0 && end === 0 && index > 0) {
      event.preventDefault();
      const to = places[index - 1];
      focus(to, sections[to.section].blocks[to.block].content.length);
    } else if (event.key === 'ArrowDown' && start === element.value.length && index < places.length - 1) {
      event.preventDefault();
      focus(places[index + 1], 0);
    }
  };

  const onBlockDown = (event: MouseEvent, place: BlockPlace) => {
    if (event.button !== 0) return;
    const id = idAt(place);
    if (event.shiftKey && anchor.current) {
      event.preventDefault();
      setActive(null);
      setSelected(range(anchor.current, id));
      return;
    }
    anchor.current = id;
    dragging.current = true;
    setSelected([id]);
  };
  const onBlockEnter = (event: MouseEvent, place: BlockPlace) => {
    if (!dragging.current || !anchor.current || (event.buttons & 1) === 0) return;
    const ids = range(anchor.current, idAt(place));
    if (ids.length > 1) setActive(null);
    setSelected(ids);
  };
  const onBlockMenu = (event: MouseEvent, place: BlockPlace) => {
    event.preventDefault();
    const id = idAt(place);
    if (!chosen.has(id)) {
      anchor.current = id;
      setSelected([id]);
    }
    setMenu(menuCorner(event.clientX, event.clientY, { width: window.innerWidth, height: window.innerHeight }));
  };

  const menuCount = Math.max(1, selected.length);
  return (
    <div data-testid="summary-view" data-editor="sections" className="flex flex-col gap-3 outline-none" tabIndex={-1} onKeyDown={onEditorKey}>
      {sections.map((section, s) =>
        section.blocks.length === 0 ? null : (
          <section key={section.key} data-testid="summary-section" data-key={section.key} className="group/section">
            <div className="flex items-center gap-2">
              {editingTitle === s ? (
                <input
                  autoFocus
                  data-testid="summary-section-title-input"
                  dir="auto"
                  defaultValue={section.title}
                  className="flex-1 rounded-sm bg-navy-soft/40 px-1 text-base font-semibold text-navy outline-none"
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') event.currentTarget.blur();
                  }}
                  onBlur={(event) => {
                    const title = event.currentTarget.value;
                    setEditingTitle(null);
                    if (title !== section.title) change(sections.map((x, i) => (i === s ? { ...x, title } : x)));
                  }}
                />
              ) : (
                <h3 data-testid="summary-section-title" dir="auto" className="flex-1 cursor-text text-base font-semibold text-navy" onClick={() => setEditingTitle(s)}>
                  {section.title}
                </h3>
              )}
              <button
                type="button"
                data-testid="summary-section-delete"
                className="text-xs text-muted-foreground opacity-0 hover:text-destructive focus:opacity-100 group-hover/section:opacity-100"
                onClick={() => {
                  change(sections.filter((_, i) => i !== s));
                  setActive(null);
                  setSelected([]);
                }}
              >
                {t('x151.delete')}
              </button>
            </div>
            {section.blocks.map((block, b) => {
              const place = { section: s, block: b };
              const editing = samePlace(active, place) && selected.length <= 1;
              return (
                <div
                  key={block.id}
                  data-testid="summary-block"
                  data-kind={block.type}
                  data-selected={chosen.has(block.id) ? 'true' : 'false'}
                  className={cn('flex items-start gap-1.5 rounded-sm', chosen.has(block.id) && selected.length > 1 && 'bg-navy-soft/60')}
                  onMouseDown={(event) => onBlockDown(event, place)}
                  onMouseEnter={(event) => onBlockEnter(event, place)}
                  onContextMenu={(event) => onBlockMenu(event, place)}
                >
                  {block.type === 'bullet' && <span aria-hidden className="select-none text-sm leading-relaxed text-muted-foreground before:content-['•']" />}
                  {editing ? (
                    <div className="relative flex-1">
                      <textarea
                        ref={field}
                        data-testid="summary-block-input"
                        dir="auto"
                        rows={1}
                        value={block.content}
                        className={cn('block w-full resize-none overflow-hidden rounded-sm bg-navy-soft/40 px-1 leading-relaxed outline-none', kindStyle[block.type])}
                        onChange={(event) => {
                          setCaret(event.target.selectionStart);
                          setHighlight(0);
                          change(setBlock(place, { content: event.target.value }));
                        }}
                        onSelect={(event) => setCaret(event.currentTarget.selectionStart)}
                        onKeyDown={(event) => onFieldKey(event, place)}
                        onBlur={() => setActive((a) => (samePlace(a, place) ? null : a))}
                      />
                      {menuOpen && <SlashMenu choices={matches} highlight={highlight} label={t('blockEditor.blockMenu')} onPick={pick} />}
                    </div>
                  ) : (
                    <p
                      data-testid="summary-block-text"
                      dir="auto"
                      className={cn('min-h-[1.5em] flex-1 cursor-text whitespace-pre-wrap break-words leading-relaxed', kindStyle[block.type])}
                      onClick={(event) => {
                        if (event.shiftKey || selected.length > 1) return;
                        focus(place, block.content.length);
                      }}
                    >
                      {block.content}
                    </p>
                  )}
                </div>
              );
            })}
          </section>
        ),
      )}
      {menu && (
        <>
          <div className="fixed inset-0 z-40" onMouseDown={() => setMenu(null)} onContextMenu={(event) => (event.preventDefault(), setMenu(null))} />
          <div role="menu" data-testid="summary-blocks-menu" className="fixed z-50 w-40 rounded-md border bg-white p-1 text-sm shadow-lg" style={{ left: menu.x, top: menu.y }}>
            <button
              type="button"
              role="menuitem"
              data-testid="summary-blocks-copy"
              className="block w-full rounded px-2 py-1 text-left hover:bg-accent"
              onClick={() => {
                copySelected();
                setMenu(null);
              }}
            >
              {t('sectionsEditor.copyBlocks', { n: menuCount })}
            </button>
            <button
              type="button"
              role="menuitem"
              data-testid="summary-blocks-delete"
              className="block w-full rounded px-2 py-1 text-left text-destructive hover:bg-accent"
              onClick={() => {
                deleteSelected();
                setMenu(null);
              }}
            >
              {t('sectionsEditor.deleteBlocks', { n: menuCount })}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

