// Real speech and a real language model through the program: a scripted two-person meeting spoken
// by two of piper's voices, transcribed by whisper.cpp with the real tiny and base models (turn by
// turn, in one call, and as an imported audio file) and found by search, then summarized by the
// built-in helper brindle with SmolLM2-135M-Instruct placed in the models folder (no provider, no
// account), which also writes its title and tags and answers a question about it; the glossary
// then corrects a name the speech model did not know, and a transcript longer than the language
// model's context is planned in parts. The models come from scripts/test-models.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { sleep } from './speech_recording.mjs';
import { floats, MEETING, realModels, spokenMeeting, summaryWritten, WORD_ERROR_BOUND, wordErrorRate, words, writeWav } from './real_models.mjs';

const SUMMARY_MODEL = 'smollm2:135m';
// The name its catalogue row gives it, which the pages show instead of the id.
const SUMMARY_MODEL_NAME = 'SmolLM2 135M';
// The context SmolLM2 was trained on, which its catalogue row names too.
const SUMMARY_CONTEXT = 8192;
const models = realModels('whisper-tiny', 'whisper-base', 'voice-ljspeech', 'voice-john', 'smollm2-135m-instruct');

/**
 * A catalogue row for the real model, as a maintainer's catalogue file adds one: its file name,
 * its chat format, its own context length and the repetition penalty without which this small
 * model goes on repeating itself until its answer's limit of 4096 tokens.
 */
function summaryCatalogue(t) {
  const folder = tempFolder('real-summary');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'catalogue.json');
  writeFileSync(file, JSON.stringify({ models: [{
    id: SUMMARY_MODEL, display_name: SUMMARY_MODEL_NAME, gguf_file: path.basename(models.path('smollm2-135m-instruct')),
    url: 'https://huggingface.co/HuggingFaceTB/SmolLM2-135M-Instruct/resolve/main/SmolLM2-135M-Instruct-Q8_0.gguf',
    size_mb: 138, prompt_family: 'chatml', stop_tokens: ['<|im_end|>'], context_size: SUMMARY_CONTEXT,
    repeat_penalty: 1.2, penalty_last_n: 64,
  }] }));
  return file;
}

/** The meeting's lines as one WAV file, a pause of `pause` seconds after each, as a recorder keeps them. */
function meetingFile(t, turns, pause = 0.8) {
  const folder = tempFolder('real-import');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const gap = Buffer.alloc(2 * Math.round(16000 * pause));
  return writeWav(path.join(folder, 'Release planning.wav'), Buffer.concat(turns.flatMap((turn) => [turn.samples, gap])));
}

function checkHeard(model, how, heard) {
  const rate = wordErrorRate(MEETING.join(' '), heard);
  console.log(`word error rate, ${model} on the spoken meeting ${how}: ${(100 * rate).toFixed(1)} %`);
  assert.ok(rate <= WORD_ERROR_BOUND, `${model} ${how} heard "${heard}": ${(100 * rate).toFixed(1)} % of the words wrong`);
}

async function summaryOf(app, meetingId, text) {
  const started = await app.call('api_process_transcript', { text, model: 'builtin-ai', modelName: SUMMARY_MODEL, meetingId,
    templateId: 'standard_meeting' });
  for (const deadline = Date.now() + scaled(600_000); Date.now() < deadline; await sleep(1000)) {
    const answer = await app.call('api_get_summary', { meetingId });
    if (answer.start !== started.process_id || answer.status === 'pending') continue;
    return answer;
  }
  throw new Error(`the summary did not end\n${app.readLog().slice(-3000)}`);
}

/** Whether `text` reads as English: most of its words are, and there is no other script. */
function looksEnglish(text) {
  const common = new Set(['the', 'a', 'to', 'and', 'of', 'is', 'will', 'for', 'be', 'on', 'in', 'with', 'team', 'meeting', 'budget', 'release']);
  const found = words(text);
  return found.length > 5 && found.filter((w) => common.has(w)).length >= 3 && !/[\u3040-\u30ff\u4e00-\u9fff]/.test(text);
}

const lineTexts = async (app, meetingId) => (await app.call('api_get_meeting', { meetingId })).transcripts.map((line) => line.text);

test('the real tiny and base models hear the spoken meeting, and brindle summarizes it with a real model', { skip: models.skip }, async (t) => {
  const turns = spokenMeeting(t, [models.path('voice-ljspeech'), models.path('voice-john')]);
  // One processor thread for the language model: the program-level tests run beside each other.
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '', TOVRINAX_MODEL_CATALOGUE: summaryCatalogue(t), OMP_NUM_THREADS: '1' });
  const folder = path.join(app.dataDir, 'models', 'whisper.cpp');
  mkdirSync(folder, { recursive: true });

  await t.test('turn by turn, and the whole meeting in one call', async () => {
    const whole = floats(Buffer.concat(turns.flatMap((turn) => [turn.samples, Buffer.alloc(2 * 8000)])));
    for (const model of ['whisper-tiny', 'whisper-base']) {
      copyFileSync(models.path(model), path.join(folder, path.basename(models.path(model))));
      // A model placed by hand counts from the next look at the model list.
      const listed = await app.call('whisper_get_available_models');
      assert.equal(listed.find((m) => `whisper-${m.name}` === model)?.status, 'Available');
      assert.equal(await app.call('whisper_load_model', { modelName: model.replace('whisper-', '') }, { timeoutMs: 120_000 }), null);
      const lines = [];
      for (const turn of turns) lines.push(await app.call('whisper_transcribe_audio', { audioData: floats(turn.samples) }, { timeoutMs: 300_000 }));
      checkHeard(model, 'turn by turn', lines.join(' '));
      // Longer than one 30-second window of the model, with a sentence ending every few seconds.
      checkHeard(model, 'in one call', await app.call('whisper_transcribe_audio', { audioData: whole }, { timeoutMs: 300_000 }));
    }
  });

  let meetingId;
  await t.test('an audio file of the meeting imported with base', async () => {
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: meetingFile(t, turns), title: 'Release planning', language: null,
      model: 'base', provider: 'localWhisper' });
    const done = await stream.next('import-complete', 300_000);
    stream.close();
    meetingId = done.payload.meeting_id;
    checkHeard('whisper-base', 'imported', (await lineTexts(app, meetingId)).join(' '));
  });

  await t.test('search finds the meeting by words it heard', async () => {
    await waitUntil(async () => (await app.call('meeting_search_query', { query: 'laptops' })).hits.some((hit) => hit.meetingId === meetingId),
      60_000, () => 'the imported meeting is not in the search index');
    const library = await app.call('api_search_transcripts', { query: 'marketing team' });
    assert.deepEqual(library.map((hit) => hit.id), [meetingId]);
  });

  // The real model in the models folder, chosen as a user chooses the built-in model.
  const { path: place } = await app.call('builtin_ai_get_model_info', { modelName: SUMMARY_MODEL });
  mkdirSync(path.dirname(place), { recursive: true });
  copyFileSync(models.path('smollm2-135m-instruct'), place);
  await app.call('api_save_model_config', { provider: 'builtin-ai', model: SUMMARY_MODEL, whisperModel: 'base', apiKey: null });

  await t.test('the summary, its title and tags, and an answer come from the real model', async () => {
    const heard = (await lineTexts(app, meetingId)).join(' ');
    // The heard meeting fits the model's own context in one pass, counted by its real tokenizer.
    const began = Date.now();
    const record = await summaryOf(app, meetingId, heard);
    console.log(`summary by ${SUMMARY_MODEL}: ${record.status} in ${Math.round((Date.now() - began) / 1000)} s\n${record.data?.markdown ?? record.error}`);
    // This small model mostly writes the transcript back, its block's tag first: then no summary is
    // kept, and none is titled or tagged from (tests/e2e/brought_models.test.mjs holds the 360M to the same).
    if (summaryWritten(record)) {
      const summary = record.data;
      assert.ok(looksEnglish(summary.markdown), `the summary is in the meeting's language: ${summary.markdown}`);
      assert.deepEqual([summary.context_info.mode, summary.context_info.context, summary.context_info.incomplete],
        ['single', SUMMARY_CONTEXT, false]);

      // The steps after a summary ask the same model for the title and the tags.
      await waitUntil(() => app.readLog().includes(`After-summary step tags finished for meeting ${meetingId}`), 300_000,
        () => `the tags after the summary did not end:\n${app.readLog().slice(-3000)}`);
      assert.doesNotMatch(app.readLog(), /tag request failed|auto title failed|auto tags failed/);
      const { title } = await app.call('api_get_meeting', { meetingId });
      console.log(`title by ${SUMMARY_MODEL}: ${title}; tags: ${JSON.stringify(await app.call('tag_list_all'))}`);
    }

    const answer = await app.call('meeting_search_ask', { question: 'When can we order the new laptops?' }, { timeoutMs: 300_000 });
    console.log(`answer by ${SUMMARY_MODEL}: ${answer.text ?? answer.error}`);
    // On some runs this small model only writes back the excerpts it read (their heading with the
    // meeting's title and date): said as no answer, in the user's words with what to do, rather than
    // shown as one, as tests/e2e/brought_models.test.mjs holds the 360M to.
    if (answer.error?.startsWith('The model did not answer: it only gave back the passages it was given.')) {
      assert.equal(answer.text ?? null, null);
    } else {
      assert.deepEqual([answer.error, answer.noMatch, answer.model], [null, false, SUMMARY_MODEL_NAME]);
      assert.ok(answer.text?.trim(), JSON.stringify(answer));
      assert.ok(answer.sources.some((source) => source.meetingId === meetingId), JSON.stringify(answer.sources));
    }
    assert.doesNotMatch(app.readLog(), /context overflow/i);
  });

  await t.test('the glossary corrects a name the model did not know', async () => {
    const said = /update the (.+?) project page/i;
    const heardLines = (await app.call('api_get_meeting', { meetingId })).transcripts;
    const line = heardLines.find((row) => said.test(row.text));
    assert.ok(line, 'the line with the name was heard');
    const heard = said.exec(line.text)[1];
    // The heard lines as a meeting of their own with no summary yet. Filed into a project, a
    // summarized meeting also starts the project's update, which has the helper compare that
    // summary with the project's items (an answer of up to 3,000 tokens, asked again when it does
    // not read as the list asked for: minutes for this model on a busy machine), and the helper
    // answers one request at a time, so the pass's proofreading would first wait behind it. A
    // meeting without a summary gives the update nothing to compare.
    const { meeting_id: filed } = await app.call('api_save_transcript', { meetingTitle: 'Release planning, heard',
      transcripts: heardLines.map((row, index) => ({ id: `h${index}`, text: row.text, timestamp: row.timestamp,
        audio_start_time: row.audio_start_time, audio_end_time: row.audio_end_time, duration: row.duration })) });
    const project = await app.call('project_create', { name: 'Launch' });
    await app.call('glossary_save', { projectId: project.id, id: null, term: { term: 'Kestrune', misheard: [heard], category: 'product' } });
    const stream = await app.events({ window: 'main' });
    await app.call('project_assign_meeting', { meetingId: filed, projectId: project.id });
    // The pass also has the configured model proofread the lines near the term, for up to the
    // 240 s the program gives one such answer.
    await waitUntil(() => stream.received.some((m) => m.event === 'glossary-applied' && m.payload.meetingId === filed), 600_000,
      () => 'the glossary pass did not end');
    stream.close();
    assert.ok((await lineTexts(app, filed)).some((text) => /update the Kestrune project page/i.test(text)),
      `"${heard}" became Kestrune: ${await lineTexts(app, filed)}`);
    if (heard !== 'Kestrune') {
      const status = await app.call('glossary_meeting_status', { meetingId: filed });
      assert.ok(status.corrections.some((c) => c.original === heard && c.corrected === 'Kestrune' && c.kind === 'replace'));
    }
  });

  await t.test('a transcript longer than the model\'s context takes the road in parts', async () => {
    const heard = (await lineTexts(app, meetingId)).join(' ');
    // Eight times the meeting: more than the part of SmolLM2's 8192 tokens left for a transcript
    // once the prompts and the answer have theirs.
    const rounds = Array.from({ length: 8 }, (_, round) => ({ id: `r${round}`, text: heard, timestamp: '2026-12-27T09:00:00Z',
      audio_start_time: 40 * round, audio_end_time: 40 * round + 40, duration: 40 }));
    const saved = await app.call('api_save_transcript', { meetingTitle: 'Release planning, all day', transcripts: rounds });
    const logged = app.readLog().length;
    const started = await app.call('api_process_transcript', { text: rounds.map((round) => round.text).join('\n'), model: 'builtin-ai',
      modelName: SUMMARY_MODEL, meetingId: saved.meeting_id, templateId: 'standard_meeting' });
    // The plan, from the model file's own length: this small model answers each part for minutes
    // on a busy machine, so the run is stopped once its parts are made (the summary in one pass
    // above runs to its end).
    const plan = /Summary context plan: tokens≈(\d+), context=(\d+), input budget=\d+, chunks=(\d+)/;
    await waitUntil(() => plan.test(app.readLog().slice(logged)) && /Created \d+ chunks from text/.test(app.readLog().slice(logged)),
      120_000, () => `no plan for the long transcript:\n${app.readLog().slice(logged).slice(-3000)}`);
    const [, tokens, context, chunks] = plan.exec(app.readLog().slice(logged)).map(Number);
    assert.ok(tokens > SUMMARY_CONTEXT - 7000, `the transcript is ${tokens} tokens`);
    assert.equal(context, SUMMARY_CONTEXT);
    assert.ok(chunks >= 2, `${chunks} parts`);
    assert.match(app.readLog().slice(logged), /Built-in AI context plan: BuiltinPlan \{ context: 8192,/);
    const cancelled = await app.call('api_cancel_summary', { meetingId: saved.meeting_id, processId: started.process_id });
    assert.equal(cancelled.cancelled, true, JSON.stringify(cancelled));
    assert.doesNotMatch(app.readLog(), /context overflow/i);
  });
});
