// A recording whose speech comes faster than the recogniser hears it, in headless Chromium against
// the real program: the stand-in whisper.cpp library takes seconds for every run, however short
// its audio, as the real encoder does on a busy computer. The chunks that wait meanwhile are heard
// together, so the live view catches up while the meeting goes on; until then the recording strip
// says how far behind the text is. And both sides of a call talking at once: the microphone and
// the computer's sound are heard side by side, neither line waiting for the other's run.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow, startRecordingFromHome } from './browser.mjs';
import { programPath, scaled, startWithFreshLibrary, tempFolder } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeWav } from './real_models.mjs';
import { named, recordSpeech, sleep, testMicrophone } from './speech_recording.mjs';
import { writeWhisperModel } from './speech_models.mjs';

const MIB = 1048576;
const SENTENCES = 8;
// Each run of the stand-in: four steps of 1.5 s, whatever its audio.
const STEP_MS = 1500;
// Where the view must fall behind: runs of 10 s against a short sentence every 2.5 s or so. The
// second run starts with four sentences waiting, the oldest some 8 s already, so the lag passes
// the notice's 10 s by seconds even when a busy machine spaces the sentences out; with runs of
// 6 s it passed it by well under a second, and a loaded machine sometimes never got there.
const SLOW_STEP_MS = 2500;

/** The program with the stand-in library as whisper.cpp, `env` its script, and a tiny model in place. */
async function startWithStandIn(t, pulse, env) {
  const build = path.dirname(path.dirname(programPath()));
  const app = await startWithFreshLibrary(t, {
    PULSE_SERVER: pulse.server,
    TOVRINAX_WHISPER_DIR: path.join(build, 'tests', 'whisper-stand-in', '1.9.3'),
    WHISPER_STAND_IN_STEP_MS: String(STEP_MS),
    ...env,
  });
  writeWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), 66 * MIB);
  return app;
}

test('a recogniser slower than the speech catches up by hearing the waiting speech together, and the page says how far behind it is', async (t) => {
  const folder = tempFolder('catching-up');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const calls = path.join(folder, 'calls.txt');
  const speech = spokenSentence(t, 'The budget is ready.');
  const pulse = await startPulse(t);
  const app = await startWithStandIn(t, pulse, {
    // Twelve words over each run's audio, so that every piece of a run gets some of them.
    WHISPER_STAND_IN_SCRIPT: 'one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve',
    WHISPER_STAND_IN_CALLS: calls,
    WHISPER_STAND_IN_STEP_MS: String(SLOW_STEP_MS),
  });
  const { page, fail } = await openMainWindow(t, app);
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
  await page.reload();
  await page.getByTestId('home-speech-ready').waitFor({ timeout: scaled(30_000) }).catch(fail);

  const events = await app.events({ window: 'main' });
  t.after(() => events.close());
  await startRecordingFromHome(page, fail, { timeout: scaled(60_000) });
  const microphone = testMicrophone(t, pulse);
  await sleep(1500);
  for (let i = 0; i < SENTENCES; i++) {
    await microphone.say(speech.samples);
    await sleep(1000);
  }
  const behind = page.getByTestId('recording-strip-behind');
  await behind.waitFor({ timeout: scaled(60_000) }).catch(fail);
  const said = await behind.textContent();
  assert.ok(Number(said.match(/\d+/)?.[0]) >= 10, `the notice says how far behind the text is: "${said}"`);
  // Caught up while the recording still runs: the notice goes, and every sentence has its line.
  await behind.waitFor({ state: 'hidden', timeout: scaled(60_000) }).catch(fail);
  assert.equal((await app.call('get_recording_state')).is_active, true);
  await page.locator('[data-testid="live-line"]').nth(SENTENCES - 1).waitFor({ timeout: scaled(30_000) }).catch(fail);
  assert.equal(await page.locator('[data-testid="live-line"]').count(), SENTENCES);

  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');
  const stopped = await events.next('recording-stopped', 60_000);
  const updates = named(stopped.skipped, 'transcript-update');
  assert.equal(updates.length, SENTENCES, JSON.stringify(updates));
  // Fewer runs than lines: the sentences that waited were heard together.
  const runs = readFileSync(calls, 'utf8').split('\n').filter((line) => line.startsWith('full ')).length;
  assert.ok(runs < SENTENCES, `${runs} runs for ${SENTENCES} sentences`);
});

test("both sources talking at once are heard side by side: neither line waits for the other source's run, and each gives one line", async (t) => {
  const folder = tempFolder('both-talking');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const speech = spokenSentence(t, 'The budget is ready.');
  const computer = writeWav(path.join(folder, 'computer.wav'), speech.samples);
  const pulse = await startPulse(t);
  const app = await startWithStandIn(t, pulse, { WHISPER_STAND_IN_SCRIPT: 'A line from the stand-in.' });
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
  // The stand-in says the same words for both sources: the echo guard would take the microphone's
  // for the computer's echo.
  const preferences = await app.call('get_recording_preferences');
  assert.equal(await app.call('set_recording_preferences', { preferences: { ...preferences, echo_guard: false } }), null);

  const arrived = {};
  const { events, folder: meeting } = await recordSpeech(t, app, pulse, speech, async ({ say, play, until }) => {
    // The same sentence on both at once: their speech ends within a moment of each other.
    await Promise.all([say(), play(computer)]);
    await until('transcript-update', (update) => {
      arrived[update.speaker_key] ??= Date.now();
      return Object.keys(arrived).length === 2;
    });
    await sleep(1000);
  }, { stopTimeoutMs: 120_000 });

  const updates = named(events, 'transcript-update');
  assert.deepEqual(updates.map((u) => u.speaker_key).sort(), ['mic', 'system'], JSON.stringify(updates));
  // One run after the other, the second line would come a whole run (four steps) after the first.
  const apart = Math.abs(arrived.mic - arrived.system);
  assert.ok(apart < 2 * STEP_MS, `the lines came ${apart} ms apart; a run takes ${4 * STEP_MS} ms`);
  assert.deepEqual(named(events, 'transcript-chunk-loss-detected'), []);
  const file = JSON.parse(readFileSync(path.join(meeting, 'transcripts.json'), 'utf8'));
  assert.deepEqual(file.segments.map((s) => s.sequence_id), updates.map((u) => u.sequence_id));
});
