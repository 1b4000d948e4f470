// Summary Markdown laid out for reading, without an editor, read by the summary's one reader
// (headings, bullets, numbered items and to-dos with their depth, tables, blocks of code, quotes,
// inline styles); its inline runs, tables and blocks of code are drawn by the pieces the summary's block
// editor draws them with.
import { Fragment } from 'react';
import { cn } from '../lib/utils';
import { codeText, markdownToBlocks, parseInline, readMarkdownTable, shownText, tableMarkdown, tableRows, inlineMarkdown, type Block } from './summaryMarkdown';

/** A line's inline Markdown drawn as text: bold, italics, code, struck text and links; an escaped mark as itself. */
export function Runs({ text }: { text: string }) {
  return (
    <>
      {parseInline(text).map((part, index) => {
        if (part.type === 'link') return <span key={index} className="text-navy underline">{shownText(part.content.map((c) => c.text).join(''))}</span>;
        const styles = part.styles ?? {};
        return (
          <span key={index} className={cn(styles.bold && 'font-semibold', styles.italic && 'italic', styles.strike && 'line-through', styles.code && 'rounded bg-muted px-1 font-mono text-[0.9em]')}>
            {styles.code ? part.text : shownText(part.text)}
          </span>
        );
      })}
    </>
  );
}

/** A Markdown table drawn as a table: its first row the header, each cell's inline Markdown as text. */
export function TableView({ rows, onClick }: { rows: readonly (readonly string[])[]; onClick?: () => void }) {
  const [header, ...body] = rows;
  const cell = 'border border-border px-2 py-1 text-start align-top whitespace-pre-wrap break-words';
  return (
    <div className="max-w-full flex-1 overflow-x-auto">
      <table data-testid="summary-table" className="w-full border-collapse text-sm leading-relaxed" onClick={onClick}>
        <thead className="bg-muted/60">
          <tr>
            {header.map((text, i) => (
              <th key={i} dir="auto" className={cn(cell, 'font-semibold')}>
                <Runs text={text} />
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {body.map((row, r) => (
            <tr key={r}>
              {row.map((text, i) => (
                <td key={i} dir="auto" className={cell}>
                  <Runs text={text} />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** A block of code drawn as its lines, as written: no inline reading, its spaces kept. */
export function CodeView({ code, onClick }: { code: string; onClick?: () => void }) {
  return (
    <pre data-testid="summary-code" dir="ltr" className="max-w-full flex-1 overflow-x-auto rounded-md bg-muted px-3 py-2 font-mono text-xs leading-relaxed" onClick={onClick}>
      {code}
    </pre>
  );
}

const HEADING_SIZE: Record<number, string> = { 1: 'text-lg', 2: 'text-base', 3: 'text-sm' };

/** One block read-only, then its children one level deeper; a numbered item shows its place among the numbered items before it. */
function ReadBlock({ block, depth, number }: { block: Block; depth: number; number: number }) {
  const indent = { paddingLeft: `${depth * 16}px` };
  const text = inlineMarkdown(block.content);
  let shown;
  if (block.props?.rule) {
    shown = <hr className="my-2 border-border" />;
  } else if (block.type === 'heading') {
    const level = Math.min(3, Math.max(1, Number(block.props?.level ?? 1)));
    shown = (
      <p role="heading" aria-level={level} dir="auto" className={`${HEADING_SIZE[level]} mt-2 font-semibold text-navy`}>
        <Runs text={text} />
      </p>
    );
  } else if (block.type === 'quote') {
    shown = (
      <blockquote dir="auto" className="whitespace-pre-wrap border-l-2 border-border pl-3 text-muted-foreground">
        <Runs text={text} />
      </blockquote>
    );
  } else if (block.type === 'codeBlock') {
    shown = (
      <div className={cn('flex', block.props?.quoted && 'border-l-2 border-border pl-3')} style={indent}>
        <CodeView code={codeText(block.content)} />
      </div>
    );
  } else if (block.type === 'table') {
    const table = readMarkdownTable(tableMarkdown(tableRows(block.content)).split('\n'), 0);
    shown = table ? <TableView rows={table.rows} /> : null;
  } else if (block.type === 'checkListItem') {
    const done = block.props?.checked === true;
    shown = (
      <p data-testid="summary-todo" dir="auto" className="flex items-start gap-2" style={indent}>
        <input type="checkbox" checked={done} disabled className="mt-1 h-3.5 w-3.5 shrink-0 accent-navy" />
        <span className={cn('whitespace-pre-wrap', done && 'text-muted-foreground line-through')}>
          <Runs text={text} />
        </span>
      </p>
    );
  } else {
    const marker = block.type === 'bulletListItem' ? '•' : block.type === 'numberedListItem' ? `${number}.` : null;
    shown = (
      <p dir="auto" className={cn('whitespace-pre-wrap', marker && 'flex gap-2')} style={marker ? indent : undefined}>
        {marker && <span aria-hidden={block.type === 'bulletListItem'}>{marker}</span>}
        <span>
          <Runs text={text} />
        </span>
      </p>
    );
  }
  return (
    <>
      {shown}
      <ReadBlocks blocks={block.children ?? []} depth={depth + 1} />
    </>
  );
}

function ReadBlocks({ blocks, depth }: { blocks: readonly Block[]; depth: number }) {
  let number = 0;
  return (
    <>
      {blocks.map((block, index) => {
        number = block.type === 'numberedListItem' ? number + 1 : 0;
        return (
          <Fragment key={block.id || index}>
            <ReadBlock block={block} depth={depth} number={number} />
          </Fragment>
        );
      })}
    </>
  );
}

export function MarkdownView({ markdown }: { markdown: string }) {
  return (
    <div data-testid="summary-view" className="flex flex-col gap-1.5 text-sm leading-relaxed">
      <ReadBlocks blocks={markdownToBlocks(markdown)} depth={0} />
    </div>
  );
}
