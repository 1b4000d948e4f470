// The names the pages give the built-in language models: one name for each size, shared by the
// catalogue's families (Gemma, Qwen) of that size, and the translation model's. A model found in
// another program's folder (an "ext:" id) or added by a catalogue file is named as the back end
// lists it (Ollama's manifest name and tag, the file's own name, the catalogue's display name);
// never by its id. A list that offers two models of one size tells them apart by family and size.
import { useEffect, useSyncExternalStore } from 'react';
import { invoke } from '../bridge';
import { Command } from '../bridge/names';
import { logFailure } from '../lib/failure';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { WindowEvent } from '../lib/windowEvents';

type Translate = (key: string, values?: Record<string, unknown>) => string;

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
  'hymt2:1.8b': 'v187.models.translation',
};

// The names of the found models, from the model list the pages last read.
let foundNames: Readonly<Record<string, string>> = {};
const listeners = new Set<() => void>();

/** Keeps the names of the models in a `builtin_ai_list_models` answer. */
export function rememberModelNames(list: readonly { name?: unknown; display_name?: unknown }[]): void {
  const next: Record<string, string> = { ...foundNames };
  for (const model of list)
    if (typeof model.name === 'string' && !NAME_KEYS[model.name] && typeof model.display_name === 'string' && model.display_name.trim())
      next[model.name] = model.display_name.trim();
  if (Object.keys(next).every((id) => next[id] === foundNames[id]) && Object.keys(next).length === Object.keys(foundNames).length) return;
  foundNames = next;
  listeners.forEach((listener) => listener());
}

/** The name of the built-in model `id` in the interface language. */
export function builtinModelName(t: Translate, id: string): string {
  const key = NAME_KEYS[id];
  if (key) return t(key);
  if (id.startsWith('ext:')) return foundNames[id] ?? t('modelName.found');
  return foundNames[id] ?? id;
}

/** "Qwen3.5 9B-Q8" for "qwen3.5:9b-q8": the family and size a catalogue id is made of. */
function familyAndSize(id: string): string | null {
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
    told[id] = detail ? `${names[id]} · ${detail}` : names[id];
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
