// How every pop-over of the pages closes: Escape, or a press anywhere outside it. The button that
// opens a pop-over counts as inside, so pressing it again toggles instead of closing and reopening.
import { useEffect, useRef, type RefObject } from 'react';

type Box = RefObject<HTMLElement | null>;

export function useDismiss(options: { open: boolean; close: () => void; inside: readonly Box[]; trigger?: Box }): void {
  const latest = useRef(options);
  latest.current = options;
  const { open } = options;
  useEffect(() => {
    if (!open) return;
    const holds = (node: Node | null) => Boolean(node) && latest.current.inside.some((box) => box.current?.contains(node));
    const onPointer = (event: Event) => {
      if (!holds(event.target as Node | null)) latest.current.close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const hadFocus = holds(document.activeElement);
      latest.current.close();
      // The keyboard user keeps their place: focus goes back to the button that opened it.
      if (hadFocus) latest.current.trigger?.current?.focus();
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('touchstart', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('touchstart', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
}
