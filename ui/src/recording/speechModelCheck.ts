// Whether a recording can transcribe: record-only, or the configured speech model installed (or on
// its way down).
import { invoke } from '../bridge';
import { ensureWorkingSpeechModel } from '../config/speechModel';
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
  if (language) await ensureWorkingSpeechModel(language);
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
  try {
    if (provider === 'sherpa') {
      const status = await invoke(Command.asr_catalog_status);
      ready = (status?.models ?? []).some((entry) => entry.id === model && entry.installed === true);
    } else if (provider === 'localWhisper') {
      await invoke(Command.whisper_init);
      // The transcription loads the configured model and refuses a missing one, whatever else is there.
      if (model) {
        const models = await invoke(Command.whisper_get_available_models);
        ready = Array.isArray(models) && models.some((entry) => entry.name === model && entry.status === 'Available');
      } else {
        ready = (await invoke(Command.whisper_has_available_models)) === true;
      }
    }
  } catch (error) {
    console.warn('Could not check the speech model', error);
    ready = false;
  }
  if (ready) return { ready: true, downloading: false };
  const active = modelDownloadQueue().snapshot().active;
  let downloading = !!active && active.endsWith(`:${model}`);
  if (!downloading && provider === 'localWhisper') {
    try {
      const models = await invoke(Command.whisper_get_available_models);
      downloading = Array.isArray(models) && models.some(isDownloadingEntry);
    } catch {
      downloading = false;
    }
  }
  return { ready: false, downloading };
}
