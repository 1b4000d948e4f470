// Real speech and a real language model through the program: a scripted two-person meeting spoken
// by two of piper's voices, transcribed by whisper.cpp with the real tiny and base models, and the
// heard meeting summarized by the built-in helper brindle with SmolLM2-135M-Instruct placed in the
// models folder (no provider, no account). The models come from scripts/test-models.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { sleep } from './speech_recording.mjs';
import { realModels, speak, wordErrorRate, words } from './real_models.mjs';

// Two people planning a release; the first voice speaks the even lines, the second the odd ones.
const MEETING = [
  'Good morning everyone, thank you for joining the planning meeting.',
  'Thanks for having me. I would like to start with the release schedule.',
  'The release was planned for the end of the month, but testing needs another week.',
  'Then we should move the launch to the second week of next month.',
  'I agree. Can you tell the marketing team about the new date today?',
  'Yes, I will send them an email this afternoon and update the project page.',
  'Good. The last point is the budget for the new laptops.',
  'Finance approved the budget yesterday, so we can order them on Monday.',
];

// Measured with whisper.cpp on these voices, turn by turn (101 words): tiny and base each heard two
// words wrong (2 %). A bound of 10 % (ten words) leaves room for another
// processor's rounding and a newer voice, while the faults this guards against give far more: a
// wrong filter bank, swapped or misnamed tensors or audio at the wrong rate make most words wrong.
const BOUND = 0.1;

const SUMMARY_MODEL = 'smollm2:135m';
const models = realModels('whisper-tiny', 'whisper-base', 'voice-ljspeech', 'voice-john', 'smollm2-135m-instruct');

/**
 * The meeting's turns, each line in its speaker's voice as 16 kHz float samples: what the live
 * pipeline hands the engine once a pause ends a turn.
 */
function spokenTurns(t) {
  const voices = [models.path('voice-ljspeech'), models.path('voice-john')];
  const spoken = voices.map((voice, v) => speak(t, voice, MEETING.filter((_, i) => i % 2 === v)));
  return MEETING.map((_, i) => {
    const { samples } = spoken[i % 2][Math.floor(i / 2)];
    return Array.from({ length: samples.length / 2 }, (_, k) => samples.readInt16LE(2 * k) / 32768);
  });
}

/**
 * A catalogue row for the real model, as a maintainer's catalogue file adds one: its file name,
 * its chat format and its own context length.
 */
function summaryCatalogue(t) {
  const folder = tempFolder('real-summary');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'catalogue.json');
  writeFileSync(file, JSON.stringify({ models: [{
    id: SUMMARY_MODEL, display_name: 'SmolLM2 135M', gguf_file: path.basename(models.path('smollm2-135m-instruct')),
    url: 'https://huggingface.co/HuggingFaceTB/SmolLM2-135M-Instruct/resolve/main/SmolLM2-135M-Instruct-Q8_0.gguf',
    size_mb: 138, prompt_family: 'chatml', stop_tokens: ['<|im_end|>'], context_size: 8192,
  }] }));
  return file;
}

async function summaryOf(app, meetingId, text) {
  const started = await app.call('api_process_transcript', { text, model: 'builtin-ai', modelName: SUMMARY_MODEL, meetingId,
    templateId: 'standard_meeting' });
  for (const deadline = Date.now() + 600_000; Date.now() < deadline; await sleep(1000)) {
    const answer = await app.call('api_get_summary', { meetingId });
    if (answer.start !== started.process_id || answer.status === 'pending') continue;
    assert.equal(answer.status, 'completed', `${JSON.stringify(answer)}\n${app.readLog().slice(-3000)}`);
    return answer.data;
  }
  throw new Error(`the summary did not end\n${app.readLog().slice(-3000)}`);
}

/** Whether `text` reads as English: most of its words are, and there is no other script. */
function looksEnglish(text) {
  const common = new Set(['the', 'a', 'to', 'and', 'of', 'is', 'will', 'for', 'be', 'on', 'in', 'with', 'team', 'meeting', 'budget', 'release']);
  const found = words(text);
  return found.length > 5 && found.filter((w) => common.has(w)).length >= 3 && !/[\u3040-\u30ff\u4e00-\u9fff]/.test(text);
}

test('the real tiny and base models transcribe the spoken meeting, and brindle summarizes it with a real model', { skip: models.skip }, async (t) => {
  const turns = spokenTurns(t);
  const seconds = turns.reduce((sum, turn) => sum + turn.length / 16000, 0);
  // One processor thread for the language model: the program-level tests run beside each other.
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '', TOVRINAX_MODEL_CATALOGUE: summaryCatalogue(t), OMP_NUM_THREADS: '1' });
  const folder = path.join(app.dataDir, 'models', 'whisper.cpp');
  mkdirSync(folder, { recursive: true });
  let heard = '';
  for (const model of ['whisper-tiny', 'whisper-base']) {
    copyFileSync(models.path(model), path.join(folder, path.basename(models.path(model))));
    // A model placed by hand counts from the next look at the model list.
    const listed = await app.call('whisper_get_available_models');
    assert.equal(listed.find((m) => `whisper-${m.name}` === model)?.status, 'Available');
    assert.equal(await app.call('whisper_load_model', { modelName: model.replace('whisper-', '') }, { timeoutMs: 120_000 }), null);
    const lines = [];
    for (const turn of turns) lines.push(await app.call('whisper_transcribe_audio', { audioData: turn }, { timeoutMs: 300_000 }));
    heard = lines.join(' ');
    const rate = wordErrorRate(MEETING.join(' '), heard);
    console.log(`word error rate, ${model} on the spoken meeting: ${(100 * rate).toFixed(1)} %`);
    assert.ok(rate <= BOUND, `${model} heard "${heard}": ${(100 * rate).toFixed(1)} % of the words wrong`);
  }

  // The real model in the models folder, chosen as a user chooses the built-in model.
  const { path: place } = await app.call('builtin_ai_get_model_info', { modelName: SUMMARY_MODEL });
  mkdirSync(path.dirname(place), { recursive: true });
  copyFileSync(models.path('smollm2-135m-instruct'), place);
  await app.call('api_save_model_config', { provider: 'builtin-ai', model: SUMMARY_MODEL, whisperModel: 'base', apiKey: null });
  const saved = await app.call('api_save_transcript', { meetingTitle: 'Release planning',
    transcripts: [{ id: 's1', text: heard, timestamp: '2026-12-27T09:00:00Z', audio_start_time: 0,
      audio_end_time: seconds, duration: seconds }] });

  // The heard meeting fits the context the plan gives the model in one pass, counted by the real
  // tokenizer: no part of the request overflowed it.
  const summary = await summaryOf(app, saved.meeting_id, heard);
  console.log(`summary by ${SUMMARY_MODEL}:\n${summary.markdown}`);
  assert.ok(looksEnglish(summary.markdown), `the summary is in the meeting's language: ${summary.markdown}`);
  assert.equal(summary.context_info.mode, 'single');
  assert.equal(summary.context_info.incomplete, false);
  assert.doesNotMatch(app.readLog(), /context overflow/i);
});
