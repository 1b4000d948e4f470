// The main window's question when a phone presented the right pairing code: allow or deny, with
// the seconds the phone still waits. The phone link also learns from here which summary options
// apply to recordings that phones send.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { AUTO_SUMMARY_KEY } from '../config/autoSummary';
import { readDefaultSummaryLanguage } from '../config/summaryLanguage';
import { useT } from '../i18n';
import { readLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';

export interface PairRequest {
  id: string;
  name: string;
  deadline: number;
}

export function readPairRequest(payload: unknown, now: number): PairRequest | null {
  if (!payload || typeof payload !== 'object') return null;
  const { id, name, seconds } = payload as Record<string, unknown>;
  if (typeof id !== 'string' || typeof name !== 'string' || typeof seconds !== 'number') return null;
  return { id, name, deadline: now + seconds * 1000 };
}

function syncSummaryOptions() {
  invoke(Command.phone_link_set_summary_options, {
    autoSummary: readLocal(AUTO_SUMMARY_KEY) === 'true',
    summaryLanguage: readDefaultSummaryLanguage(),
  }).catch((error) => console.warn('Could not hand the summary options to the phone link', error));
}

/** Mounted once in the main window's frame. */
export function PhonePairPrompt() {
  const t = useT();
  const [request, setRequest] = useState<PairRequest | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const shown = useRef<PairRequest | null>(null);
  const show = useCallback((next: PairRequest | null) => {
    shown.current = next;
    setRequest(next);
  }, []);

  useEffect(() => {
    syncSummaryOptions();
    window.addEventListener('focus', syncSummaryOptions);
    invoke(Command.phone_link_status)
      .then((status) => {
        const waiting = readPairRequest(status?.pending, Date.now());
        if (waiting && !shown.current) show(waiting);
      })
      .catch(logFailure(Command.phone_link_status));
    return () => window.removeEventListener('focus', syncSummaryOptions);
  }, [show]);
  useBridgeEvent(AppEvent.phone_link_changed, syncSummaryOptions);
  useBridgeEvent(AppEvent.phone_pair_request, (payload) => {
    syncSummaryOptions();
    const next = readPairRequest(payload, Date.now());
    if (next) show(next);
  });
  useBridgeEvent(AppEvent.phone_pair_closed, (payload) => {
    if (shown.current && payload === shown.current.id) show(null);
  });

  useEffect(() => {
    if (!request) return undefined;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [request]);

  const answer = (allow: boolean) => {
    const asked = shown.current;
    if (!asked) return;
    show(null);
    invoke(Command.phone_link_answer, { requestId: asked.id, allow }).catch((error) => {
      if (!allow) return;
      // "gone" is the back end's code for a phone that stopped waiting, which the title says in
      // the interface language; any other failure keeps its own words under it.
      const refusal = errorText(error);
      toast.error(t('v19.phone.askGone'), refusal === 'gone' ? undefined : { description: refusal });
    });
  };

  const seconds = request ? Math.max(0, Math.ceil((request.deadline - now) / 1000)) : 0;
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && answer(false)}>
      {request && (
        <DialogContent
          key={request.id}
          data-testid="phone-pair-prompt"
          className="max-w-md"
          onInteractOutside={(event) => event.preventDefault()}
        >
          <DialogHeader>
            <DialogTitle className="break-words pr-6">{t('v19.phone.askTitle', { name: request.name })}</DialogTitle>
            <DialogDescription>{t('v19.phone.askBody')}</DialogDescription>
          </DialogHeader>
          <p className="text-sm text-muted-foreground">{t('v19.phone.askSeconds', { seconds })}</p>
          <DialogFooter className="flex-row flex-wrap justify-end gap-2 sm:space-x-0">
            <Button type="button" variant="outline" autoFocus onClick={() => answer(false)}>
              {t('v19.phone.deny')}
            </Button>
            <Button type="button" onClick={() => answer(true)}>
              {t('v19.phone.allow')}
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
