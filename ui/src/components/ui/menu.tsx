// A small pop-up menu: a trigger button and a list that closes on a choice, Escape or a click
// outside.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useDismiss } from '../../lib/useDismiss';
import { cn } from '../../lib/utils';

export interface MenuEntry {
  label: string;
  /** The entry's tooltip. */
  hint?: string;
  testId?: string;
  onSelect?: () => void;
  tone?: 'danger';
  separatorBefore?: boolean;
  submenu?: MenuEntry[];
  disabled?: boolean;
}

/** The entries of a menu's list, without those of its submenus and those switched off. */
export const entriesOf = (list: Element | null) =>
  [...(list?.querySelectorAll<HTMLButtonElement>(':scope > li > [role^="menuitem"]') ?? [])].filter((item) => !item.disabled);

/**
 * The arrow keys, Home and End on a menu's list: the focus moves among its entries, from the last
 * to the first and back. Says whether the key was one of them.
 */
export function moveInMenu(event: KeyboardEvent<HTMLElement>): boolean {
  const entries = entriesOf(event.currentTarget);
  const at = entries.indexOf(document.activeElement as HTMLButtonElement);
  const to = (index: number) => entries[(index + entries.length) % entries.length]?.focus();
  if (event.key === 'Home') to(0);
  else if (event.key === 'End') to(entries.length - 1);
  else if (at >= 0 && event.key === 'ArrowDown') to(at + 1);
  else if (at >= 0 && event.key === 'ArrowUp') to(at - 1);
  else return false;
  event.preventDefault();
  event.stopPropagation();
  return true;
}

export function Menu({
  trigger,
  label,
  entries,
  align = 'end',
  disabled = false,
  onOpen,
}: {
  trigger: ReactNode;
  label: string;
  entries: MenuEntry[];
  align?: 'start' | 'end';
  disabled?: boolean;
  /** Called each time the list opens, by pointer or keyboard. */
  onOpen?: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [sub, setSub] = useState<number | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss({
    open,
    close: () => {
      setOpen(false);
      setSub(null);
    },
    inside: [box],
    trigger: button,
  });
  // The list takes the focus to its first entry as it opens; the arrow keys, Home and End move it
  // among the entries of the list (those switched off passed over), and a submenu, which opens to
  // the left of its entry, is entered with the left arrow and left with the right one.
  useEffect(() => {
    if (open) entriesOf(box.current?.querySelector('[role="menu"]') ?? null)[0]?.focus();
  }, [open]);
  const pendingSubFocus = useRef(false);
  useEffect(() => {
    if (sub !== null && pendingSubFocus.current) {
      pendingSubFocus.current = false;
      entriesOf(box.current?.querySelector('[role="menu"] [role="menu"]') ?? null)[0]?.focus();
    }
  }, [sub]);
  const onListKey = (event: KeyboardEvent<HTMLUListElement>, items: MenuEntry[], nested: boolean) => {
    const list = event.currentTarget;
    if (moveInMenu(event)) return;
    const entries = entriesOf(list);
    const at = entries.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    if (event.key === 'ArrowLeft' && !nested) {
      const index = Number(entries[at].dataset.menuIndex);
      if (!items[index]?.submenu) return;
      pendingSubFocus.current = true;
      setSub(index);
    } else if (event.key === 'ArrowRight' && nested) {
      setSub(null);
      (list.parentElement?.querySelector('[role="menuitem"]') as HTMLElement | null)?.focus();
    } else return;
    event.preventDefault();
    event.stopPropagation();
  };
  const choose = (entry: MenuEntry) => {
    if (entry.disabled) return;
    setOpen(false);
    setSub(null);
    // The chosen entry goes with the list: the focus goes back to the menu's button, so a keyboard
    // user keeps their place, and a dialog the entry opens gives the focus back there when it closes.
    if (box.current?.contains(document.activeElement)) button.current?.focus();
    entry.onSelect?.();
  };
  const list = (items: MenuEntry[], nested: boolean) => (
    <ul
      role="menu"
      onKeyDown={(event) => onListKey(event, items, nested)}
      className={cn(
        'absolute z-40 min-w-[12rem] rounded-md border bg-white p-1 text-sm shadow-lg',
        nested ? 'right-full top-0 mr-1' : cn('top-full mt-1', align === 'end' ? 'right-0' : 'left-0'),
        // A long list scrolls; one with submenus stays whole, as a scrolling box would cut them off.
        !items.some((entry) => entry.submenu) && 'max-h-72 overflow-y-auto',
      )}
    >
      {items.map((entry, index) => (
        <li key={index} className={cn('relative', entry.separatorBefore && 'mt-1 border-t pt-1')} onMouseEnter={() => !nested && setSub(entry.submenu ? index : null)}>
          <button
            type="button"
            role="menuitem"
            data-menu-index={index}
            title={entry.hint}
            data-testid={entry.testId}
            disabled={entry.disabled}
            // The pointer that clicks an entry with a submenu has already opened it by coming onto it:
            // the click opens it (for the keyboard too) and never closes what the user is about to use.
            onClick={() => (entry.submenu ? setSub(index) : choose(entry))}
            className={cn(
              'flex w-full items-center justify-between gap-4 rounded px-2 py-1.5 text-left hover:bg-accent disabled:opacity-50',
              entry.tone === 'danger' && 'text-brand',
            )}
          >
            {entry.label}
            {entry.submenu && <span aria-hidden="true">‹</span>}
          </button>
          {entry.submenu && sub === index && list(entry.submenu, true)}
        </li>
      ))}
    </ul>
  );
  return (
    <div ref={box} className="relative" data-state={open ? 'open' : 'closed'}>
      <button
        ref={button}
        type="button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => {
          if (!open) onOpen?.();
          setOpen(!open);
        }}
        className="rounded p-1 hover:bg-accent disabled:opacity-50"
      >
        {trigger}
      </button>
      {open && list(entries, false)}
    </div>
  );
}
