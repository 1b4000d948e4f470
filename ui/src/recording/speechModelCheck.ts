// Whether a recording can transcribe: record-only, or the configured speech model installed (or on
// its way down).
import { invoke } from '../bridge';
import { ensureWorkingSpeechModel, readSpeechModelLists } from '../config/speechModel';
import { modelDownloadQueue } from '../models/ModelDownloads';
import { Command } from '../bridge/names';

export interface SpeechModelCheck {
  ready: boolean;
  recordOnly: boolean;
  /** Not ready, but its download is under way. */
  downloading: boolean;
}

export async function recordOnlyOn(): Promise<boolean> {
  try {
    const preferences = await invoke(Command.get_recording_preferences);
    return preferences?.record_only === true;
  } catch (error) {
    console.warn('Could not read the recording preferences', error);
    return false;
  }
}

function isDownloadingEntry(entry: unknown): boolean {
  if (!entry || typeof entry !== 'object') return false;
  const status = (entry as { status?: unknown }).status;
  return status === 'Downloading' || (typeof status === 'object' && status !== null && 'Downloading' in status);
}

/**
 * Whether a recording can transcribe: record-only needs nothing, else the configured speech model
 * must be installed. For `language`, a chosen model that cannot transcribe it is first replaced by
 * one on this computer that can (a file placed by hand in the models folder).
 */
export async function checkSpeechModel(language?: string): Promise<SpeechModelCheck> {
  if (await recordOnlyOn()) return { ready: true, recordOnly: true, downloading: false };
  return { ...(await configuredSpeechModelReady(language)), recordOnly: false };
}

/** Whether the configured speech model can transcribe now (see `checkSpeechModel`), whatever record-only says. */
export async function configuredSpeechModelReady(language?: string): Promise<{ ready: boolean; downloading: boolean }> {
  // Read once for the whole check, the automatic choice included.
  const lists = await readSpeechModelLists();
  if (language) await ensureWorkingSpeechModel(language, lists);
  let provider = 'sherpa';
  let model = 'sensevoice-int8';
  try {
    const config = await invoke(Command.api_get_transcript_config);
    if (config?.provider) {
      provider = config.provider;
      model = config.model ?? '';
    }
  } catch (error) {
    console.warn('Could not read the transcription configuration', error);
  }
  let ready = false;
  if (provider === 'sherpa') {
    ready = (lists.sherpa ?? []).some((entry) => entry.id === model && entry.installed === true);
  } else if (provider === 'localWhisper') {
    // The transcription loads the configured model and refuses a missing one, whatever else is there.
    if (model) ready = (lists.whisper ?? []).some((entry) => entry.name === model && entry.status === 'Available');
    else if (lists.whisper) {
      try {
        ready = (await invoke(Command.whisper_has_available_models)) === true;
      } catch (error) {
        console.warn('Could not check the speech model', error);
      }
    }
  }
  if (ready) return { ready: true, downloading: false };
  const active = modelDownloadQueue().snapshot().active;
  let downloading = !!active && active.endsWith(`:${model}`);
  if (!downloading && provider === 'localWhisper') {
    // Without the engine, the list of a plain look at the folder still shows a download under way.
    const whisper = lists.whisper ?? (await invoke(Command.whisper_get_available_models).catch(() => null));
    downloading = Array.isArray(whisper) && whisper.some(isDownloadingEntry);
  }
  return { ready: false, downloading };
}
