// Speech model files in the models folder that are there but cannot be used: cut off (a copy or a
// download that stopped early, told by its size or by its tensors), not a model file at all, or
// with a header no model has. The whisper engine tells them apart when it looks at the folder; the
// pages say what is wrong with each and offer to delete it. A file still being copied in is listed
// as such, without a delete: it is judged once the copy has ended.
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
  /** What its header and tensors tell ("cut", "not_a_model", "bad_header", "other_model": whole, but another, smaller model); none when its size alone tells. */
  problem?: string;
  /** The model's size in the catalogue, MB: about what the whole file holds. */
  sizeMb?: number;
  /** Still being copied in: not judged yet, and not to be deleted. */
  copying?: boolean;
}

/** The damaged files of the whisper engine's model list (its "Corrupted" entries), and those being copied in. */
export function damagedFromList(list: unknown): DamagedModel[] {
  if (!Array.isArray(list)) return [];
  const damaged: DamagedModel[] = [];
  for (const entry of list as { name?: unknown; path?: unknown; status?: unknown; size_mb?: unknown }[]) {
    const status = entry?.status;
    if (!status || typeof status !== 'object' || typeof entry.name !== 'string') continue;
    const copying = 'Copying' in status;
    if (!copying && !('Corrupted' in status)) continue;
    const found = (copying ? (status as { Copying?: object }).Copying : (status as { Corrupted?: object }).Corrupted) as
      | { file_size?: unknown; expected_min_size?: unknown; problem?: unknown }
      | undefined;
    const path = typeof entry.path === 'string' ? entry.path : '';
    damaged.push({
      name: entry.name,
      file: path.split(/[\\/]/).pop() || `ggml-${entry.name}.bin`,
      fileSize: Number(found?.file_size) || 0,
      expectedMinSize: Number(found?.expected_min_size) || 0,
      ...(typeof found?.problem === 'string' ? { problem: found.problem } : {}),
      ...(typeof entry.size_mb === 'number' ? { sizeMb: entry.size_mb } : {}),
      ...(copying ? { copying: true } : {}),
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

/**
 * What is wrong with the file: too small for a complete model, cut short of the tensors its own
 * header names, a start no model file has, a header no model has, or another, smaller model whole
 * under this one's name (no copy stopped early there); or that it is still arriving.
 */
export function damageText(t: Translate, lang: string, model: DamagedModel): string {
  if (model.copying) return t('speechFiles.copying', { file: model.file, size: formatSize(model.fileSize / MIB, lang) });
  if (model.problem === 'cut')
    return t('speechFiles.damagedCut', { file: model.file, size: formatSize(model.fileSize / MIB, lang), expected: formatSize(model.sizeMb ?? 0, lang) });
  if (model.problem === 'bad_header') return t('speechFiles.damagedBadHeader', { file: model.file });
  if (model.problem === 'other_model') {
    return t('speechFiles.damagedOtherModel', {
      file: model.file,
      model: model.name,
      size: formatSize(model.fileSize / MIB, lang),
      min: formatSize(model.expectedMinSize / MIB, lang),
    });
  }
  if (model.fileSize < model.expectedMinSize) {
    return t('speechFiles.damagedShort', {
      file: model.file,
      size: formatSize(model.fileSize / MIB, lang),
      min: formatSize(model.expectedMinSize / MIB, lang),
    });
  }
  return t('speechFiles.damagedHeader', { file: model.file });
}
