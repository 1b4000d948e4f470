// Rescue of recordings whose page or program died before the meeting was saved: which copies
// are offered, and how one becomes a meeting with whatever audio its checkpoints hold.
import { invoke } from '../bridge';
import { applyDefaultSummaryLanguage } from '../config/summaryLanguage';
import { errorText } from '../components/toast';
import { translateActiveMessage } from '../i18n';
import type { LiveTranscript } from './liveTranscript';
import { recoveryStore, type RecoveryMeeting, type RecoveryStore, type RecoveryTranscript } from './recoveryStore';
import { MeetingService } from './services';
import { continuesMeeting } from './useRecordingStop';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

const DAY_MS = 86_400_000;
export const KEEP_DAYS = 7;
export const KEEP_SAVED_HOURS = 24;
/** A copy changed more recently than this may still be written by a running recording. */
export const STILL_WRITTEN_MS = 2_000;
export const RECOVERY_SAMPLE_RATE = 48_000;

export interface AudioRecoveryResult {
  status: 'success' | 'failed' | 'none' | string;
  chunk_count: number;
  estimated_duration_seconds: number;
  audio_file_path?: string | null;
  message?: string;
  part?: {
    partIndex?: number;
    offsetSeconds?: number;
    resumeMeetingId?: string | null;
    origin?: string | null;
    startedAt?: string | null;
  } | null;
}

export interface RecoveryResult {
  success: true;
  audioRecoveryStatus: AudioRecoveryResult;
  meetingId: string;
  /** The transcript lines the copy held. */
  lineCount: number;
  /** The folder the audio was joined in, when there is one. */
  folder: string | null;
  /** The copy was a further part of an earlier meeting. */
  appended: boolean;
}

/** Whether a copy is offered: unsaved, changed within the last 7 days but not in the last 2 s. */
export function isRecoverable(meeting: RecoveryMeeting, now: number): boolean {
  const age = now - meeting.lastUpdated;
  return meeting.savedToSQLite !== true && age < KEEP_DAYS * DAY_MS && age > STILL_WRITTEN_MS;
}

/** The recording lock an earlier run left, as `recording_lock_check` answers it. */
interface LeftLock {
  startedAt?: string;
  lastAlive?: string;
  stoppedAt?: string | null;
  folder?: string | null;
}

/** A meeting folder's name without the date and time the program added to the title. */
export function titleOfFolder(folder: string): string {
  const name = folder.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? '';
  return name.replace(/_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}(-\d+)?$/, '') || name;
}

/**
 * A recording an earlier run left behind (its lock is still there: no page saved its meeting and
 * removed the lock) whose folder holds audio, but of which this page keeps no copy: it was
 * started from the tray, the recording bar, another window or the bridge. Whether it was cut off
 * or stopped in order (no page was open at its stop, or the program ended before one saved it),
 * it gets a copy here, so it is offered like the others.
 */
async function copyOfLockedRecording(store: RecoveryStore, lock: LeftLock | null, at: number): Promise<void> {
  const folder = lock?.folder;
  if (!folder) return;
  const started = Date.parse(lock.startedAt ?? '');
  const meetingId = `meeting-${Number.isFinite(started) ? started : at}`;
  if (await store.getMeetingMetadata(meetingId)) return;
  if ((await store.getAllMeetings()).some((meeting) => meeting.folderPath === folder)) return;
  const hasAudio = await invoke<boolean>(Command.has_audio_checkpoints, { meetingFolder: folder }).catch(logFailure(Command.has_audio_checkpoints, false));
  if (hasAudio !== true) return;
  const alive = Date.parse(lock.lastAlive ?? '');
  await store.saveMeetingMetadata({
    meetingId,
    title: titleOfFolder(folder),
    startTime: Number.isFinite(started) ? started : at,
    lastUpdated: Number.isFinite(alive) ? Math.min(alive, at - STILL_WRITTEN_MS - 1) : at - STILL_WRITTEN_MS - 1,
    transcriptCount: 0,
    savedToSQLite: false,
    folderPath: folder,
  });
}

/**
 * The start-up check: old copies are removed, a recording that the back end's lock shows was
 * cut off gets a copy when this page has none, then the recoverable ones are listed, newest
 * first, each keeping its folder only when audio lies there. With nothing to offer, a recording
 * lock left by an earlier run is removed, unless an unsaved copy was changed too recently to be
 * offered (a page opened right after a crash): then `onPending` is told in how many milliseconds
 * that copy can be offered, and the lock stays.
 */
export async function checkForRecoverableMeetings(
  store: RecoveryStore = recoveryStore,
  now: () => number = Date.now,
  onPending?: (readyInMs: number) => void,
): Promise<RecoveryMeeting[]> {
  try {
    await store.deleteOldMeetings(KEEP_DAYS);
    await store.deleteSavedMeetings(KEEP_SAVED_HOURS);
    const at = now();
    const lock = await invoke<LeftLock | null>(Command.recording_lock_check).catch(logFailure(Command.recording_lock_check, null));
    await copyOfLockedRecording(store, lock, at);
    const offered: RecoveryMeeting[] = [];
    let pendingIn: number | null = null;
    for (const meeting of await store.getAllMeetings()) {
      if (!isRecoverable(meeting, at)) {
        const age = at - meeting.lastUpdated;
        if (meeting.savedToSQLite !== true && age >= 0 && age <= STILL_WRITTEN_MS) {
          pendingIn = Math.min(pendingIn ?? Infinity, STILL_WRITTEN_MS - age + 1);
        }
        continue;
      }
      const entry = { ...meeting };
      if (entry.folderPath) {
        const hasAudio = await invoke<boolean>(Command.has_audio_checkpoints, { meetingFolder: entry.folderPath }).catch(logFailure(Command.has_audio_checkpoints, false));
        if (hasAudio !== true) delete entry.folderPath;
      }
      offered.push(entry);
    }
    if (offered.length === 0 && pendingIn !== null) {
      onPending?.(pendingIn);
    } else if (offered.length === 0 && lock) {
      await invoke(Command.recording_lock_clear).catch(logFailure(Command.recording_lock_clear));
    }
    return offered;
  } catch (error) {
    console.warn('Recovery check failed:', error);
    return [];
  }
}

/** The transcript lines of a recovered copy, in the form the save commands take. */
export function recoveredTranscripts(lines: readonly RecoveryTranscript[], now: number): LiveTranscript[] {
  return lines.map((line, index) => ({
    id: line.id !== undefined && line.id !== null ? String(line.id) : `${now}-${index}`,
    text: typeof line.text === 'string' ? line.text : '',
    timestamp: typeof line.timestamp === 'string' ? line.timestamp : '',
    sequence_id: typeof line.sequence_id === 'number' ? line.sequence_id : index,
    chunk_start_time: line.chunk_start_time,
    is_partial: line.is_partial ?? false,
    confidence: line.confidence,
    audio_start_time: line.audio_start_time,
    audio_end_time: line.audio_end_time,
    duration: line.duration,
    speaker_key: line.speaker_key,
    original_text: line.original_text,
  }));
}

export interface RecoverOptions {
  store?: RecoveryStore;
  /** Called when the pinned summary language could not be given to the new meeting. */
  onSummaryLanguageFailed?: (error: unknown) => void;
}

/** Saves one recovered copy as a meeting (or as a further part of the meeting it continued). */
export async function recoverMeeting(meetingId: string, options: RecoverOptions = {}): Promise<RecoveryResult> {
  const store = options.store ?? recoveryStore;
  const meeting = await store.getMeetingMetadata(meetingId);
  if (!meeting) throw new Error('Meeting metadata not found');
  const lines = await store.getTranscripts(meetingId);
  let folder: string | null = meeting.folderPath || null;
  if (lines.length === 0 && !folder) throw new Error('No transcripts found for this meeting');
  if (!folder) {
    const asked = await invoke<string | null>(Command.get_meeting_folder_path).catch(logFailure(Command.get_meeting_folder_path, null));
    folder = typeof asked === 'string' && asked ? asked : null;
  }

  let audio: AudioRecoveryResult;
  if (folder) {
    try {
      audio = await invoke<AudioRecoveryResult>(Command.recover_audio_from_checkpoints, { meetingFolder: folder, sampleRate: RECOVERY_SAMPLE_RATE });
    } catch (error) {
      audio = { status: 'failed', chunk_count: 0, estimated_duration_seconds: 0, message: errorText(error) || translateActiveMessage('up.UpdateDialog.x8') };
    }
  } else {
    audio = { status: 'none', chunk_count: 0, estimated_duration_seconds: 0, message: 'No folder path available' };
  }

  const transcripts = recoveredTranscripts(lines, Date.now());
  const part = audio?.part ?? null;
  let answer: { meeting_id?: unknown } | null;
  const appended = continuesMeeting(part as never);
  if (appended && part) {
    answer = await invoke<{ meeting_id?: unknown } | null>(Command.api_append_recording_part, {
      meetingId: part.resumeMeetingId,
      transcripts,
      folderPath: folder,
      partIndex: part.partIndex,
      offsetSeconds: part.offsetSeconds ?? 0,
      origin: part.origin ?? 'resume',
      startedAt: part.startedAt ?? null,
    });
  } else {
    answer = await MeetingService.saveMeeting(meeting.title, transcripts, folder, {});
  }
  const savedId = answer?.meeting_id;
  if (typeof savedId !== 'string' || !savedId) throw new Error('No meeting ID received from save operation');

  if (!appended) {
    try {
      await applyDefaultSummaryLanguage(savedId);
    } catch (error) {
      console.warn('Could not apply the default summary language:', error);
      options.onSummaryLanguageFailed?.(error);
    }
  }
  await store.markMeetingSaved(meetingId);
  // After a crash the checkpoints are the only copy of the audio: they go only once it is joined.
  if (folder && audio.status === 'success') await invoke(Command.cleanup_checkpoints, { meetingFolder: folder }).catch((error) => console.warn('Checkpoint cleanup failed:', error));
  await invoke(Command.recording_lock_clear).catch(logFailure(Command.recording_lock_clear));
  return { success: true, audioRecoveryStatus: audio, meetingId: savedId, lineCount: transcripts.length, folder, appended };
}
