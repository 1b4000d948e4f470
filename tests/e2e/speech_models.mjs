// Speech models for program-level tests: the synthetic recogniser of `kestrune`'s fixtures
// installed where the program looks for a built-in model, and whisper model files that the
// whisper stand-in loads.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync, truncateSync, utimesSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { programPath, tempFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

/**
 * The synthetic recogniser of `kestrune`'s fixtures, installed as "firered2-ctc-fp32" with the
 * catalogue's file sizes. That entry keeps its weights beside a small model file; the synthetic
 * model names no weights, so the large weights file is never read and loading stays quick on a
 * busy machine (the helper runs at a lower priority). With `as: 'firered2-ctc-int8'` it is installed
 * as that entry instead (one model file of the catalogue's size), and `tokens` renames the two
 * words it writes (by default "A" and "B"), so that two installed models are told apart by their lines.
 */
export function installSyntheticRecogniser(t, modelsRoot, { as = 'firered2-ctc-fp32', tokens: words = ['A', 'B'] } = {}) {
  const made = tempFolder('ctc');
  t.after(() => execFileSync('rm', ['-rf', made]));
  execFileSync('/usr/bin/python3', [path.resolve(here, '../../scripts/fixtures/make_ctc_model.py'), made]);
  const entry = {
    'firered2-ctc-fp32': { folder: 'sherpa-onnx-fire-red-asr2-ctc-zh_en-2026-02-25', model: 'model.onnx', size: 678133, weights: 2937780204 },
    'firered2-ctc-int8': { folder: 'sherpa-onnx-fire-red-asr2-ctc-zh_en-int8-2026-02-25', model: 'model.int8.onnx', size: 775861420 },
  }[as];
  assert.ok(entry, `no synthetic install for ${as}`);
  const folder = path.join(modelsRoot, entry.folder);
  mkdirSync(folder, { recursive: true });
  // The token file's last line is padded with spaces, which the reader ignores.
  const tokens = readFileSync(path.join(made, 'tokens.txt'), 'utf8').replace(/\n+$/, '')
    .replace(/^A 1$/m, `${words[0]} 1`).replace(/^B 2$/m, `${words[1]} 2`);
  writeFileSync(path.join(folder, 'tokens.txt'), tokens + ' '.repeat(79172 - Buffer.byteLength(tokens) - 1) + '\n');
  // The model ends in one unknown length-delimited field (number 1000) of zeros, which the ONNX
  // reader skips: its tag takes 2 bytes and its length 5.
  const model = readFileSync(path.join(made, 'model.onnx'));
  let length = entry.size - model.length - 7;
  assert.ok(length >= 0, `the synthetic model (${model.length} bytes) fits the catalogue's size`);
  const field = [0xc2, 0x3e];
  for (let i = 0; i < 5; i++, length = Math.floor(length / 128)) field.push((length % 128) | (i < 4 ? 0x80 : 0));
  const file = path.join(folder, entry.model);
  writeFileSync(file, Buffer.concat([model, Buffer.from(field)]));
  truncateSync(file, entry.size);
  if (entry.weights) {
    writeFileSync(path.join(folder, 'model.weights'), '');
    truncateSync(path.join(folder, 'model.weights'), entry.weights);
  }
}


/**
 * A whisper model file in the layout whisper.cpp reads (a header, the vocabulary and the 50 tensors
 * of one encoder and one decoder layer, 64 values each), `size` bytes long: a larger file is filled
 * out with vocabulary entries before the tensors (holes, as the library reads them), a smaller one
 * is the model cut short. `ftype` is the weight type its header names.
 */
export function writeWhisperModel(file, size, { ftype = 1 } = {}) {
  mkdirSync(path.dirname(file), { recursive: true });
  const ints = (...values) => Buffer.from(Int32Array.from(values).buffer);
  const tokens = ['!', '"', ' ', ' the'].map((token) => Buffer.concat([ints(token.length), Buffer.from(token)]));
  const tensor = Buffer.concat([ints(1, 1, 0, 64), Buffer.from('t'), Buffer.alloc(64 * 4)]);
  const head = Buffer.concat([
    Buffer.from('lmgg'), ints(51865, 1500, 64, 1, 1, 448, 64, 1, 1, 80, ftype), ints(80, 201), Buffer.alloc(80 * 201 * 4),
  ]);
  const tensors = Buffer.concat(Array(50).fill(tensor));
  const whole = head.length + 4 + Buffer.concat(tokens).length + tensors.length;
  // Entries of at most 64 KiB, as the header check takes them.
  const padding = size >= whole + 4 ? size - whole : 0;
  const entries = Math.ceil(padding / 65540);
  const fd = openSync(file, 'w');
  try {
    let at = 0;
    const put = (bytes) => { writeSync(fd, bytes, 0, bytes.length, at); at += bytes.length; };
    put(Buffer.concat([head, ints(4 + entries), ...tokens]));
    for (let entry = 0; entry < entries; entry += 1) {
      const bytes = Math.floor(padding / entries) + (entry < padding % entries ? 1 : 0);
      put(ints(bytes - 4));
      at += bytes - 4;
    }
    put(tensors);
  } finally {
    closeSync(fd);
  }
  truncateSync(file, size);
  // Placed a while ago: a file still being written is not judged yet.
  const before = new Date(Date.now() - 3_600_000);
  utimesSync(file, before, before);
}

/**
 * A scripted whisper model (tests/whisper_model) at `file`: whatever it hears, the real library
 * running it says `script`. By default as large as the real tiny model's file.
 */
export function writeScriptedWhisperModel(file, script, size = 'tiny-sized') {
  mkdirSync(path.dirname(file), { recursive: true });
  const maker = path.join(path.dirname(path.dirname(programPath())), 'tests', 'whisper_model', 'scripted-whisper-model');
  execFileSync(maker, [file, script, 'en', size]);
}
