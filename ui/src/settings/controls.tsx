// The small building blocks every settings tab uses: a section box, and a switch row.
import type { ReactNode } from 'react';

export function Section({ id, title, description, children }: { id?: string; title?: string; description?: string; children?: ReactNode }) {
  return (
    <section id={id} data-testid={id} className="mb-5 flex max-w-2xl flex-col gap-3 rounded-lg border px-4 py-4">
      {(title || description) && (
        <div>
          {title && <h3 className="font-semibold">{title}</h3>}
          {description && <p className="text-sm text-muted-foreground">{description}</p>}
        </div>
      )}
      {children}
    </section>
  );
}

export function SwitchRow({
  testId,
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  testId: string;
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="flex items-start justify-between gap-4 text-sm">
      <span>
        <span className="block font-medium">{label}</span>
        {hint && <span className="block text-xs text-muted-foreground">{hint}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        data-testid={testId}
        className="mt-1"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}

export const buttonClass = 'rounded-md border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-50';
