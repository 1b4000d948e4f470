// In a browser tab, the pages live only as long as the program behind the bridge: when it stops
// answering (closed, or crashed), the tab says so instead of failing control by control. A program
// started again refuses this tab's old key, so the tab says how to get the new one (the address the
// program prints at start, opened in this browser) and offers to reconnect once it works again.
import { useEffect, useState } from 'react';
import { invoke, isOldKey, isUnreachable } from '../bridge';
import { useT } from '../i18n';
import { Command } from '../bridge/names';

export const PROGRAM_CHECK_MS = 5000;

type Connection = 'live' | 'gone' | 'restarted' | 'back';

export function ProgramGone() {
  const t = useT();
  const [connection, setConnection] = useState<Connection>('live');
  useEffect(() => {
    // The desktop window's pages end with the program; only a browser tab can outlive it.
    if (!/^https?:$/.test(window.location.protocol)) return;
    let misses = 0;
    const timer = setInterval(() => {
      invoke(Command.plugin_app_version).then(
        () => {
          misses = 0;
          // The page's state belongs to the run it was loaded from: after a gap it reloads.
          setConnection((now) => (now === 'live' ? 'live' : 'back'));
        },
        (error) => {
          if (isOldKey(error)) {
            setConnection('restarted');
            return;
          }
          if (!isUnreachable(error)) return;
          misses += 1;
          if (misses >= 2) setConnection('gone');
        },
      );
    }, PROGRAM_CHECK_MS);
    return () => clearInterval(timer);
  }, []);
  if (connection === 'live') return null;
  // Above everything, and pressable even while a dialog of the page holds the rest of it.
  const text = { gone: 'shell.programGone', restarted: 'shell.programRestarted', back: 'shell.programBack' }[connection];
  return (
    <div role="alert" data-testid="program-gone" data-state={connection} className="pointer-events-auto fixed inset-x-0 top-0 z-[100] flex items-center justify-center gap-3 bg-amber-100 px-4 py-2 text-sm text-amber-950 shadow">
      <span>{t(text)}</span>
      {connection === 'back' && (
        <button type="button" data-testid="program-gone-reconnect" className="rounded-md bg-navy px-3 py-1 text-white" onClick={() => window.location.reload()}>
          {t('shell.reconnect')}
        </button>
      )}
    </div>
  );
}
