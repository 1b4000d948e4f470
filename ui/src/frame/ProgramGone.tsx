// In a browser tab, the pages live only as long as the program behind the bridge: when it stops
// answering (closed, or crashed), the tab says so instead of failing control by control, and
// offers to reconnect once it runs again.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';

export const PROGRAM_CHECK_MS = 5000;

/** A failure that means the bridge did not answer at all, not a refused command. */
export const isUnreachable = (error: unknown): boolean => String(error instanceof Error ? error.message : error).includes('the back end is unreachable');

export function ProgramGone() {
  const t = useT();
  const [gone, setGone] = useState(false);
  useEffect(() => {
    // The desktop window's pages end with the program; only a browser tab can outlive it.
    if (!/^https?:$/.test(window.location.protocol)) return;
    let misses = 0;
    const timer = setInterval(() => {
      invoke('plugin:app|version').then(
        () => {
          misses = 0;
          setGone(false);
        },
        (error) => {
          if (!isUnreachable(error)) return;
          misses += 1;
          if (misses >= 2) setGone(true);
        },
      );
    }, PROGRAM_CHECK_MS);
    return () => clearInterval(timer);
  }, []);
  if (!gone) return null;
  return (
    <div role="alert" data-testid="program-gone" className="fixed inset-x-0 top-0 z-[100] flex items-center justify-center gap-3 bg-amber-100 px-4 py-2 text-sm text-amber-950 shadow">
      <span>{t('shell.programGone')}</span>
      <button type="button" data-testid="program-gone-reconnect" className="rounded-md bg-navy px-3 py-1 text-white" onClick={() => window.location.reload()}>
        {t('shell.reconnect')}
      </button>
    </div>
  );
}
