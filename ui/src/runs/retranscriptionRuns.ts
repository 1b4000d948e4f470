// The retranscriptions of this window, followed through the back end's events to their end, so
// a meeting page shows the one running for its meeting wherever it was started (the retranscribe
// dialog, the recovery of a recording) and reloads its lines when it is done.
import { useEffect, useSyncExternalStore } from 'react';
import { listen } from '../bridge';
import type { RunProgress } from './speechRun';
import { AppEvent } from '../bridge/names';

export type RunEnd = { kind: 'done'; lines: number } | { kind: 'failed'; error: string };

class RetranscriptionRuns {
  private running = new Map<string, RunProgress | null>();
  private waiting = new Map<string, ((end: RunEnd) => void)[]>();
  private listeners = new Set<() => void>();
  private listening: Promise<void> | null = null;

  /** Starts listening (once); a run started after this resolved cannot end unseen. */
  listen(): Promise<void> {
    this.listening ??= (async () => {
      await listen(AppEvent.retranscription_progress, (p) => {
        if (typeof p?.meeting_id !== 'string') return;
        this.running.set(p.meeting_id, { stage: p.stage, message: p.message, progress_percentage: p.progress_percentage });
        this.changed();
      });
      await listen(AppEvent.retranscription_complete, (p) => {
        if (typeof p?.meeting_id === 'string') this.finish(p.meeting_id, { kind: 'done', lines: Number(p.segments_count) || 0 });
      });
      await listen(AppEvent.retranscription_error, (p) => {
        if (typeof p?.meeting_id === 'string') this.finish(p.meeting_id, { kind: 'failed', error: p.error ?? '' });
      });
    })().catch((error) => {
      this.listening = null;
      throw error;
    });
    return this.listening;
  }

  /** Marks a run of `meetingId` as started (its progress comes with the events) and answers its end. */
  started(meetingId: string): Promise<RunEnd> {
    if (!this.running.has(meetingId)) {
      this.running.set(meetingId, null);
      this.changed();
    }
    return new Promise((resolve) => this.waiting.set(meetingId, [...(this.waiting.get(meetingId) ?? []), resolve]));
  }

  /** The run of `meetingId` that did not start after all. */
  dropped(meetingId: string, error: string): void {
    this.finish(meetingId, { kind: 'failed', error });
  }

  /** The progress of the run of `meetingId`: undefined when none runs, null before its first step. */
  progressOf(meetingId: string): RunProgress | null | undefined {
    return this.running.has(meetingId) ? this.running.get(meetingId) : undefined;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private finish(meetingId: string, end: RunEnd) {
    this.running.delete(meetingId);
    const waiting = this.waiting.get(meetingId) ?? [];
    this.waiting.delete(meetingId);
    for (const resolve of waiting) resolve(end);
    this.changed();
  }

  private changed() {
    for (const listener of this.listeners) listener();
  }
}

export const retranscriptionRuns = new RetranscriptionRuns();

/** The progress of the retranscription running for the meeting (see `progressOf`). */
export function useRetranscriptionProgress(meetingId: string): RunProgress | null | undefined {
  useEffect(() => {
    retranscriptionRuns.listen().catch((error) => console.warn('Could not follow retranscriptions', error));
  }, []);
  return useSyncExternalStore(
    (onChange) => retranscriptionRuns.subscribe(onChange),
    () => retranscriptionRuns.progressOf(meetingId),
  );
}
