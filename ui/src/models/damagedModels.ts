// Speech model files in the models folder that are there but cannot be used: cut off (a copy or a
// download that stopped early) or not a model file at all. The whisper engine tells them apart
// when it looks at the folder; the pages say what is wrong with each and offer to delete it.
import { invoke } from '../bridge';
import { formatSize } from '../i18n/numbers';
import { Command } from '../bridge/names';
import { readSpeechModelLists } from '../config/speechModel';

const MIB = 1_048_576;

export interface DamagedModel {
  /** The model's name in the engine's list ("tiny"), which its deletion takes. */
  name: string;
  /** The file's own name ("ggml-tiny.bin"). */
  file: string;
  fileSize: number;
  expectedMinSize: number;
}

/** The damaged files of the whisper engine's model list (its "Corrupted" entries). */
export function damagedFromList(list: unknown): DamagedModel[] {
  if (!Array.isArray(list)) return [];
  const damaged: DamagedModel[] = [];
  for (const entry of list as { name?: unknown; path?: unknown; status?: unknown }[]) {
    const status = entry?.status;
    if (!status || typeof status !== 'object' || !('Corrupted' in status)) continue;
    const corrupted = (status as { Corrupted?: { file_size?: unknown; expected_min_size?: unknown } }).Corrupted;
    if (typeof entry.name !== 'string') continue;
    const path = typeof entry.path === 'string' ? entry.path : '';
    damaged.push({
      name: entry.name,
      file: path.split(/[\\/]/).pop() || `ggml-${entry.name}.bin`,
      fileSize: Number(corrupted?.file_size) || 0,
      expectedMinSize: Number(corrupted?.expected_min_size) || 0,
    });
  }
  return damaged;
}

/** The damaged whisper model files in the models folder; none when the engine cannot say. */
export async function damagedSpeechModels(): Promise<DamagedModel[]> {
  const { whisper } = await readSpeechModelLists();
  if (!whisper) console.warn('Could not look for damaged speech model files');
  return damagedFromList(whisper);
}

export function deleteDamagedModel(model: DamagedModel): Promise<unknown> {
  return invoke(Command.whisper_delete_corrupted_model, { modelName: model.name });
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** What is wrong with the file: too small for a complete model, or a start no model file has. */
export function damageText(t: Translate, lang: string, model: DamagedModel): string {
  if (model.fileSize < model.expectedMinSize) {
    return t('speechFiles.damagedShort', {
      file: model.file,
      size: formatSize(model.fileSize / MIB, lang),
      min: formatSize(model.expectedMinSize / MIB, lang),
    });
  }
  return t('speechFiles.damagedHeader', { file: model.file });
}
