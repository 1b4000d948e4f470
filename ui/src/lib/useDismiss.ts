// How every pop-over of the pages closes: Escape, or a press anywhere outside it. The button that
// opens a pop-over counts as inside, so pressing it again toggles instead of closing and reopening.
// A dialog that one of its controls opened (going online asks first) lies over it: a press in the
// dialog or its backdrop, or the Escape that closes the dialog, leaves the pop-over open, so the
// dialog can give the focus back to the control that opened it.
import { useEffect, useRef, type RefObject } from 'react';

type Box = RefObject<HTMLElement | null>;

export function useDismiss(options: { open: boolean; close: () => void; inside: readonly Box[]; trigger?: Box }): void {
  const latest = useRef(options);
  latest.current = options;
  const { open } = options;
  useEffect(() => {
    if (!open) return;
    const holds = (node: Node | null) => Boolean(node) && latest.current.inside.some((box) => box.current?.contains(node));
    const dialogAbove = () =>
      Array.from(document.querySelectorAll('[role="dialog"][aria-modal="true"], [role="alertdialog"]')).some(
        (dialog) => !latest.current.inside.some((box) => box.current && dialog.contains(box.current)),
      );
    const onPointer = (event: Event) => {
      if (!holds(event.target as Node | null) && !dialogAbove()) latest.current.close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || dialogAbove()) return;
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
