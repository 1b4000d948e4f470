// An answer about meetings as the pages show it: its light Markdown (paragraphs, headings, list
// items with depth, bold, italic, code) with each citation marker as a small button that leads to
// its source. The ask page and the meeting page's question pane share it.
import { Fragment, type ReactNode } from 'react';
import { inlineSpans, parseAnswerMarkdown, parseCitationMarkers } from './askText';
import type { SearchAnswer } from '../bridge/names';
import { DICTIONARIES } from '../i18n/translate';

/** The dictionary key of what a source is: a summary, notes, live notes, or else the transcript. */
export function sourceKindKey(kind: string): string {
  return kind === 'summary' ? 'searchLib.x1' : kind === 'notes' ? 'searchLib.x2' : kind === 'live_notes' ? 'searchLib.liveNotes' : 'searchLib.x3';
}

function Inline({ text }: { text: string }) {
  return (
    <>
      {inlineSpans(text).map((span, i) =>
        span.style === 'bold' ? (
          <strong key={i}>{span.text}</strong>
        ) : span.style === 'code' ? (
          <code key={i} className="rounded bg-muted px-1">
            {span.text}
          </code>
        ) : span.style === 'italic' ? (
          <em key={i}>{span.text}</em>
        ) : (
          <Fragment key={i}>{span.text}</Fragment>
        ),
      )}
    </>
  );
}

const asReplied = (text: string) => text.trim().replace(/[.。।]$/u, '').toLowerCase();

// The back end's reply of nothing found in the interface language it was asked in: the Chinese or
// English sentence the model is told to give, or in the other languages the page's own sentence.
// A conversation keeps the reply of the language of its day, so all of them are known.
const NOTHING_FOUND_REPLIES = new Set([
  'no relevant content found',
  '找不到相關內容',
  '找不到相关内容',
  ...Object.values(DICTIONARIES).map((dictionary) => asReplied(dictionary['askPage.noMatch'] ?? '')),
]);

/**
 * The fixed sentence that says nothing answers the question: the back end's own reply when it
 * found nothing to answer from (in any interface language), and the one the model is told to give
 * word for word when the passages it read do not answer it. Its case and a closing full stop vary.
 */
export function isNothingFoundReply(text: string | null | undefined): boolean {
  const said = asReplied(text ?? '');
  return said !== '' && NOTHING_FOUND_REPLIES.has(said);
}

/**
 * Nothing answers the question: nothing was found to answer from (no model was asked), or the
 * model gave the fixed sentence about the passages it read. A page says its own sentence in the
 * interface language instead of the Chinese or English one; other words of the model stay its own.
 */
export const foundNothing = (answer: SearchAnswer): boolean =>
  answer.noMatch && (answer.sources.length === 0 || isNothingFoundReply(answer.text));

/** The source an answer's marker n names: the one numbered n, wherever it stands in the list. */
export const sourceNumbered = (answer: SearchAnswer, n: number) => answer.sources.find((source) => source.index === n);

export function AnswerText({ answer, onCite }: { answer: SearchAnswer; onCite: (n: number) => void }) {
  const numbers = answer.sources.map((source) => source.index);
  // The blocks in order share one scan, so a marker reads as the back end reads it in the whole text.
  const scan = { open: false };
  const withCitations = (text: string): ReactNode =>
    parseCitationMarkers(text, numbers, scan).map((piece, i) =>
      piece.kind === 'text' ? (
        <Inline key={i} text={piece.text} />
      ) : (
        <span key={i} className="mx-0.5 inline-flex gap-0.5 align-super">
          {piece.numbers.map((n) => (
            <button
              key={n}
              type="button"
              data-testid="ask-cite-marker"
              title={sourceNumbered(answer, n)?.meetingTitle}
              className="rounded bg-navy-soft px-1 text-[10px] font-semibold text-navy hover:bg-navy hover:text-white"
              onClick={() => onCite(n)}
            >
              {n}
            </button>
          ))}
        </span>
      ),
    );
  return (
    <div data-testid="ask-answer-text" className={`flex flex-col gap-1 text-sm leading-relaxed ${answer.noMatch ? 'text-muted-foreground' : ''}`}>
      {parseAnswerMarkdown(answer.text ?? '').map((block, i) => {
        if (block.kind === 'spacer') return <div key={i} className="h-1" />;
        // Each block in the direction of its own words: an answer in Arabic or Hebrew reads right
        // to left, its full stop and its citations after its last word, in every interface language.
        if (block.kind === 'heading')
          return (
            <p key={i} dir="auto" className="font-semibold">
              {withCitations(block.text)}
            </p>
          );
        if (block.kind === 'item')
          return (
            <p key={i} dir="auto" style={{ paddingInlineStart: `${block.level * 1.25}rem` }} className="flex gap-2">
              <span className="shrink-0 text-muted-foreground">{block.marker}</span>
              <span>{withCitations(block.text)}</span>
            </p>
          );
        return (
          <p key={i} dir="auto">
            {withCitations(block.text)}
          </p>
        );
      })}
    </div>
  );
}
