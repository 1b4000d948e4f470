// Reads of one thing that may overlap (a change heard while the last read is under way, a timer, a
// slow answer): an older read's answer never replaces the answer of a read begun after it.
import { useCallback, useRef } from 'react';

/**
 * Answers the function that begins a read. It gives the read its question, asked just before the
 * read shows what it found: yes unless a read begun later has already shown its own (an older one
 * that answers first is shown until the newer one answers, so a page never waits on a read that a
 * newer one keeps overtaking). A yes counts as shown.
 */
export function useNewestAnswer(): () => () => boolean {
  const begun = useRef(0);
  const shown = useRef(0);
  return useCallback(() => {
    const number = ++begun.current;
    return () => {
      if (number < shown.current) return false;
      shown.current = number;
      return true;
    };
  }, []);
}
