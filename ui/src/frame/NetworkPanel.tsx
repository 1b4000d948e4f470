// The network switch: offline, or allowed to sync and download.
import { useT } from '../i18n';
import { toast } from '../components/toast';
import { navigate } from '../lib/router';
import { cn } from '../lib/utils';
import { setNetMode } from '../cloud/netMode';
import { useCloud } from './contexts';

export function NetworkPanel({ online, className }: { online: boolean; className?: string }) {
  const t = useT();
  const { account, sending, signIn } = useCloud();
  const signedIn = account !== null;

  const choose = async (next: boolean) => {
    try {
      await setNetMode(next);
    } catch {
      toast.error(t('v1811.net.failed'));
    }
  };

  return (
    <div data-testid="network-panel" className={cn('space-y-2 rounded-xl border bg-white p-3 text-sm shadow-lg', className)}>
      {sending ? (
        <p className="font-medium text-online-ink">
          {t('v1810.net.sending')} · {sending.title}
        </p>
      ) : (
        <p className={cn('font-medium', online ? 'text-online-ink' : 'text-offline-ink')} title={t('v1811.net.switchHint')}>
          {online ? t(signedIn ? 'v1811.net.greenSignedIn' : 'v1811.net.greenSignedOut') : `${t('v1811.net.redTitle')} · ${t('v19.net.offShort')}`}
        </p>
      )}
      <div className="grid grid-cols-2 gap-1 rounded-lg bg-gray-100 p-1" title={t('v1811.net.switchHint')}>
        <button
          type="button"
          aria-pressed={!online}
          onClick={() => void choose(false)}
          className={cn('rounded-md px-2 py-1 font-medium', !online ? 'bg-offline-ink text-white' : 'text-offline-ink hover:bg-white')}
        >
          {t('v1811.net.red')}
        </button>
        <button
          type="button"
          aria-pressed={online}
          onClick={() => void choose(true)}
          className={cn('rounded-md px-2 py-1 font-medium', online ? 'bg-online text-white' : 'text-online-ink hover:bg-white')}
        >
          {t('v1811.net.green')}
        </button>
      </div>
      {account?.email && (
        <button type="button" className="w-full truncate text-left text-xs text-navy underline" onClick={() => navigate('/settings?tab=account')}>
          {account.email}
        </button>
      )}
      {online && !signedIn && (
        <button type="button" className="w-full text-left text-xs text-navy underline" onClick={() => void signIn()}>
          {t('v1810.net.signIn')}
        </button>
      )}
    </div>
  );
}
