// The real models of the test-model step (scripts/test-models), in the build folder beside the
// program (build/default/test-models), and the test voices that speak with them.
//
//   const models = realModels('whisper-base', 'voice-john');
//   test('…', { skip: models.skip }, async (t) => { … models.path('whisper-base') … });
//
// A model the step could not have skips the tests that need it, with the hub's answer as the
// reason; scripts/test counts them ("needs the real model").
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { programPath, tempFolder } from './harness.mjs';

const SPEAK = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/speak');

export function testModelsFolder() {
  return path.join(path.dirname(path.dirname(programPath())), 'test-models');
}

/** The models `names` as the test-model step left them: `skip` is false or why they are missing. */
export function realModels(...names) {
  const folder = testModelsFolder();
  let index = { models: {} };
  try {
    index = JSON.parse(readFileSync(path.join(folder, 'models.json'), 'utf8'));
  } catch {
    // No step has run for this build folder.
  }
  const missing = [];
  for (const name of names) {
    const entry = index.models?.[name];
    if (!entry?.file || !existsSync(path.join(folder, entry.file))) {
      missing.push(`${name} (${entry?.unavailable ?? 'scripts/test-models has not fetched it'})`);
    }
  }
  return {
    skip: missing.length ? `needs the real model ${missing.join(', ')}` : false,
    path: (name) => path.join(folder, index.models[name].file),
  };
}

/**
 * `lines` spoken by the piper voice `voiceFile`: one 16 kHz mono 16-bit WAV file per line (its
 * samples without the header in `samples`), made in a folder the test removes.
 */
export function speak(t, voiceFile, lines) {
  const folder = tempFolder('voice');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  execFileSync(SPEAK, [voiceFile, folder], { input: lines.join('\n') + '\n' });
  return lines.map((text, i) => {
    const file = path.join(folder, `${i}.wav`);
    const wav = readFileSync(file);
    return { text, file, samples: wav.subarray(wavDataOffset(wav)) };
  });
}

function wavDataOffset(wav) {
  for (let at = 12; at + 8 <= wav.length;) {
    const size = wav.readUInt32LE(at + 4);
    if (wav.toString('latin1', at, at + 4) === 'data') return at + 8;
    at += 8 + size + (size % 2);
  }
  throw new Error('a WAV file without samples');
}

/** Lower-case words without punctuation, the form the word error rate compares. */
export function words(text) {
  return text.toLowerCase().replace(/[^\p{L}\p{N}' ]+/gu, ' ').split(/\s+/).filter(Boolean);
}

/** The word error rate of `heard` against `said`: (substitutions + deletions + insertions) / words said. */
export function wordErrorRate(said, heard) {
  const a = words(said);
  const b = words(heard);
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      row[j] = Math.min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = row;
  }
  return previous[b.length] / Math.max(a.length, 1);
}
