// A control whose target this version does not have yet: shown, but disabled, and its tooltip
// says so, so it is never a button that silently does nothing.
import type { ButtonHTMLAttributes } from 'react';

export function NotYetButton({
  label,
  hint,
  children,
  ...props
}: { label: string; hint: string } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'disabled' | 'title' | 'type'>) {
  return (
    <button type="button" disabled title={`${label} · ${hint}`} data-not-yet="" {...props}>
      {children ?? label}
    </button>
  );
}
