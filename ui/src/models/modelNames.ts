// The names the pages give the built-in language models: one name for each size, shared by the
// catalogue's families (Gemma, Qwen) of that size, and the translation model's. A model found in
// another program's folder keeps its file's name.
type Translate = (key: string, values?: Record<string, unknown>) => string;

const NAME_KEYS: Record<string, string> = {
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

/** The name of the built-in model `id` in the interface language. */
export function builtinModelName(t: Translate, id: string): string {
  const key = NAME_KEYS[id];
  if (key) return t(key);
  return id.startsWith('ext:') ? id.slice(4) : id;
}
