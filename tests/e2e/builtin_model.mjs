// A built-in summary model for the program-level tests: a tiny scripted GGUF model (its decoding
// follows the chosen text whatever the sampling) and a catalogue whose rows are the real ones but
// for their size, which the small file passes.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempFolder } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const DECIDED = 'The team agreed to ship the release on Friday.';

// The rows a computer without a graphics card is recommended, as the built-in catalogue has them.
export const ROWS = {
  'gemma4:e2b': {
    address: '/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/66a399f68ddd113b06dff02fca9523e55465d11d/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf',
    n_layers: 35,
  },
  'gemma4:e4b': {
    address: '/unsloth/gemma-4-E4B-it-qat-GGUF/resolve/8c5a9e4fd5482e2be20fe0bf013b4c262a8f4265/gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf',
    n_layers: 42,
  },
};

/**
 * A scratch folder with the scripted model (after a prompt ending in a line feed, as the Gemma 4
 * template's does: DECIDED, the template's end of turn, then words that must never show) and the
 * catalogue file; `env` points the program at the catalogue and gives it a computer of its own
 * with `availableMib` of free memory (read by a release candidate only: start the program as
 * one), so that its plans never depend on how busy the machine running the test is. Whether that
 * computer has a graphics card is the nvidia-smi stand-in's (none unless the test names one).
 */
export function prepareBuiltinModel(t, { availableMib = 16384 } = {}) {
  const folder = tempFolder('builtin-summary');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const model = path.join(folder, 'scripted.gguf');
  // Trained, by its header, on the context the catalogue row gives it, as the real models are.
  execFileSync('/usr/bin/python3', [path.join(ROOT, 'scripts/fixtures/make_tiny_gguf.py'), model, '--context', '32768', '--chain', `\\n=${DECIDED} <turn|> leaked words`]);
  const catalogue = path.join(folder, 'catalogue.json');
  const models = Object.entries(ROWS).map(([id, row]) => ({
    id, display_name: id, gguf_file: path.basename(row.address), url: `https://huggingface.co${row.address}`, size_mb: 1,
    prompt_family: 'gemma4', stop_tokens: ['<turn|>'], temperature: 1.0, top_k: 64, top_p: 0.95, context_size: 32768,
    n_layers: row.n_layers,
  }));
  writeFileSync(catalogue, JSON.stringify({ models }));
  const machine = path.join(folder, 'machine');
  mkdirSync(path.join(machine, 'proc'), { recursive: true });
  writeFileSync(path.join(machine, 'proc', 'meminfo'),
    `MemTotal:       33554432 kB\nMemFree:           50000 kB\nMemAvailable:   ${availableMib * 1024} kB\n`);
  // One processor thread: the program-level tests run beside each other.
  return { model, env: { TOVRINAX_MODEL_CATALOGUE: catalogue, OMP_NUM_THREADS: '1', TOVRINAX_SYSTEM_ROOT: machine } };
}

/** Places the model in the running program's models folder as the recommended one; answers its name. */
export async function placeBuiltinModel(app, model) {
  const recommended = await app.call('builtin_ai_get_recommended_model');
  const { path: place } = await app.call('builtin_ai_get_model_info', { modelName: recommended });
  mkdirSync(path.dirname(place), { recursive: true });
  copyFileSync(model, place);
  return recommended;
}
