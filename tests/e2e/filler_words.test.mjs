// The meeting page's lines leave the filler words out only in an English meeting: Portuguese and
// German speech made with espeak-ng, imported and transcribed by whisper.cpp with the real base
// model, shows its "um" and "er" as heard, where an English meeting's "um" and "uh" are left out.
// The meetings' language is detected from their lines, as nothing else tells it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, startWithFreshLibrary, tempFolder } from './harness.mjs';
import { realModels } from './real_models.mjs';

const models = realModels('whisper-base');
const WAIT = { timeout: scaled(30_000) };

const SPOKEN = [
  { language: 'pt', title: 'Compras', text: 'Eu comprei um carro novo e um livro para o meu irmão.', word: /\bum\b/i },
  { language: 'de', title: 'Termin', text: 'Er kommt um zehn Uhr zur Besprechung, und er bringt die Zahlen mit.', word: /\ber\b/i },
];

/** `text` said by espeak-ng in `language`, as a 16 kHz mono WAV file with a pause at each end. */
function spoken(t, language, text) {
  const folder = tempFolder('filler-words');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const raw = path.join(folder, 'raw.wav');
  execFileSync('espeak-ng', ['-v', language, '-w', raw, text]);
  const wav = path.join(folder, `${language}.wav`);
  execFileSync('sox', ['-G', raw, '-r', '16000', '-c', '1', '-b', '16', wav, 'pad', '1', '1']);
  return wav;
}

/** The page's answer to `command` (a bridge command it sends), once it comes. */
function answerTo(page, command) {
  return page
    .waitForResponse((response) => response.url().endsWith('/ipc/invoke') && (response.request().postData() ?? '').includes(`"cmd":"${command}"`), WAIT)
    .then(async (response) => (await response.json()).value);
}

/**
 * The meeting's page opened: the lines' texts as first shown, the language the page settled for
 * them (kept with the meeting, else detected from them) and the texts as shown once it did.
 */
async function shownLines(page, app, meetingId, fail) {
  const kept = answerTo(page, 'api_get_meeting_detected_summary_language');
  const detected = answerTo(page, 'api_detect_transcript_summary_language');
  kept.catch(() => {});
  detected.catch(() => {});
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('segment-text').first().waitFor(WAIT).catch(fail);
  const first = await page.getByTestId('segment-text').allInnerTexts();
  return {
    first,
    settled: async () => {
      const language = (await kept.catch(fail)).language ?? (await detected.catch(fail)).language;
      // The answer is taken in and drawn by the next frames.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      return { language, lines: await page.getByTestId('segment-text').allInnerTexts() };
    },
  };
}

test('imported Portuguese and German meetings show their "um" and "er", an English one leaves its fillers out', { skip: models.skip }, async (t) => {
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '', OMP_NUM_THREADS: '1' });
  models.placeWhisper(app, 'whisper-base');
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);

  for (const { language, title, text, word } of SPOKEN) {
    const stream = await app.events();
    await app.call('start_import_audio_command', { sourcePath: spoken(t, language, text), title, language, model: 'base', provider: 'localWhisper' });
    const done = await stream.next('import-complete', scaled(300_000));
    stream.close();
    const meetingId = done.payload.meeting_id;
    const stored = (await app.call('api_get_meeting', { meetingId })).transcripts.map((line) => line.text.replace(/\s+/g, ' ').trim());
    assert.ok(stored.some((line) => word.test(line)), `whisper heard ${JSON.stringify(stored)} for "${text}"`);
    const opened = await shownLines(page, app, meetingId, fail);
    // As heard from the start: no word is hidden while the language is not known yet.
    assert.deepEqual(opened.first, stored, `the ${language} meeting's lines as first shown`);
    const shown = await opened.settled();
    console.log(`${language} meeting, language settled as ${shown.language}: heard ${JSON.stringify(stored)}, shown ${JSON.stringify(shown.lines)}`);
    assert.deepEqual(shown.lines, stored, `the ${language} meeting's lines as heard`);
  }

  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Budget review',
    transcripts: [{ id: 'e1', text: 'Um, so uh we start with the budget review for next year.', timestamp: '2027-01-03T09:00:00Z',
      audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  const english = await (await shownLines(page, app, saved.meeting_id, fail)).settled();
  assert.equal(english.language, 'en');
  await page.getByTestId('segment-text').filter({ hasText: /^so we start/ }).waitFor(WAIT).catch(fail);
  assert.deepEqual(await page.getByTestId('segment-text').allInnerTexts(), ['so we start with the budget review for next year.']);
});
