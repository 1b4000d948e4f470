// How long a run of the built-in model on the processor is expected to take, shown while it runs.
// Every end of the run drops the estimate; a summary made teaches the estimator this processor's pace.
import { useCallback, useEffect, useState } from 'react';
import { sharedGpuState } from '../bridge/shared';
import type { ModelConfig } from '../config/ConfigContext';
import { estimateSummaryMinutes, estimateTokens, recordSummaryRun, runningLocalSummaries } from '../config/autoSummary';
import { logFailure } from '../lib/failure';
import { isRunning, visibleSummary, type SummaryRecord, type SummaryStatus } from './logic';

export interface SummaryEstimate {
  /** Minutes the built-in model is expected to take on the processor, while such a run goes on. */
  estimateMinutes: number | null;
  /** A run of `text` starts; `current` says whether it is still the page's run once the card is known. */
  begin: (meetingId: string, modelConfig: ModelConfig, text: string, current: () => boolean) => Promise<void>;
  /** The run ended with `record`. */
  end: (meetingId: string, record: SummaryRecord) => void;
}

export function useSummaryEstimate(meetingId: string | null, status: SummaryStatus): SummaryEstimate {
  const [estimateMinutes, setEstimateMinutes] = useState<number | null>(null);

  const begin = useCallback(async (id: string, modelConfig: ModelConfig, text: string, current: () => boolean) => {
    // The built-in model on the processor alone is slow: the page says how long it may take.
    if (modelConfig.provider !== 'builtin-ai') return;
    // Unknown graphics-card state counts as none: the estimate is shown.
    const gpu = await sharedGpuState().catch(logFailure('Reading the graphics card for the time estimate', null));
    if (!current() || gpu?.usable === true) return;
    const tokens = estimateTokens(text);
    runningLocalSummaries.set(id, { model: modelConfig.model, tokens, startedAt: Date.now() });
    setEstimateMinutes(estimateSummaryMinutes(tokens, modelConfig.model));
  }, []);

  const end = useCallback((id: string, record: SummaryRecord) => {
    const measured = runningLocalSummaries.get(id);
    runningLocalSummaries.delete(id);
    setEstimateMinutes(null);
    if (measured && record.status === 'completed' && visibleSummary(record.data))
      recordSummaryRun(measured.model, measured.tokens, (Date.now() - measured.startedAt) / 1000);
  }, []);

  // A run that ends in any other way (stopped, failed to start, another meeting) drops it too.
  useEffect(() => {
    if (isRunning(status)) return;
    setEstimateMinutes(null);
    if (meetingId) runningLocalSummaries.delete(meetingId);
  }, [status, meetingId]);

  return { estimateMinutes, begin, end };
}
