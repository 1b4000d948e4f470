// What a summary run is given: the meeting's transcript rows, the glossary's corrections, the
// summary language and the text itself; and what an online summary is given besides its transcript.
// Each read that fails falls back to the next source, so only a meeting without lines stops a run.
import { invoke } from '../bridge';
import { Command } from '../bridge/names';
import { readMeetingSummaryLanguage, readDetectedSummaryLanguage, detectAndKeepSummaryLanguage } from '../config/summaryLanguage';
import { translateActiveMessage as tr } from '../i18n';
import { logFailure } from '../lib/failure';
import { toast } from '../components/toast';
import { transcriptText, type TranscriptRow } from './logic';

/** Every transcript row of the meeting: the count first, then all of them in one page. */
export async function readAllRows(meetingId: string): Promise<TranscriptRow[]> {
  const first = await invoke(Command.api_get_meeting_transcripts, { meetingId, limit: 1, offset: 0 });
  const total = Number(first?.total_count ?? 0);
  if (!total) return [];
  const all = await invoke(Command.api_get_meeting_transcripts, { meetingId, limit: total, offset: 0 });
  return all?.transcripts ?? [];
}

/**
 * Waits while speaker analysis of the meeting runs: a first look after 1.5 s, then every 3 s, for
 * at most 20 minutes; a failed look counts as not running.
 */
export async function waitWhileSpeakersAnalysed(meetingId: string | null, sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))): Promise<void> {
  if (!meetingId) return;
  const until = Date.now() + 20 * 60_000;
  await sleep(1500);
  while (Date.now() < until) {
    const busy = await invoke(Command.llm_swap_diarization_busy, { meetingId }).catch(logFailure(Command.llm_swap_diarization_busy, false));
    if (busy !== true) return;
    await sleep(3000);
  }
}

/** The project's glossary corrects the transcript first; a first pass over it says so while it runs. */
export async function applyGlossary(meetingId: string): Promise<void> {
  let passNote: string | number | null = null;
  try {
    const glossary = await invoke(Command.glossary_meeting_status, { meetingId });
    // The pass runs again over a list changed since the last one: that too may take the model a while.
    if (glossary?.projectId && (glossary.termCount ?? 0) > 0 && (!glossary.state || glossary.stale)) passNote = toast.loading(tr('summaryGen.x1'));
    await invoke(Command.glossary_prepare_meeting, { meetingId });
  } catch (error) {
    // the glossary pass never stops a summary
    console.warn('The glossary pass failed', error);
  } finally {
    if (passNote !== null) toast.dismiss(passNote);
  }
}

/** The language the summary is written in: the meeting's chosen one, else the detected one, else detected now. */
export async function summaryLanguage(meetingId: string, rows: readonly TranscriptRow[]): Promise<string | null> {
  try {
    const stored = await readMeetingSummaryLanguage(meetingId);
    if (stored.language) return stored.language;
  } catch {
    toast.warning(tr('x151.could_not_load_saved_summary_language'), { description: tr('x151.using_auto_for_this_generation') });
  }
  try {
    const detected = await readDetectedSummaryLanguage(meetingId);
    if (detected) return detected;
  } catch (error) {
    // detection below
    console.warn('Reading the detected summary language failed', error);
  }
  try {
    return (await detectAndKeepSummaryLanguage(meetingId, rows.map((row) => row.text))).language;
  } catch (error) {
    // The summary is made without a language then, as the model chooses.
    return logFailure('Detecting the summary language', null)(error);
  }
}

/** The text a run summarises: the live assistant's input when it has one, else the rows with its notes. */
export async function summaryText(meetingId: string, rows: readonly TranscriptRow[], nameOf: (key: string) => string, fromScratch: boolean): Promise<string> {
  let appendix = '';
  try {
    const input = await invoke(Command.copilot_summary_input, { meetingId, fromScratch });
    if (input?.text && input.text.trim()) return input.text;
    appendix = input?.notesAppendix ?? '';
  } catch (error) {
    // built from the rows alone
    console.warn('copilot_summary_input failed', error);
  }
  return transcriptText(rows, nameOf, appendix);
}

/** What an online summary of the meeting is given besides its transcript. */
export interface OnlinePreparation {
  speakerNames: Record<string, string>;
  summaryLanguage: string | null;
}

/** The speaker names over all lines and the meeting's stored summary language. */
export async function onlinePreparation(meetingId: string | null, nameOf: (key: string) => string): Promise<OnlinePreparation> {
  if (!meetingId) return { speakerNames: {}, summaryLanguage: null };
  const speakerNames: Record<string, string> = {};
  for (const row of await readAllRows(meetingId)) {
    const key = row.speaker_key;
    if (key && !(key in speakerNames)) speakerNames[key] = nameOf(key);
  }
  const stored = await readMeetingSummaryLanguage(meetingId).catch(logFailure('readMeetingSummaryLanguage', { language: null }));
  return { speakerNames, summaryLanguage: stored.language ?? null };
}
