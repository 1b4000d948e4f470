// The names the pages give the built-in language models: one name for each size, shared by the
// catalogue's families (Gemma, Qwen) of that size, and the translation model's. A model found in
// another program's folder (an "ext:" id) or added by a catalogue file is named as the back end
// lists it (Ollama's manifest name and tag, the file's own name, the catalogue's display name);
// never by its id. A list that offers two models of one size tells them apart by family and size,
// two found models of one name by their files' names.
import { useEffect, useSyncExternalStore } from 'react';
import { invoke } from '../bridge';
import { Command } from '../bridge/names';
import { logFailure } from '../lib/failure';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { WindowEvent } from '../lib/windowEvents';

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The built-in model that live translation downloads and runs. */
export const TRANSLATION_MODEL_ID = 'hymt2:1.8b';

// The back end names them alike (`builtin_model_name` in app/summary/summary_engine/client.cpp).
export const NAME_KEYS: Record<string, string> = {
  'gemma3:1b': 'modelName.calf',
  'gemma4:e2b': 'modelName.calf',
  'qwen3.5:2b': 'modelName.calf',
  'gemma3:4b': 'modelName.young',
  'gemma4:e4b': 'modelName.young',
  'qwen3.5:4b': 'modelName.young',
  'gemma4:12b': 'modelName.grown',
  'qwen3.5:9b': 'modelName.grown',
  'qwen3.5:9b-q8': 'modelName.grown',
  'qwen3.5:27b': 'modelName.king',
  'qwen3.8:27b': 'modelName.king',
  'gemma4:26b-a4b': 'modelName.king',
  [TRANSLATION_MODEL_ID]: 'v187.models.translation',
};

// The names of the found models, from the model list the pages last read, and the names of their
// files (without the extension) for the models found in other programs' folders.
let foundNames: Readonly<Record<string, string>> = {};
let foundFiles: Readonly<Record<string, string>> = {};
const listeners = new Set<() => void>();

function fileStem(file: unknown): string | null {
  if (typeof file !== 'string') return null;
  const name = file.split(/[\\/]/).pop() ?? '';
  const stem = name.replace(/\.[^.]*$/, '');
  return stem.trim() ? stem : null;
}

const sameRecord = (a: Readonly<Record<string, string>>, b: Readonly<Record<string, string>>) =>
  Object.keys(a).length === Object.keys(b).length && Object.keys(a).every((id) => a[id] === b[id]);

/** Keeps the names of the models in a `builtin_ai_list_models` answer. */
export function rememberModelNames(
  list: readonly { name?: unknown; display_name?: unknown; gguf_file?: unknown; path?: unknown }[],
): void {
  const next: Record<string, string> = { ...foundNames };
  const files: Record<string, string> = { ...foundFiles };
  for (const model of list) {
    if (typeof model.name !== 'string') continue;
    if (!NAME_KEYS[model.name] && typeof model.display_name === 'string' && model.display_name.trim())
      next[model.name] = model.display_name.trim();
    const stem = model.name.startsWith('ext:') ? (fileStem(model.gguf_file) ?? fileStem(model.path)) : null;
    if (stem) files[model.name] = stem;
  }
  if (sameRecord(next, foundNames) && sameRecord(files, foundFiles)) return;
  foundNames = next;
  foundFiles = files;
  listeners.forEach((listener) => listener());
}

/** The name of the built-in model `id` in the interface language. */
export function builtinModelName(t: Translate, id: string): string {
  const key = NAME_KEYS[id];
  if (key) return t(key);
  if (id.startsWith('ext:')) return foundNames[id] ?? t('modelName.found');
  return foundNames[id] ?? id;
}

/**
 * The name of the built-in model `id` where it stands on its own (the state of the chosen model,
 * the model offered in its place): a found model another found file shares its name with (two
 * quantizations of one model) is followed by its file's name, as a list offers it. The
 * catalogue's models of one size keep their one name.
 */
export function builtinModelNameApart(t: Translate, id: string): string {
  if (!id.startsWith('ext:')) return builtinModelName(t, id);
  const found = Object.keys(foundNames).filter((other) => other.startsWith('ext:') && other !== id);
  return builtinModelChoiceNames(t, [id, ...found])[id];
}

/**
 * What tells a model apart from another of its name: for a catalogue id the family and size it is
 * made of ("Qwen3.5 9B-Q8" for "qwen3.5:9b-q8"); for a found model its file's name
 * ("SmolLM2-135M-Instruct-Q4_K_M"), whose quantization tells two copies of one model apart.
 */
function familyAndSize(id: string): string | null {
  if (id.startsWith('ext:')) return foundFiles[id] ?? null;
  const at = id.indexOf(':');
  if (at <= 0 || at === id.length - 1) return null;
  return `${id[0].toUpperCase()}${id.slice(1, at)} ${id.slice(at + 1).toUpperCase()}`;
}

/**
 * The names of the built-in models `ids` as one list offers them: a name that two of them share
 * (the catalogue names its families' models of one size alike) is followed by each one's family
 * and size, so every choice can be told from the others.
 */
export function builtinModelChoiceNames(t: Translate, ids: readonly string[]): Record<string, string> {
  const names = Object.fromEntries(ids.map((id) => [id, builtinModelName(t, id)]));
  const shared = (id: string) => ids.some((other) => other !== id && names[other] === names[id]);
  const told: Record<string, string> = {};
  for (const id of ids) {
    const detail = shared(id) ? familyAndSize(id) : null;
    // A found model named by its file says that name once.
    told[id] = detail && detail !== names[id] ? `${names[id]} · ${detail}` : names[id];
  }
  return told;
}

/**
 * Names the built-in models, reading the model list when a found model's name is not known yet
 * (and again when the model files change).
 */
export function useBuiltinModelName(t: Translate, id: string | null | undefined): string {
  const names = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => foundNames,
  );
  const unknown = !!id && !NAME_KEYS[id] && !(id in names);
  const read = () =>
    void invoke(Command.builtin_ai_list_models)
      .then((list) => rememberModelNames(Array.isArray(list) ? list : []))
      .catch(logFailure(Command.builtin_ai_list_models));
  useEffect(() => {
    if (unknown) read();
  }, [unknown]);
  useWindowEvent(WindowEvent.modelsChanged, () => {
    if (id && !NAME_KEYS[id]) read();
  });
  return id ? builtinModelName(t, id) : '';
}
