// Error and warning toasts never show engine, model or hardware names: such texts, and blank
// ones, give way to one plain sentence (the details are in the log).

const TECHNICAL = new RegExp(
  [
    'gemma',
    'qwen',
    'hymt',
    'breeze',
    'sense[-_ ]?voice',
    'whisper',
    'parakeet',
    'firered',
    'x-asr',
    'cam\\+\\+',
    'pyannote',
    '3d-speaker',
    'gpt-oss',
    'sherpa',
    '(?<!o)llama',
    'ggml',
    'gguf',
    'onnx',
    'cublas',
    'cuda',
    'nvidia',
    'vram',
    '(?<![a-z])(?:cpu|gpu)(?![a-z])',
    'large-v3',
    'hugging ?face',
    'hf\\.co',
    'hf-mirror',
    'modelscope',
  ].join('|'),
  'i',
);

export function isTechnicalText(text: string): boolean {
  return text.trim() === '' || TECHNICAL.test(text);
}

/**
 * Filters the title and description of an error or warning toast. A title is filtered when it
 * is a non-empty text, a description whenever it is a text; a description that ends up equal
 * to the title is dropped.
 */
export function filterTechnicalText<T, D>(
  title: T,
  description: D,
  generic: string,
): { title: T | string; description: D | string | undefined } {
  const newTitle = typeof title === 'string' && title !== '' && isTechnicalText(title) ? generic : title;
  let newDescription: D | string | undefined =
    typeof description === 'string' && isTechnicalText(description) ? generic : description;
  if (newDescription !== undefined && newDescription === newTitle) newDescription = undefined;
  return { title: newTitle, description: newDescription };
}
