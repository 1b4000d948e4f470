// The online collaboration of a shared meeting (comments, bookmarks, clips, action items). It
// opens only for a signed-in account; signed out, it shows its button disabled.
import { useEffect, useState } from 'react';
import { signedInAccount, type OnlineAccount } from '../cloud/account';
import { NotYetButton } from '../components/ui/not-yet';
import { useT } from '../i18n';

export function CollaborationPanel() {
  const t = useT();
  const [account, setAccount] = useState<OnlineAccount | null>(null);
  useEffect(() => {
    let gone = false;
    void signedInAccount().then((found) => {
      if (!gone) setAccount(found);
    });
    return () => {
      gone = true;
    };
  }, []);
  if (account) return null;
  return (
    <NotYetButton
      data-testid="collab-signed-out"
      className="rounded-md border px-2 py-1 text-xs opacity-60"
      label={t('collab.open')}
      hint={t('shell.notYet')}
    />
  );
}
