// A speech model the user already has, copied into the models folder of a fresh data folder: after
// a reload the home page says transcription is ready with it, the settings count the meeting
// language as ready through it, a cut-off copy beside it is listed with what is wrong and deleted
// from there, and a recording from the home page transcribes with it. Runs the real program and
// the whisper.cpp library built with it on a scripted model (tests/whisper_model) under the real
// file name, on the test sound server, in headless Chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync, truncateSync, utimesSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openHomeWithSound, recordWordsFromHome } from './browser.mjs';
import { scaled, tempFolder, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeScriptedWhisperModel } from './speech_models.mjs';

const WAIT = { timeout: scaled(30_000) };
const MIB = 1048576;
const WORDS = 'Words from the model placed by hand.';

test('a model copied into the models folder is chosen and transcribes a recording; a cut-off copy is listed as damaged and deleted', async (t) => {
  const speech = spokenSentence(t);
  const pulse = await startPulse(t);
  for (const args of [['set-default-source', 'mic'], ['set-default-sink', 'spk']]) execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  const { app, page, fail } = await openHomeWithSound(t, pulse);
  const before = await app.call('api_get_transcript_config');
  assert.notEqual(before.model, 'tiny', 'the first run chose a model that is not on this computer');

  // The file the user has, and a copy of it that stopped a few megabytes in.
  const made = tempFolder('placed-model');
  t.after(() => rmSync(made, { recursive: true, force: true }));
  writeScriptedWhisperModel(path.join(made, 'ggml-tiny.bin'), `[0.00] ${WORDS} [2.00]`);
  const models = path.join(app.dataDir, 'models');
  mkdirSync(models, { recursive: true });
  copyFileSync(path.join(made, 'ggml-tiny.bin'), path.join(models, 'ggml-tiny.bin'));
  copyFileSync(path.join(made, 'ggml-tiny.bin'), path.join(models, 'ggml-base.bin'));
  truncateSync(path.join(models, 'ggml-base.bin'), 3 * MIB);
  // While it is still written to, a copy is not judged; this one stopped a minute ago.
  const stopped = new Date(Date.now() - 60_000);
  utimesSync(path.join(models, 'ggml-base.bin'), stopped, stopped);

  await page.reload();
  const ready = page.getByTestId('home-speech-ready');
  await ready.waitFor(WAIT).catch(fail);
  assert.equal(await ready.innerText(), 'Transcription is ready: the speech model tiny is used.');
  assert.deepEqual(await app.call('api_get_transcript_config'), { provider: 'localWhisper', model: 'tiny', apiKey: null });
  const damaged = page.getByTestId('damaged-model');
  await damaged.waitFor(WAIT).catch(fail);
  assert.equal(
    await damaged.getByTestId('damaged-model-text').innerText(),
    'ggml-base.bin in the models folder is incomplete: it holds 3 MB, a complete file at least 127 MB. Its copy or download stopped early.',
  );

  // The settings say the same: the meeting language is ready through tiny, and where such a file goes.
  await page.goto(`${app.url}/settings?tab=Transcriptionmodels`);
  const english = page.getByTestId('settings-speech-files').locator('li');
  await english.first().waitFor(WAIT).catch(fail);
  // The list is read again, showing "loading" meanwhile, whenever the program tells of changed model
  // files or a new model choice: on a busy machine the news of the files placed above can come after
  // its first showing. A page that lost events on a busy machine loads itself again, which ends an
  // evaluation under way: it is asked again.
  await waitUntil(
    () =>
      page
        .evaluate(() => {
          const items = document.querySelectorAll('[data-testid="settings-speech-files"] li');
          return items.length === 1 && items[0].getAttribute('data-state') === 'v187.models.ready' && /tiny in use/.test(items[0].textContent);
        })
        .catch(() => false),
    30_000,
    'the settings listing tiny alone, in use and ready',
  );
  assert.equal(await english.count(), 1);
  assert.equal(await english.getAttribute('data-state'), 'v187.models.ready');
  assert.match(await english.innerText(), /tiny in use · Ready/);
  assert.match(await page.getByTestId('settings-by-hand').innerText(), new RegExp(`can also be put in the models folder, ${models.replaceAll('/', '\\/')};`));
  await page.getByTestId('damaged-model-delete').click();
  await page.getByTestId('damaged-model').waitFor({ state: 'detached', ...WAIT }).catch(fail);
  assert.equal(existsSync(path.join(models, 'ggml-base.bin')), false, 'the damaged copy was deleted');
  assert.equal(existsSync(path.join(models, 'ggml-tiny.bin')), true);

  // A recording from the home page hears the speech through the placed model.
  await page.goto(`${app.url}/`);
  await ready.waitFor(WAIT).catch(fail);
  const meetingId = await recordWordsFromHome(t, page, pulse, { samples: speech.samples, words: WORDS }, fail);
  const meeting = await app.call('api_get_meeting', { meetingId });
  assert.ok(meeting.transcripts.length >= 1);
  for (const line of meeting.transcripts) assert.equal(line.text, WORDS);
});
