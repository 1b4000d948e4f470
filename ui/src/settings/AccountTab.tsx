// The Online account tab: who is signed in, with sign-in and sign-out, and what the two colours
// of the program stand for.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useCloud } from '../cloud/CloudProvider';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { buttonClass } from './controls';
import { Command } from '../bridge/names';

/** The online service's web application. */
export const WEB_APP_URL = 'https://mirola.app';

export function AccountTab() {
  const t = useT();
  const { account, keyringLocked, signIn, signOut, unlockKeyring } = useCloud();
  // The sign-out waits up to 10 s for the sign-in server to hear of it: the button says it runs.
  const [signingOut, setSigningOut] = useState(false);
  const endSignIn = () => {
    setSigningOut(true);
    void signOut().finally(() => setSigningOut(false));
  };
  // Opening the tab is asking for the account: a keyring left locked asks to be unlocked again.
  useEffect(() => {
    void unlockKeyring();
  }, [unlockKeyring]);
  const openWebApp = () => invoke(Command.open_external_url, { url: WEB_APP_URL }).catch((error) => toast.error(errorText(error)));
  return (
    <div data-testid="settings-account" className="flex max-w-2xl flex-col gap-5">
      {!account && keyringLocked ? (
        <section data-testid="account-keyring-locked" className="flex flex-col gap-2 rounded-lg border px-4 py-4">
          <p className="text-sm font-semibold">{t('accountKeyring.title')}</p>
          <p className="text-sm text-muted-foreground">{t('accountKeyring.body')}</p>
          <button type="button" className={`${buttonClass} self-start`} onClick={() => void unlockKeyring()}>
            {t('accountKeyring.unlock')}
          </button>
        </section>
      ) : account ? (
        <section data-testid="account-signed-in" className="flex flex-col gap-2 rounded-lg border border-online-line bg-online-soft px-4 py-4">
          <p className="text-sm font-semibold text-online-ink">{t('v1810.account.signedIn')}</p>
          <p data-testid="account-email" className="break-all text-base font-medium">
            {account.email}
          </p>
          <p className="text-xs text-muted-foreground">{t('v1810.account.stored')}</p>
          <div className="flex flex-wrap gap-2">
            <button type="button" className={buttonClass} onClick={() => void openWebApp()}>
              {t('v20.team.web')}
            </button>
            <button
              type="button"
              className={`${buttonClass} inline-flex items-center gap-2`}
              disabled={signingOut}
              aria-busy={signingOut}
              onClick={endSignIn}
            >
              {signingOut && <Loader2 aria-hidden className="h-4 w-4 animate-spin" />}
              {t('v1810.account.signOut')}
            </button>
          </div>
        </section>
      ) : (
        <section data-testid="account-signed-out" className="flex flex-col gap-2 rounded-lg border px-4 py-4">
          <p className="text-sm font-semibold">{t('v1810.account.signedOut')}</p>
          <p className="text-sm text-muted-foreground">{t('v1810.account.signedOutBody')}</p>
          <button type="button" className={`${buttonClass} self-start`} onClick={() => void signIn()}>
            {t('v1810.net.signIn')}
          </button>
          <p className="text-xs text-muted-foreground">{t('v1810.account.stored')}</p>
        </section>
      )}
      <section className="flex flex-col gap-2 text-sm">
        <p className="font-medium">{t('v1810.account.legendTitle')}</p>
        <p className="flex items-center gap-2">
          <span aria-hidden className="h-3 w-3 rounded-full bg-online" />
          {t('v1810.account.legendGreen')}
        </p>
        <p className="flex items-center gap-2">
          <span aria-hidden className="h-3 w-3 rounded-full bg-offline" />
          {t('v1810.account.legendNavy')}
        </p>
      </section>
    </div>
  );
}
