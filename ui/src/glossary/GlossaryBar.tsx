// The meeting page's glossary: the pass state of the meeting's project glossary (how many fixes
// are in force, a pass that runs, failed or is out of date), its re-apply and undo-all, and the
// corrections by line that the transcript underlines, each taken back with a click.
import { BookOpen, Loader2, RotateCcw, TriangleAlert } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { QuestionDialog } from '../components/ui/question';
import { useT } from '../i18n';
import { failureText } from '../i18n/failure';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { correctionsByLine, glossaryBarView, type GlossaryCorrection, type GlossaryMeetingStatus } from './terms';
import { AppEvent, Command } from '../bridge/names';

export interface MeetingGlossary {
  status: GlossaryMeetingStatus | null;
  byLine: Map<string, GlossaryCorrection[]>;
  /** A pass asked for from this page is still running. */
  working: boolean;
  /** The last pass followed a change of project: the summary may be made again with the glossary. */
  offerRegenerate: boolean;
  dismissRegenerate: () => void;
  reapply: () => Promise<void>;
  revert: (correction: GlossaryCorrection) => Promise<void>;
  revertAll: () => Promise<void>;
}

/**
 * The glossary state of a meeting: read when it opens and whenever a pass or an edit changed its
 * lines; `onLinesChanged` reads the lines again after a correction was taken back.
 */
export function useMeetingGlossary(meetingId: string, onLinesChanged: () => void): MeetingGlossary {
  const t = useT();
  const [status, setStatus] = useState<GlossaryMeetingStatus | null>(null);
  const [working, setWorking] = useState(false);
  const [offerRegenerate, setOfferRegenerate] = useState(false);
  const load = useCallback(() => {
    invoke(Command.glossary_meeting_status, { meetingId })
      .then((answer) => setStatus(answer ?? null))
      .catch((error) => console.warn('Could not read the glossary state', error));
  }, [meetingId]);
  useEffect(load, [load]);
  useBridgeEvent(AppEvent.glossary_applied, (payload) => {
    if (payload?.meetingId !== meetingId) return;
    setWorking(false);
    if (payload.afterAssign) setOfferRegenerate(true);
    // The lines themselves are read again on the "transcript-changed" that follows.
    load();
  });
  useBridgeEvent(AppEvent.transcript_changed, (payload) => payload?.meetingId === meetingId && load());
  // A retranscription replaced the lines and the corrections they held.
  useBridgeEvent(AppEvent.retranscription_complete, (payload) => payload?.meeting_id === meetingId && load());

  const reapply = async () => {
    setWorking(true);
    try {
      await invoke(Command.glossary_reapply, { meetingId });
    } catch (error) {
      setWorking(false);
      toast.error(errorText(error));
    }
  };

  const revert = useCallback(
    async (correction: GlossaryCorrection) => {
      try {
        await invoke(Command.glossary_revert_correction, { correctionId: correction.id });
        load();
        onLinesChanged();
        toast.success(t('glossaryUi.x13', { w: correction.original }), {
          action: {
            label: t('glossaryUi.x14'),
            onClick: () => {
              invoke(Command.glossary_revert_correction, { correctionId: correction.id, neverAgain: true })
                .then(() => toast.success(t('glossaryUi.x15', { a: correction.original, b: correction.corrected })))
                .catch((error: unknown) => toast.error(t('glossaryUi.x16', { e: errorText(error) })));
            },
          },
        });
      } catch (error) {
        toast.error(t('glossaryUi.x16', { e: errorText(error) }));
      }
    },
    [load, onLinesChanged, t],
  );

  const revertAll = async () => {
    try {
      const count = await invoke(Command.glossary_revert_all, { meetingId });
      load();
      onLinesChanged();
      toast.success(t('glossaryUi.x18', { n: Number(count) || 0 }));
    } catch (error) {
      toast.error(t('glossaryUi.x16', { e: errorText(error) }));
    }
  };

  return {
    status,
    byLine: correctionsByLine(status?.corrections),
    working,
    offerRegenerate,
    dismissRegenerate: () => setOfferRegenerate(false),
    reapply,
    revert,
    revertAll,
  };
}

const barButton = 'shrink-0 rounded border border-current/30 px-1.5 py-0.5 hover:bg-white/60';

/**
 * The bar over the transcript; nothing when the meeting's project has no glossary. The summary is
 * offered again only where `onRegenerate` is given (the meeting has one).
 */
export function GlossaryBar({ glossary, onRegenerate }: { glossary: MeetingGlossary; onRegenerate?: () => void }) {
  const t = useT();
  const [asking, setAsking] = useState(false);
  const view = glossaryBarView(glossary.status, glossary.working);
  if (!view || !glossary.status) return null;
  return (
    <div
      data-testid="glossary-bar"
      data-running={view.running ? 'true' : 'false'}
      className="flex flex-wrap items-center gap-x-2 gap-y-1 rounded-md bg-emerald-50 px-2 py-1 text-xs text-emerald-900"
    >
      <BookOpen className="h-3.5 w-3.5 shrink-0" />
      <span data-testid="glossary-bar-text">
        {t('glossaryBar.label', { name: glossary.status.projectName ?? '' })}
        {view.line && ' · '}
        {view.line && (view.line.key === 'glossaryBar.fixes' ? t(view.line.key, { count: view.line.count }) : t(view.line.key))}
      </span>
      {view.running && (
        <span data-testid="glossary-bar-running" className="flex items-center gap-1">
          <Loader2 className="h-3 w-3 animate-spin" />
          {t('glossaryBar.running')}
        </span>
      )}
      {view.failed !== null && (
        <span data-testid="glossary-bar-failed" className="flex items-center gap-1 text-brand-text">
          <TriangleAlert className="h-3 w-3" />
          {t('glossaryBar.failed')}
        </span>
      )}
      {/* Why, with the next step (a model to download, a provider's refusal): in view, not only on hover. */}
      {view.failed !== null && failureText(view.failed, t) !== '' && (
        <span data-testid="glossary-bar-failed-reason" className="basis-full text-brand-text">
          {failureText(view.failed, t)}
        </span>
      )}
      {view.stale && (
        <span data-testid="glossary-bar-stale" className="text-amber-700">
          {t('glossaryBar.stale')}
        </span>
      )}
      <span className="flex-1" />
      {glossary.offerRegenerate && onRegenerate && (
        <button
          type="button"
          data-testid="glossary-bar-regenerate"
          className={barButton}
          onClick={() => {
            glossary.dismissRegenerate();
            onRegenerate();
          }}
        >
          {t('glossaryBar.regenerate')}
        </button>
      )}
      {view.action && (
        <button type="button" data-testid="glossary-bar-apply" className={barButton} onClick={() => void glossary.reapply()}>
          {t(view.action)}
        </button>
      )}
      {view.undoAll && (
        <button type="button" data-testid="glossary-bar-undo-all" className={`${barButton} flex items-center gap-1`} onClick={() => setAsking(true)}>
          <RotateCcw className="h-3 w-3" />
          {t('glossaryBar.undoAll')}
        </button>
      )}
      <QuestionDialog
        testId="glossary-undo-all-question"
        question={asking ? { title: t('glossaryUi.x17'), yes: t('glossaryBar.undoAll'), no: t('glossaryUi.s5'), danger: true } : null}
        onAnswer={(yes) => {
          setAsking(false);
          if (yes) void glossary.revertAll();
        }}
      />
    </div>
  );
}
