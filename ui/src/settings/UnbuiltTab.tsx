// A tab whose part of the program this version does not have yet: its control is shown disabled,
// with a tooltip that says so. The Advanced tab keeps the anchors its deep links scroll to.
import { useT } from '../i18n';
import { TABS, type TabId } from './tabs';

export function UnbuiltTab({ tab }: { tab: TabId }) {
  const t = useT();
  const notYet = t('shell.notYet');
  const label = t(TABS.find((entry) => entry.id === tab)?.label ?? '');
  return (
    <div data-testid="settings-unbuilt" className="flex max-w-2xl flex-col gap-3">
      <section className="flex items-center justify-between gap-4 rounded-lg border px-4 py-3">
        <span className="text-sm font-medium text-muted-foreground">{label}</span>
        <label title={notYet} className="flex items-center gap-2 text-xs text-muted-foreground">
          <input type="checkbox" role="switch" disabled data-not-yet="" aria-label={`${label} · ${notYet}`} />
          {notYet}
        </label>
      </section>
      {tab === 'other' && (
        <span id="settings-gpu-runtime" />
      )}
    </div>
  );
}
