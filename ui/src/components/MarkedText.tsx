// A text whose found words are marked, from the pieces of lib/textMarks.
import type { TextPiece } from '../lib/textMarks';

export function MarkedText({ pieces }: { pieces: TextPiece[] }) {
  return (
    <>
      {pieces.map((piece, i) =>
        piece.marked ? (
          <mark key={i} data-testid="found-word" className="rounded-sm bg-yellow-200 px-px text-inherit">
            {piece.text}
          </mark>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </>
  );
}
