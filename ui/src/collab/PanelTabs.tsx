// The tab row of a collaboration panel: one button a tab, the current one filled.
export function PanelTabs<T extends string>({
  names,
  current,
  onChange,
  label,
  testIdPrefix,
}: {
  names: readonly T[];
  current: T;
  onChange: (name: T) => void;
  label: (name: T) => string;
  testIdPrefix: string;
}) {
  return (
    <div role="tablist" className="flex gap-1 border-b pb-1 text-xs">
      {names.map((name) => (
        <button
          key={name}
          type="button"
          role="tab"
          aria-selected={current === name}
          data-testid={`${testIdPrefix}${name}`}
          className={`rounded px-2 py-1 ${current === name ? 'bg-navy text-white' : 'hover:bg-accent'}`}
          onClick={() => onChange(name)}
        >
          {label(name)}
        </button>
      ))}
    </div>
  );
}
