// A small pop-up menu: a trigger button and a list that closes on a choice, Escape or a click
// outside.
import { useRef, useState, type ReactNode } from 'react';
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
