// The online summary on the meeting page: the button that sends the meeting to the online
// service, the card with the run under way or its failure and what to do about it, the switch
// between the summary made here and the one made online, and keeping a shared meeting's summary in
// step with its online copy.
import { Cloud, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useCloud } from '../cloud/CloudProvider';
import { useNetMode } from '../cloud/netMode';
import { onlineButton, onlineCard, onlineSummaryView, isLocalProvider, summaryAttempts, type OnlineSummaryView } from '../cloud/onlineSummary';
import { Button } from '../components/ui/button';
import type { ModelConfig } from '../config/ConfigContext';
import { translateActiveMessage as tr, useT } from '../i18n';
import { toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { providerLabel } from '../settings/ModelForm';
import { isRunning } from './logic';
import type { SummaryEngine } from './useSummaryEngine';
import type { FollowOutcome } from './useSummaryEditor';
import { AppEvent, Command } from '../bridge/names';

export interface OnlineSummaryInput {
  meetingId: string;
  title: string;
  engine: SummaryEngine;
  /** The meeting's sharing level, null until read. */
  shareLevel: number | null;
  modelConfig: ModelConfig;
  customPrompt: string;
  dirty: boolean;
  /** Saves the editor's unsaved edits; false when that failed. */
  save: () => Promise<boolean>;
  /** Reads the stored summary again: shown when the user is not editing, else the edit is kept. */
  follow: () => Promise<FollowOutcome>;
  /** Keeps an automatic summary from starting on this page. */
  holdAutoSummary: () => void;
}

export interface OnlineSummary {
  view: OnlineSummaryView;
  /** Makes the online summary with the template and instructions the user chose. */
  send: (templateId: string, customPrompt: string) => void;
  /** Follows the advice of the last failure: summarise here, or send again. */
  act: () => void;
}

export function useOnlineSummary(input: OnlineSummaryInput): OnlineSummary {
  const cloud = useCloud();
  const online = useNetMode();
  const latest = useRef(input);
  latest.current = input;
  const { meetingId, engine } = input;
  const running = isRunning(engine.status);
  const outcome = cloud.outcomes.get(meetingId) ?? null;
  const lastChoice = useRef<{ templateId: string; customPrompt: string } | null>(null);

  const view = onlineSummaryView({
    available: cloud.available,
    level: input.shareLevel,
    online,
    sendingId: cloud.sending?.meetingId ?? null,
    meetingId,
    source: engine.source,
    madeBy: engine.madeBy,
    failure: outcome?.failure ?? null,
    running,
    completed: engine.status === 'completed',
    localModel: isLocalProvider(input.modelConfig),
    attempts: summaryAttempts(meetingId),
  });

  const send = useCallback(
    (templateId: string, customPrompt: string) => {
      lastChoice.current = { templateId, customPrompt };
      const { title } = latest.current;
      void cloud.summarize({
        meetingId,
        title,
        prepare: async () => {
          latest.current.holdAutoSummary();
          if (latest.current.dirty && !(await latest.current.save())) throw new Error('cloud.storage');
          if (isRunning(latest.current.engine.status)) await latest.current.engine.stop();
          return { ...(await latest.current.engine.prepareOnline()), templateId, customPrompt };
        },
      });
    },
    [cloud, meetingId],
  );

  // A finished online summary is taken over once; a failure stays for the card to show.
  const seen = useRef<number | null>(null);
  useEffect(() => {
    if (!outcome || outcome.seq === seen.current) return;
    seen.current = outcome.seq;
    if (outcome.failure) return;
    void latest.current.engine.adopt().then((adopted) => {
      if (!adopted) toast.error(tr('v1810.err.storage'));
      cloud.clearOutcome(meetingId);
    });
  }, [outcome, cloud, meetingId]);

  // A run here makes the last online outcome old news.
  useEffect(() => {
    if (running && outcome) cloud.clearOutcome(meetingId);
  }, [running, outcome, cloud, meetingId]);

  // ---- a shared meeting's summary kept in step with its online copy -------------------------------
  // The user's edits win until they are saved; they are told that a newer summary came.
  const takeSynced = useCallback(async () => {
    const outcome = await latest.current.follow().catch((error) => {
      console.warn('Could not read the summary pulled from the online copy', error);
      return 'same' as const;
    });
    if (outcome === 'shown') toast.success(tr('v19.sum.synced'), { id: 'summary-synced' });
  }, []);
  const syncable = cloud.available && online && (input.shareLevel ?? 1) > 1;
  const compare = useCallback(() => {
    invoke(Command.summary_sync_meeting, { meetingId })
      .then((answer) => {
        if (answer === 'pulled') void takeSynced();
      })
      .catch((error) => console.warn('Could not compare the summary with the online copy', error));
  }, [meetingId, takeSynced]);
  useEffect(() => {
    if (syncable) compare();
  }, [syncable, compare]);
  useBridgeEvent(AppEvent.summary_synced, (payload) => {
    if (payload?.meetingId === meetingId) void takeSynced();
  });

  // After each run here: the account's state is read again, and a shared summary is compared.
  const before = useRef(engine.status);
  useEffect(() => {
    const was = before.current;
    before.current = engine.status;
    if (engine.status !== 'completed' || !isRunning(was)) return;
    void cloud.refresh();
    if (syncable) compare();
  }, [engine.status, cloud, syncable, compare]);

  const act = useCallback(() => {
    const advice = view.problem?.action;
    if (advice === 'useLocal') {
      cloud.clearOutcome(meetingId);
      const { engine: current, customPrompt } = latest.current;
      void (current.data ? current.regenerate({ customPrompt }) : current.generate({ customPrompt }));
    } else if (advice === 'retry') {
      const choice = lastChoice.current ?? { templateId: latest.current.engine.selectedTemplate, customPrompt: latest.current.customPrompt };
      send(choice.templateId, choice.customPrompt);
    }
  }, [view.problem?.action, cloud, meetingId, send]);

  return { view, send, act };
}

/** The button that asks for an online summary, or the note that the meeting never leaves here. */
export function OnlineSummaryButton({ view, localRunning, onAsk }: { view: OnlineSummaryView; localRunning: boolean; onAsk: () => void }) {
  const t = useT();
  const shown = onlineButton(view, localRunning);
  if (shown.kind === 'hidden') return null;
  if (shown.kind === 'note')
    return (
      <p data-testid="online-summary-local-only" className="text-xs text-muted-foreground">
        {shown.sentTo ? t('onlineSummary.localOnlySent', { provider: providerLabel(t, shown.sentTo) }) : t('v1811.cloud.localOnly')}
      </p>
    );
  return (
    <Button
      size="sm"
      variant="outline"
      data-testid="online-summary-button"
      disabled={shown.disabled}
      className="border-online-line text-online-ink hover:bg-online-soft"
      onClick={onAsk}
    >
      <Cloud className="h-3.5 w-3.5" />
      {t(shown.label)}
    </Button>
  );
}

/** The run under way, the last failure with its advice, or the offer after failed runs here. */
export function OnlineSummaryCard({
  online,
  localRunning,
  button = true,
  onAsk,
}: {
  online: OnlineSummary;
  localRunning: boolean;
  /** False where the online summary button stands beside the card already. */
  button?: boolean;
  onAsk: () => void;
}) {
  const t = useT();
  const card = onlineCard(online.view);
  if (card.kind === 'none') return null;
  const frame = 'mb-3 flex flex-col gap-2 rounded-lg border px-3 py-2 text-sm';
  if (card.kind === 'sending')
    return (
      <div data-testid="online-summary-card" data-kind="sending" role="status" className={cn(frame, 'border-online-line bg-online-soft text-online-ink')}>
        <p className="flex items-center gap-2 font-medium">
          <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
          {t('v1810.sum.sending')}
        </p>
        <div className="h-1 overflow-hidden rounded bg-white">
          <div className="h-full w-1/3 animate-pulse rounded bg-online" />
        </div>
        <p className="text-xs">{t('v1810.sum.sendingSafe')}</p>
      </div>
    );
  if (card.kind === 'problem')
    return (
      <div data-testid="online-summary-card" data-kind="problem" role="alert" className={cn(frame, 'border-brand/30 bg-white text-brand-text')}>
        <p>{t(card.message.key, card.message.vars)}</p>
        {card.action && (
          <Button size="sm" variant="outline" data-testid="online-summary-action" className="self-start" disabled={card.action.disabled} onClick={online.act}>
            {t(card.action.label)}
          </Button>
        )}
      </div>
    );
  return (
    <div data-testid="online-summary-card" data-kind="offer" className={cn(frame, 'border-online-line bg-white')}>
      <p>{t('v1810.sum.secondFail')}</p>
      {button && (
        <div>
          <OnlineSummaryButton view={online.view} localRunning={localRunning} onAsk={onAsk} />
        </div>
      )}
    </div>
  );
}

/** The summary made here and the one made online, when the meeting has both. */
export function SummarySourceTabs({
  meetingId,
  data,
  beforeSwap,
  onSwapped,
}: {
  meetingId: string;
  data: unknown;
  beforeSwap: () => Promise<boolean>;
  onSwapped: () => void;
}) {
  const t = useT();
  const [other, setOther] = useState<'cloud' | 'device' | null>(null);
  const [swapping, setSwapping] = useState(false);
  useEffect(() => {
    let live = true;
    invoke(Command.api_summary_other_source, { meetingId })
      .then((answer) => live && setOther(answer === 'cloud' || answer === 'device' ? answer : null))
      .catch((error) => console.warn('Could not read the other summary', error));
    return () => {
      live = false;
    };
  }, [meetingId, data]);
  if (!other) return null;
  const selected = other === 'cloud' ? 'device' : 'cloud';
  const swap = async () => {
    setSwapping(true);
    try {
      if (!(await beforeSwap())) return;
      if (await invoke(Command.api_swap_meeting_summary, { meetingId })) onSwapped();
    } catch (error) {
      console.warn('Could not switch to the other summary', error);
    } finally {
      setSwapping(false);
    }
  };
  return (
    <div role="tablist" data-testid="summary-source-tabs" className="flex gap-1 border-b text-sm">
      {(['device', 'cloud'] as const).map((source) => (
        <button
          key={source}
          role="tab"
          type="button"
          data-testid={`summary-source-${source}`}
          aria-selected={selected === source}
          disabled={swapping}
          className={cn('-mb-px border-b-2 px-3 py-1', selected === source ? 'border-navy text-navy' : 'border-transparent text-muted-foreground')}
          onClick={() => selected !== source && void swap()}
        >
          {t(source === 'device' ? 'v19.summaryTabs.device' : 'v19.summaryTabs.cloud')}
        </button>
      ))}
    </div>
  );
}
