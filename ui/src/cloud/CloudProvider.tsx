// The online account for every page of the main window: who is signed in, the browser sign-in
// with its waiting dialog, and online summaries with their outcome per meeting. The program's
// commands hold the account's tokens; the pages never see them.
import { Loader2 } from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { sharedFirstLaunch } from '../bridge/shared';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useT } from '../i18n';
import { toast } from '../components/toast';
import { cloudErrorMessage, normaliseCloudError, type CloudError } from './errors';
import { readNetMode, setNetMode } from './netMode';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type OnlineAccount } from '../bridge/names';
import { useBridgeEvent } from '../bridge/useBridgeEvent';

const REFRESH_MS = 15_000;
// The refusal to sign in while offline, one on screen at a time; it goes when the switch is online.
const OFFLINE_SIGN_IN_TOAST = 'cloud-sign-in-offline';

/** What the meeting page hands over for an online summary of one meeting. */
export interface PreparedSummary {
  speakerNames: Record<string, string>;
  summaryLanguage: string | null;
  customPrompt?: string;
  templateId?: string | null;
}

export interface SummarizeRequest {
  meetingId: string;
  title: string;
  prepare: () => Promise<PreparedSummary>;
}

export interface SummaryOutcome {
  meetingId: string;
  seq: number;
  /** Null when the summary was made. */
  failure: CloudError | null;
}

export interface CloudState {
  /** False only without a provider. */
  available: boolean;
  account: OnlineAccount | null;
  /** The keyring that keeps the account is locked (its unlock prompt was dismissed): no account can be read. */
  keyringLocked: boolean;
  sending: { meetingId: string; title: string } | null;
  /** Meetings whose stored summary was made online. */
  onlineIds: ReadonlySet<string>;
  outcomes: ReadonlyMap<string, SummaryOutcome>;
  summarize: (request: SummarizeRequest) => Promise<void>;
  clearOutcome: (meetingId: string) => void;
  /** Signs in through the browser; true once signed in, false when cancelled or failed. */
  signIn: () => Promise<boolean>;
  signOut: () => Promise<void>;
  /** Reads the account and the online summaries again. */
  refresh: () => Promise<void>;
  /** Reads the account as the user asked for it: a locked keyring asks to be unlocked again. */
  unlockKeyring: () => Promise<void>;
}

const NO_IDS: ReadonlySet<string> = new Set();
const NO_OUTCOMES: ReadonlyMap<string, SummaryOutcome> = new Map();

const CloudContext = createContext<CloudState>({
  available: false,
  account: null,
  keyringLocked: false,
  sending: null,
  onlineIds: NO_IDS,
  outcomes: NO_OUTCOMES,
  summarize: async () => {},
  clearOutcome: () => {},
  signIn: async () => false,
  signOut: async () => {},
  refresh: async () => {},
  unlockKeyring: async () => {},
});

export const useCloud = (): CloudState => useContext(CloudContext);

const sameIds = (a: ReadonlySet<string>, b: readonly string[]) => a.size === b.length && b.every((id) => a.has(id));

function isShowingMeeting(meetingId: string): boolean {
  return window.location.pathname === '/meeting-details' && new URLSearchParams(window.location.search).get('id') === meetingId;
}

export function CloudProvider({ children }: { children: ReactNode }) {
  const t = useT();
  const [account, setAccount] = useState<OnlineAccount | null>(null);
  const [keyringLocked, setKeyringLocked] = useState(false);
  const [sending, setSending] = useState<CloudState['sending']>(null);
  const [onlineIds, setOnlineIds] = useState<ReadonlySet<string>>(NO_IDS);
  const [outcomes, setOutcomes] = useState<ReadonlyMap<string, SummaryOutcome>>(NO_OUTCOMES);
  const [signingIn, setSigningIn] = useState(false);
  const [consent, setConsent] = useState<((agreed: boolean) => void) | null>(null);
  const signInRunning = useRef(false);
  const signInAgain = useRef<() => Promise<boolean>>(async () => false);
  const summaryRunning = useRef(false);
  const seq = useRef(0);

  const showFailure = useCallback(
    (failure: CloudError) => {
      const message = cloudErrorMessage(failure);
      if (message) toast.error(t(message.key, message.vars));
    },
    [t],
  );

  // The polling reads never ask to unlock a keyring whose prompt the user dismissed; `unlock`
  // (the user opened the account, or pressed Unlock) may ask again.
  const refreshAccount = useCallback(async (unlock = false) => {
    const status = await invoke(Command.cloud_status, unlock ? { unlock } : {}).catch(logFailure(Command.cloud_status));
    if (status === undefined) return; // the last values stay
    const next = status?.account ?? null;
    // The same account keeps its object, so the pages do not draw again.
    setAccount((old) => (old && next && old.email === next.email ? old : next));
    setKeyringLocked(status?.keyring_locked === true);
  }, []);
  const unlockKeyring = useCallback(() => refreshAccount(true), [refreshAccount]);

  // Whether the library exists: a first launch has none until the first run makes it, and until
  // then there is nothing to ask it. Unknown until asked once.
  const library = useRef<boolean | null>(null);
  const refreshOnlineIds = useCallback(async () => {
    if (library.current === null) {
      const first = await sharedFirstLaunch().catch(logFailure(Command.check_first_launch, false));
      library.current ??= first !== true;
    }
    if (!library.current) return;
    const ids = await invoke(Command.cloud_summary_meetings).catch(logFailure(Command.cloud_summary_meetings));
    if (!Array.isArray(ids)) return;
    setOnlineIds((old) => (sameIds(old, ids) ? old : new Set(ids)));
  }, []);

  const refresh = useCallback(async () => {
    await Promise.all([refreshAccount(), refreshOnlineIds()]);
  }, [refreshAccount, refreshOnlineIds]);

  useBridgeEvent(AppEvent.database_initialized, () => {
    library.current = true;
    void refreshOnlineIds();
  });

  // Switched online from anywhere (the rail's network panel, another page): the offline refusal is no longer true.
  useBridgeEvent(AppEvent.net_mode_changed, (mode) => {
    if (mode?.online === true) toast.dismiss(OFFLINE_SIGN_IN_TOAST);
  });

  useEffect(() => {
    void refresh();
    const ids = window.setInterval(() => void refreshOnlineIds(), REFRESH_MS);
    const who = window.setInterval(() => void refreshAccount(), REFRESH_MS);
    const onFocus = () => void refreshAccount();
    window.addEventListener('focus', onFocus);
    return () => {
      window.clearInterval(ids);
      window.clearInterval(who);
      window.removeEventListener('focus', onFocus);
    };
  }, [refresh, refreshAccount, refreshOnlineIds]);

  const signIn = useCallback(async () => {
    if (signInRunning.current) return false;
    signInRunning.current = true;
    try {
      if (!(await readNetMode())) {
        // Offline nothing can reach the sign-in service: say so, with the switch that lets it.
        toast.error(t('v1811.cloud.signInRed'), {
          id: OFFLINE_SIGN_IN_TOAST,
          action: { label: t('models.fail.goOnline'), onClick: () => void setNetMode(true).then((on) => on && signInAgain.current()) },
        });
        return false;
      }
      toast.dismiss(OFFLINE_SIGN_IN_TOAST);
      setSigningIn(true);
      const signedIn = await invoke(Command.cloud_login);
      setAccount(signedIn && typeof signedIn.email === 'string' ? { email: signedIn.email } : { email: '' });
      setKeyringLocked(false);
      return true;
    } catch (error) {
      showFailure(normaliseCloudError(error));
      return false;
    } finally {
      setSigningIn(false);
      signInRunning.current = false;
    }
  }, [t, showFailure]);

  useEffect(() => {
    signInAgain.current = signIn;
  }, [signIn]);

  const cancelSignIn = () => void invoke(Command.cloud_cancel_login).catch(logFailure(Command.cloud_cancel_login));

  const signOut = useCallback(async () => {
    try {
      await invoke(Command.cloud_logout);
    } catch (error) {
      showFailure(normaliseCloudError(error));
    }
    await refreshAccount();
  }, [refreshAccount, showFailure]);

  // The notice on how the service handles a meeting is shown before the first online summary.
  const askConsent = () => new Promise<boolean>((resolve) => setConsent(() => resolve));
  const answerConsent = (agreed: boolean) => {
    consent?.(agreed);
    setConsent(null);
  };

  const clearOutcome = useCallback((meetingId: string) => {
    setOutcomes((old) => {
      if (!old.has(meetingId)) return old;
      const next = new Map(old);
      next.delete(meetingId);
      return next;
    });
  }, []);

  const summarize = useCallback(
    async ({ meetingId, title, prepare }: SummarizeRequest) => {
      if (summaryRunning.current) return; // a second click while the first is under way
      summaryRunning.current = true;
      let failure: CloudError | null = null;
      try {
        // Asked for by the user: a locked keyring asks to be unlocked rather than sending them to sign in.
        const status = await invoke(Command.cloud_status, { unlock: true });
        setKeyringLocked(status?.keyring_locked === true);
        if (status?.keyring_locked) throw new Error('cloud.locked');
        if (!status?.account && !(await signIn())) return;
        if (!status?.consented) {
          if (!(await askConsent())) return;
          await invoke(Command.cloud_accept_consent, { version: status.consent_version });
        }
        setSending({ meetingId, title });
        clearOutcome(meetingId);
        const prepared = await prepare();
        await invoke(Command.cloud_summarize, { meetingId, ...prepared });
      } catch (error) {
        failure = normaliseCloudError(error);
      } finally {
        summaryRunning.current = false;
      }
      seq.current += 1;
      const outcome = { meetingId, seq: seq.current, failure };
      setOutcomes((old) => new Map(old).set(meetingId, outcome));
      // The meeting's own page shows the failure with its advice.
      if (failure && !isShowingMeeting(meetingId)) showFailure(failure);
      setSending(null);
      await refresh();
    },
    [signIn, clearOutcome, refresh, showFailure],
  );

  const value = useMemo<CloudState>(
    () => ({ available: true, account, keyringLocked, sending, onlineIds, outcomes, summarize, clearOutcome, signIn, signOut, refresh, unlockKeyring }),
    [account, keyringLocked, sending, onlineIds, outcomes, summarize, clearOutcome, signIn, signOut, refresh, unlockKeyring],
  );

  return (
    <CloudContext.Provider value={value}>
      {children}
      <Dialog open={signingIn} onOpenChange={(open) => !open && cancelSignIn()}>
        {signingIn && (
          <DialogContent data-testid="sign-in-dialog" className="max-w-[440px]">
            <DialogHeader>
              <DialogTitle>{t('v1810.login.title')}</DialogTitle>
              <DialogDescription className="flex items-center gap-2">
                <Loader2 aria-hidden className="h-4 w-4 shrink-0 animate-spin" />
                {t('v1810.login.body')}
              </DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <Button type="button" variant="outline" onClick={cancelSignIn}>
                {t('v1810.login.cancel')}
              </Button>
            </DialogFooter>
          </DialogContent>
        )}
      </Dialog>
      <Dialog open={consent !== null} onOpenChange={(open) => !open && answerConsent(false)}>
        {consent !== null && (
          <DialogContent data-testid="consent-dialog" className="max-h-[85vh] max-w-md overflow-y-auto">
            <DialogHeader>
              <DialogTitle>{t('v1810.consent.title')}</DialogTitle>
              <DialogDescription>{t('v1810.consent.p1')}</DialogDescription>
            </DialogHeader>
            <p className="text-sm text-muted-foreground">{t('v1810.consent.p2')}</p>
            <DialogFooter className="flex-row flex-wrap justify-end gap-2 sm:space-x-0">
              <Button type="button" variant="outline" onClick={() => answerConsent(false)}>
                {t('v1810.consent.cancel')}
              </Button>
              <Button type="button" onClick={() => answerConsent(true)}>
                {t('v1810.consent.agree')}
              </Button>
            </DialogFooter>
          </DialogContent>
        )}
      </Dialog>
    </CloudContext.Provider>
  );
}
