// The summary as blocks the user edits in place: headings, text, bullets, numbered and checklist
// items, one block a line, tables and blocks of code. A block turns into a text field when
// clicked; Enter cuts it, Backspace at its start joins it to the one above, the arrows move
// between blocks, Tab nests it, "- [ ] " at its start makes it a to-do, and "/" opens the menu of
// block types. A table, and a block of code, is edited as its Markdown lines. Stored block
// documents also get a menu beside each block (type and delete).
import { GripVertical } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Menu, type MenuEntry } from '../components/ui/menu';
import { useT } from '../i18n';
import { textDirection } from '../lib/textDirection';
import { cn } from '../lib/utils';
import { CodeView, Runs, TableView } from '../components/MarkdownView';
import { readCodeBlock, readMarkdownTable } from '../components/summaryMarkdown';
import {
  applySlash,
  backspaceAtStart,
  filterKinds,
  indentLine,
  itemNumber,
  slashQuery,
  splitLine,
  typedShortcut,
  type BlockKind,
  type KindChoice,
  type Line,
} from './blockEditing';

export interface BlockEditorProps {
  lines: Line[];
  onChange: (lines: Line[]) => void;
  /** The menu beside each block (type, delete): for stored block documents. */
  sideMenu: boolean;
}

function useKindChoices(): KindChoice[] {
  const t = useT();
  return useMemo(
    () => [
      { kind: 'paragraph', label: t('blockEditor.text'), hint: t('x151.just_start_writing_with_plain_text'), words: 'text paragraph' },
      { kind: 'heading1', label: t('blockEditor.heading1'), hint: t('x151.big_section_heading'), words: 'heading1 h1 title' },
      { kind: 'heading2', label: t('blockEditor.heading2'), hint: t('x151.medium_section_heading'), words: 'heading2 h2 subtitle' },
      { kind: 'heading3', label: t('blockEditor.heading3'), hint: t('blockEditor.heading3Hint'), words: 'heading3 h3' },
      { kind: 'bulletListItem', label: t('blockEditor.bullet'), hint: t('x151.create_a_bulleted_list'), words: 'bullet list ul' },
      { kind: 'checkListItem', label: t('blockEditor.check'), hint: t('blockEditor.checkHint'), words: 'check todo task checkbox' },
    ],
    [t],
  );
}

const kindStyle: Record<BlockKind, string> = {
  heading1: 'text-lg font-semibold text-navy mt-2',
  heading2: 'text-base font-semibold text-navy mt-2',
  heading3: 'text-sm font-semibold text-navy mt-1',
  paragraph: 'text-sm',
  bulletListItem: 'text-sm',
  numberedListItem: 'text-sm',
  checkListItem: 'text-sm',
  table: 'text-sm',
  codeBlock: 'text-sm',
  quote: 'text-sm border-l-2 border-border pl-3 text-muted-foreground',
};

function LineText({ line, onActivate }: { line: Line; onActivate: () => void }) {
  const className = cn('min-h-[1.5em] flex-1 cursor-text whitespace-pre-wrap break-words leading-relaxed', kindStyle[line.kind], line.kind === 'checkListItem' && line.checked && 'text-muted-foreground line-through');
  const props = { className, dir: 'auto', onClick: onActivate, 'data-testid': 'summary-block-text' };
  const table = line.kind === 'table' ? readMarkdownTable(line.text.split('\n'), 0) : null;
  if (table) return <TableView rows={table.rows} onClick={onActivate} />;
  const code = line.kind === 'codeBlock' ? readCodeBlock(line.text.split('\n'), 0) : null;
  if (code)
    return (
      <div className={cn('flex flex-1', line.original?.props?.quoted && 'border-l-2 border-border pl-3')}>
        <CodeView code={code.code} onClick={onActivate} />
      </div>
    );
  if (line.kind === 'heading1') return <h2 {...props}><Runs text={line.text} /></h2>;
  if (line.kind === 'heading2') return <h3 {...props}><Runs text={line.text} /></h3>;
  if (line.kind === 'heading3') return <h4 {...props}><Runs text={line.text} /></h4>;
  return <p {...props}><Runs text={line.text} /></p>;
}

/**
 * A key pressed while the slash menu is open: the arrows move its highlight and Enter takes the
 * highlighted type. Answers whether the key was the menu's.
 */
export function slashMenuKey<K extends string>(
  event: KeyboardEvent,
  matches: readonly { kind: K }[],
  highlight: number,
  setHighlight: (update: (h: number) => number) => void,
  pick: (kind: K) => void,
): boolean {
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    setHighlight((h) => (h + step + matches.length) % matches.length);
    return true;
  }
  if (event.key !== 'Enter') return false;
  event.preventDefault();
  pick(matches[Math.min(highlight, matches.length - 1)].kind);
  return true;
}

/** The block types a "/" offers, filtered by what follows it; the highlighted one is taken by Enter. */
export function SlashMenu<K extends string>({
  choices,
  highlight,
  label,
  onPick,
}: {
  choices: readonly { kind: K; label: string; hint: string }[];
  highlight: number;
  label: string;
  onPick: (kind: K) => void;
}) {
  return (
    <ul role="listbox" data-testid="summary-slash-menu" aria-label={label} className="absolute left-0 top-full z-20 mt-1 w-64 rounded-md border bg-white p-1 shadow-lg">
      {choices.map((choice, i) => (
        <li
          key={choice.kind}
          role="option"
          aria-selected={i === highlight}
          data-testid={`summary-slash-${choice.kind}`}
          className={cn('cursor-pointer rounded px-2 py-1', i === highlight && 'bg-accent')}
          onMouseDown={(event) => {
            event.preventDefault();
            onPick(choice.kind);
          }}
        >
          <span className="block text-sm">{choice.label}</span>
          <span className="block text-xs text-muted-foreground">{choice.hint}</span>
        </li>
      ))}
    </ul>
  );
}

/**
 * The text field of the block being edited, for both summary editors: it takes the caret where
 * `placeCaret` was set, once, and grows with its text.
 */
export function useEditedField(editing: boolean) {
  const field = useRef<HTMLTextAreaElement>(null);
  const placeCaret = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (!editing || !field.current || placeCaret.current === null) return;
    field.current.focus();
    field.current.setSelectionRange(placeCaret.current, placeCaret.current);
    placeCaret.current = null;
  });
  useEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${element.scrollHeight}px`;
  });
  return { field, placeCaret };
}

export function BlockEditor({ lines, onChange, sideMenu }: BlockEditorProps) {
  const t = useT();
  const choices = useKindChoices();
  const [active, setActive] = useState<number | null>(null);
  const [caret, setCaret] = useState(0);
  const [highlight, setHighlight] = useState(0);
  const { field, placeCaret } = useEditedField(active !== null);
  const shown = lines.length ? lines : [{ id: 'first', kind: 'paragraph' as const, text: '', checked: false, depth: 0 }];

  const focus = (index: number, at: number) => {
    placeCaret.current = at;
    setActive(index);
    setCaret(at);
    setHighlight(0);
  };

  const current = active !== null ? shown[active] : null;
  const slash = current ? slashQuery(current.text, caret) : null;
  const matches = slash ? filterKinds(choices, slash.query) : [];
  const menuOpen = !!slash && matches.length > 0;

  const update = (next: Line[]) => onChange(next);
  const pick = (kind: BlockKind) => {
    if (active === null || !slash) return;
    update(applySlash(shown, active, slash.start, caret, kind));
    focus(active, slash.start);
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>, index: number) => {
    const element = event.currentTarget;
    const start = element.selectionStart;
    const end = element.selectionEnd;
    if (menuOpen && slashMenuKey(event, matches, highlight, setHighlight, pick)) return;
    if (slash && event.key === 'Escape') {
      event.preventDefault();
      const line = shown[index];
      update(shown.map((l, i) => (i === index ? { ...l, text: (line.text.slice(0, slash.start).trimEnd() + line.text.slice(caret)) } : l)));
      focus(index, line.text.slice(0, slash.start).trimEnd().length);
      return;
    }
    // A table and a block of code are edited as their lines: Enter starts the next line.
    const asLines = shown[index].kind === 'table' || shown[index].kind === 'codeBlock';
    if (event.key === 'Enter' && !event.shiftKey && !asLines) {
      event.preventDefault();
      update(splitLine(shown, index, start));
      focus(index + 1, 0);
    } else if (event.key === 'Backspace' && start === 0 && end === 0) {
      const result = backspaceAtStart(shown, index);
      if (!result) return;
      event.preventDefault();
      update(result.lines);
      focus(result.focus, result.caret);
    } else if (event.key === 'ArrowUp' && start === 0 && end === 0 && index > 0) {
      event.preventDefault();
      focus(index - 1, shown[index - 1].text.length);
    } else if (event.key === 'ArrowDown' && start === element.value.length && index < shown.length - 1) {
      event.preventDefault();
      focus(index + 1, 0);
    } else if (event.key === 'Tab') {
      event.preventDefault();
      update(indentLine(shown, index, event.shiftKey));
      focus(index, start);
    }
  };

  const sideEntries = (index: number): MenuEntry[] => [
    ...choices.map((choice) => ({
      label: choice.label,
      hint: choice.hint,
      testId: `summary-block-kind-${choice.kind}`,
      onSelect: () => update(shown.map((l, i) => (i === index ? { ...l, kind: choice.kind } : l))),
    })),
    {
      label: t('x151.delete'),
      tone: 'danger' as const,
      separatorBefore: true,
      testId: 'summary-block-delete',
      onSelect: () => {
        setActive(null);
        update(shown.filter((_, i) => i !== index));
      },
    },
  ];

  return (
    <div data-testid="summary-view" data-editor="blocks" className="flex flex-col gap-0.5">
      {shown.map((line, index) => (
        <div
          key={line.id}
          data-testid="summary-block"
          data-kind={line.kind}
          dir={textDirection(line.text)}
          className="group relative flex items-start gap-1.5"
          style={{ paddingInlineStart: `${line.depth * 20}px` }}
        >
          {sideMenu && (
            <Menu
              align="start"
              label={t('blockEditor.blockMenu')}
              trigger={
                <span data-testid="summary-block-menu" title={t('blockEditor.blockMenu')} className="mt-1 flex h-5 w-4 items-center text-muted-foreground opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
                  <GripVertical className="h-3.5 w-3.5" />
                </span>
              }
              entries={sideEntries(index)}
            />
          )}
          {line.kind === 'bulletListItem' && <span aria-hidden className="select-none text-sm leading-relaxed text-muted-foreground before:content-['•']" />}
          {line.kind === 'numberedListItem' && <span className="select-none text-sm leading-relaxed text-muted-foreground">{`${itemNumber(shown, index)}.`}</span>}
          {line.kind === 'checkListItem' && (
            <input
              type="checkbox"
              data-testid="summary-block-check"
              checked={line.checked}
              className="mt-1.5"
              onChange={(event) => update(shown.map((l, i) => (i === index ? { ...l, checked: event.target.checked } : l)))}
            />
          )}
          {active === index ? (
            <div className="relative flex-1">
              <textarea
                ref={field}
                data-testid="summary-block-input"
                dir="auto"
                rows={1}
                value={line.text}
                placeholder={t('blockEditor.placeholder')}
                className={cn('block w-full resize-none overflow-hidden rounded-sm bg-navy-soft/40 px-1 leading-relaxed outline-none', kindStyle[line.kind], (line.kind === 'table' || line.kind === 'codeBlock') && 'font-mono text-xs')}
                onChange={(event) => {
                  setCaret(event.target.selectionStart);
                  setHighlight(0);
                  const typed = typedShortcut({ ...line, text: event.target.value });
                  update(shown.map((l, i) => (i === index ? typed : l)));
                  if (typed.kind !== line.kind) focus(index, Math.max(0, event.target.selectionStart - (event.target.value.length - typed.text.length)));
                }}
                onSelect={(event) => setCaret(event.currentTarget.selectionStart)}
                onKeyDown={(event) => onKey(event, index)}
                onBlur={() => setActive((a) => (a === index ? null : a))}
              />
              {menuOpen && <SlashMenu choices={matches} highlight={highlight} label={t('blockEditor.blockMenu')} onPick={pick} />}
            </div>
          ) : (
            <LineText line={line} onActivate={() => focus(index, line.text.length)} />
          )}
        </div>
      ))}
    </div>
  );
}

