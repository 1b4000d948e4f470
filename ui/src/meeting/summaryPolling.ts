// Following one summary run by reading the stored summary every 5 s until the record of that run
// ends (or, after an hour, the following gives up). The caller decides what an end means.
import { invoke, isOldKey, isUnreachable } from '../bridge';
import { Command } from '../bridge/names';
import { translateActiveMessage as tr } from '../i18n';
import { errorText } from '../components/toast';
import type { SummaryRecord } from './logic';

export const POLL_INTERVAL_MS = 5000;
export const POLL_LIMIT = 720;

export interface RunEnds {
  /** The run's record ended (completed, failed or cancelled), or the following gave up with a failure record. */
  ended: (record: SummaryRecord) => Promise<void> | void;
  /** The stored summary went back to idle: the run is gone without an outcome of its own. */
  idle: (record: SummaryRecord) => void;
  /** The run's record while it goes on: the stage it reached. */
  going?: (record: SummaryRecord) => void;
  /** The program was started again (it refuses this tab's old key): the run ended with the one before. */
  restarted?: () => void;
}

/** Starts following run `run` of the meeting; answers the function that stops it. */
export function followSummaryRun(meetingId: string, run: string, ends: RunEnds): () => void {
  let ticks = 0;
  let misses = 0;
  let inFlight = false;
  let ended = false;
  const end = () => {
    ended = true;
    clearInterval(timer);
  };
  const tick = async () => {
    if (inFlight || ended) return;
    ticks += 1;
    if (ticks >= POLL_LIMIT) {
      end();
      void ends.ended({ status: 'error', error: tr('sidebar.x1') });
      return;
    }
    inFlight = true;
    try {
      const record = await invoke(Command.api_get_summary, { meetingId });
      misses = 0;
      if (ended || !record || (record.start ?? null) !== run) return;
      const state = record.status ?? '';
      if (['completed', 'error', 'failed', 'cancelled'].includes(state) || (state === 'idle' && ticks >= 2)) {
        end();
        if (state === 'idle') ends.idle(record);
        else await ends.ended(record);
      } else ends.going?.(record);
    } catch (failure) {
      // A status that could not be read says nothing of the run. While the program does not
      // answer, the tab says so and the page goes on following. A program that refuses the tab's
      // key was started again: the run ended with the program before it. A read refused three
      // times in a row ends the run's following with why.
      if (isUnreachable(failure)) return;
      if (isOldKey(failure) && ends.restarted) {
        end();
        ends.restarted();
        return;
      }
      if (isOldKey(failure)) return;
      misses += 1;
      if (misses < 3) return;
      end();
      void ends.ended({ status: 'error', error: errorText(failure) || tr('up.UpdateDialog.x8') });
    } finally {
      inFlight = false;
    }
  };
  const timer = setInterval(() => void tick(), POLL_INTERVAL_MS);
  return end;
}
