// The real models of the test-model step (scripts/test-models), in the build folder beside the
// program (build/default/test-models), and the test voices that speak with them.
//
//   const models = realModels('whisper-base', 'voice-john');
//   test('…', { skip: models.skip }, async (t) => { … models.path('whisper-base') … });
//
// A model the step could not have skips the tests that need it, with the hub's answer as the
// reason; scripts/test counts them ("needs the real model").
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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
    /** Copies the whisper models `names` (e.g. 'whisper-tiny') into the speech models folder of `app`'s data, as a download leaves them. */
    placeWhisper(app, ...names) {
      const into = path.join(app.dataDir, 'models', 'whisper.cpp');
      mkdirSync(into, { recursive: true });
      for (const name of names) copyFileSync(this.path(name), path.join(into, path.basename(this.path(name))));
    },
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

// The scripted meeting the real-speech tests speak: two people planning a release, the first voice
// on the even lines, the second on the odd ones. One name ("Kestrune") is not in the models'
// vocabulary, for the glossary to correct.
export const MEETING = [
  'Good morning everyone, thank you for joining the planning meeting.',
  'Thanks for having me. I would like to start with the release schedule.',
  'The release was planned for the end of the month, but testing needs another week.',
  'Then we should move the launch to the second week of next month.',
  'I agree. Can you tell the marketing team about the new date today?',
  'Yes, I will send them an email this afternoon and update the Kestrune project page.',
  'Good. The last point is the budget for the new laptops.',
  'Finance approved the budget yesterday, so we can order them on Monday.',
];

// The bound on the word error rate of a real model's transcript of MEETING. Measured with
// whisper.cpp on these voices (101 words): tiny and base each hear two or three words wrong, the
// name among them. Ten per cent (ten words) leaves room for another processor's rounding and a
// newer voice, while the faults this guards against give far more: a wrong filter bank, swapped
// or misnamed tensors, audio at the wrong rate or a source lost make most words wrong, and a
// decoder that stops after the first sentence of a long stretch of speech loses most lines.
export const WORD_ERROR_BOUND = 0.1;

/**
 * MEETING spoken by the voices `voices` (the first on the even lines, the second on the odd ones),
 * line by line: `{ text, voice, file, samples }` as `speak` gives them, `voice` 0 or 1.
 */
export function spokenMeeting(t, voices) {
  const spoken = voices.map((voice, v) => speak(t, voice, MEETING.filter((_, i) => i % 2 === v)));
  return MEETING.map((_, i) => ({ ...spoken[i % 2][Math.floor(i / 2)], voice: i % 2 }));
}

/** 16 kHz mono 16-bit `samples` as the WAV file `file`; answers its path. */
export function writeWav(file, samples) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);  // PCM
  header.writeUInt16LE(1, 22);  // mono
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(samples.length, 40);
  writeFileSync(file, Buffer.concat([header, samples]));
  return file;
}

/** 16-bit samples as the floats in -1…1 the engine takes. */
export function floats(samples) {
  return Array.from({ length: samples.length / 2 }, (_, k) => samples.readInt16LE(2 * k) / 32768);
}

// A chat template's turn markers and the tags the summary prompt wraps its parts in: no text a
// model gives back as a summary, a title or an answer holds them.
export const TEMPLATE_TEXT = /<\|[^\s|<>]{1,64}\|>|<\/?(?:template|transcript_chunks?|summaries|user_context|document)>/;

/**
 * Whether a finished summary run of a small real model gave a summary (`api_get_summary`'s
 * record): it completed with one free of template text, or, where the model wrote its prompt back
 * (SmolLM2 does with the built-in templates), it failed saying that the model wrote no summary,
 * and none is stored. The model samples at random, and now and then writes on to the most it may
 * write in one answer without repeating itself: that run fails saying so, in the English the
 * tests' pages speak, and keeps nothing either.
 */
export function summaryWritten(record) {
  if (record.status === 'completed') {
    assert.doesNotMatch(record.data.markdown, TEMPLATE_TEXT);
    return true;
  }
  assert.equal(record.status, 'failed', JSON.stringify(record));
  if (record.error !== SUMMARY_CUT_OFF) assert.match(record.error, /^noSummary\|/);
  assert.equal(record.data, null);
  return false;
}

const SUMMARY_CUT_OFF = JSON.parse(readFileSync(new URL('../../app/text/catalogue/en.json', import.meta.url), 'utf8'))['summary.cutOff'];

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

/**
 * Heard words paired with said ones (two lists of words as `words` gives them) by an alignment of
 * the fewest substitutions, deletions and insertions: for each heard word the index of the said word
 * it stands for (the same word or another in its place), or null for a word that was not said.
 */
export function pairWords(said, heard) {
  const n = said.length;
  const m = heard.length;
  const cost = Array.from({ length: n + 1 }, (_, i) => Int32Array.from({ length: m + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)));
  for (let i = 1; i <= n; i++)
    for (let j = 1; j <= m; j++)
      cost[i][j] = Math.min(cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + (said[i - 1] === heard[j - 1] ? 0 : 1));
  const pairedWith = new Array(m).fill(null);
  for (let i = n, j = m; i > 0 && j > 0;) {
    const diagonal = cost[i - 1][j - 1] + (said[i - 1] === heard[j - 1] ? 0 : 1);
    if (cost[i][j] === diagonal) pairedWith[--j] = --i;
    else if (cost[i][j] === cost[i - 1][j] + 1) i--;
    else j--;
  }
  return pairedWith;
}

/** For each word of the text `said`, whether the text `heard` has it (paired with the same word). */
export function heardWords(said, heard) {
  const a = words(said);
  const b = words(heard);
  const found = new Array(a.length).fill(false);
  pairWords(a, b).forEach((i, j) => {
    if (i !== null && a[i] === b[j]) found[i] = true;
  });
  return found;
}
