// Summaries on this computer out of the box: the first run in the browser, or the settings'
// Summary tab without expert mode, offers the recommended built-in model, the stand-in playing the
// model hub serves it (a tiny scripted GGUF model, under the catalogue's own address and file name,
// with the digest the hub publishes), and a meeting's summary then comes from the built-in helper
// brindle with no provider set up; the same with the model file placed in the models folder by
// hand. A download that cannot happen says why; an own server that does not answer is not saved,
// and one saved before the first run ends is kept by it.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { scaled, setOnline, startApp, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';
import { placeBuiltinModel, prepareBuiltinModel as prepare, ROWS } from './builtin_model.mjs';

const WAIT = { timeout: scaled(30_000) };

/** The first run in the browser in `language`, with the summary model ticked when `tick`, else nothing to download. */
async function firstRun(t, app, language, tick) {
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.goto(app.startUrl);
  await page.getByTestId(`ui-language-${language}`).click(WAIT).catch(fail);
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').click();
  await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(WAIT).catch(fail);
  // Only the summary model: the speech models have tests of their own.
  for (const box of await page.getByRole('checkbox').all()) await box.uncheck();
  if (tick) await page.getByRole('checkbox', { name: tick }).check().catch(fail);
  await page.getByTestId(tick ? 'first-run-download' : 'first-run-finish').click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  return { page, fail };
}

/** A meeting made from a transcript, its summary asked for on its page: the summary shown. */
async function summaryOnThePage(app, page, fail) {
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Release planning',
    transcripts: [{ id: 's1', text: 'Alice: shall we ship on Friday? Bob: yes, Friday it is.', timestamp: '2026-12-27T09:00:00Z',
      audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
  await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
  await page.getByTestId('summary-view').waitFor({ timeout: scaled(60_000) }).catch(fail);
  return page.getByTestId('summary-view').textContent();
}

for (const [language, label] of [['en', 'Meeting summary model'], ['de', /Zusammenfassung/]]) {
  test(`${language}: the first run downloads the recommended built-in model, which then writes the summary`, async (t) => {
    const { model, env } = prepare(t);
    const standIn = await startStandIn(t);
    const app = await startApp(t, { releaseCandidate: true, env: { ...standIn.env, ...env } });
    const recommended = await app.call('builtin_ai_get_recommended_model');
    assert.ok(ROWS[recommended], `a computer without a graphics card is recommended ${recommended}`);
    await standIn.serveFile({ path: ROWS[recommended].address, source: model });
    await setOnline(app);

    const { page, fail } = await firstRun(t, app, language, label);
    await waitUntil(() => app.call('builtin_ai_is_model_ready', { modelName: recommended, refresh: true }), 30_000,
      () => `the built-in model never arrived; log:\n${app.readLog().slice(-3000)}`);
    const downloads = (await standIn.requests()).filter((r) => r.method === 'GET' && r.path.endsWith(path.basename(ROWS[recommended].address)));
    assert.equal(downloads.length, 1, 'one download, from the commit the hub names');

    const config = await app.call('api_get_model_config');
    assert.equal(config.provider, 'builtin-ai');
    assert.equal(config.model, recommended);
    const summary = await summaryOnThePage(app, page, fail);
    assert.match(summary, /The team agreed to ship the release on Friday\./);
    assert.doesNotMatch(summary, /leaked/, 'the answer ends at the template’s end of turn');
    assert.match(app.readLog(), /Generation completed: \d+ chars/);
  });
}

// The environment of the program's children whose command line names `name`.
function childEnvironments(app, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent !== app.child.pid || !readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(name)) continue;
      found.push(readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0'));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

test('a built-in model placed in the models folder by hand writes the summary', async (t) => {
  const { model, env } = prepare(t);
  // Neither chosen: the speech engine's threads and the helper's spin briefly.
  const app = await startApp(t, { releaseCandidate: true, env: { ...env, OMP_WAIT_POLICY: undefined, GOMP_SPINCOUNT: undefined } });
  const recommended = await placeBuiltinModel(app, model);

  const { page, fail } = await firstRun(t, app, 'en', null);
  const summary = await summaryOnThePage(app, page, fail);
  assert.match(summary, /The team agreed to ship the release on Friday\./);
  assert.equal((await app.call('api_get_model_config')).model, recommended);
  const helpers = childEnvironments(app, 'brindle');
  assert.equal(helpers.length, 1, 'the helper still runs after its answer');
  assert.deepEqual(helpers[0].filter((entry) => /^(OMP_WAIT_POLICY|GOMP_SPINCOUNT)=/.test(entry)), ['GOMP_SPINCOUNT=5000']);
});

// A computer whose free memory holds the model with no context at all: the summary says so, with
// the figures and what to do, and no helper is started that could only fail. A graphics card
// without the speed-up pack changes nothing: the helper runs on the processor all the same.
for (const [computer, cards] of [['without a graphics card', undefined], ['with a card but no speed-up pack', 'NVIDIA GeForce RTX 4060,8188,7900']]) {
  test(`a computer ${computer} whose free memory cannot hold the model is told so, and nothing is started`, async (t) => {
    const { model, env } = prepare(t, { availableMib: 400 });
    const app = await startApp(t, { releaseCandidate: true, env: { ...env, ...(cards ? { NVIDIA_SMI_STAND_IN_CARDS: cards } : {}) } });
    await placeBuiltinModel(app, model);

    const { page, fail } = await firstRun(t, app, 'en', null);
    const saved = await app.call('api_save_transcript', {
      meetingTitle: 'Release planning',
      transcripts: [{ id: 's1', text: 'Alice: shall we ship on Friday? Bob: yes.', timestamp: '2026-12-27T09:00:00Z',
        audio_start_time: 0, audio_end_time: 4, duration: 4 }],
    });
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('summary-empty-generate').click(WAIT).catch(fail);
    await page.getByTestId('summary-options-start').click(WAIT).catch(fail);
    const error = page.getByTestId('summary-error');
    await error.waitFor({ timeout: scaled(60_000) }).catch(fail);
    const text = await error.textContent();
    assert.match(text, /not enough free memory on this computer/);
    assert.match(text, /about 556 MB needed, 400 MB free/);
    assert.match(text, /Close other programs/);
    assert.doesNotMatch(text, /did not produce an answer/);
    assert.doesNotMatch(app.readLog(), /Spawning brindle sidecar/);
  });
}

const NAMES = { en: 'Young Ostrel', de: 'Junger Ostrel' };

for (const language of ['en', 'de']) {
  test(`${language}: the Summary tab without expert mode downloads the built-in model with progress, names it, and it writes the summary`, async (t) => {
    const { model, env } = prepare(t);
    const standIn = await startStandIn(t);
    const app = await startApp(t, { releaseCandidate: true, env: { ...standIn.env, ...env } });
    const recommended = await app.call('builtin_ai_get_recommended_model');
    // Held halfway for a moment, so the progress shows.
    await standIn.serveFile({ path: ROWS[recommended].address, source: model, stallAt: 300_000, stallMs: 2_000 });
    await setOnline(app);
    const { page, fail } = await firstRun(t, app, language, null);

    await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
    const status = page.getByTestId('settings-summary-builtin');
    await status.waitFor(WAIT).catch(fail);
    assert.equal(await status.getAttribute('data-ready'), 'false');
    const name = recommended === 'gemma4:e4b' ? NAMES[language] : null;
    if (name) assert.match(await status.textContent(), new RegExp(name));
    assert.doesNotMatch(await status.textContent(), /gemma/, 'the model is named, not shown by its id');
    await page.getByTestId('settings-summary-download').click();
    await page.getByTestId('settings-summary-downloading').filter({ hasText: /\d+\s?%/ }).waitFor(WAIT).catch(fail);
    await page.locator('[data-testid="settings-summary-builtin"][data-ready="true"]').waitFor(WAIT).catch(fail);
    if (name) assert.match(await status.textContent(), new RegExp(name));

    const summary = await summaryOnThePage(app, page, fail);
    assert.match(summary, /The team agreed to ship the release on Friday\./);
  });
}

test('an own server and a speech engine saved through the bridge before the first run ends are still chosen after it', async (t) => {
  const app = await startApp(t);
  await app.call('initialize_fresh_database');
  const own = { provider: 'ollama', model: 'llama3', whisperModel: 'small', apiKey: null, ollamaEndpoint: 'http://127.0.0.1:11434' };
  await app.call('api_save_model_config', own);
  await app.call('api_save_transcript_config', { provider: 'deepgram', model: 'nova-2', apiKey: null });
  await firstRun(t, app, 'en', null);
  const config = await app.call('api_get_model_config');
  assert.deepEqual({ provider: config.provider, model: config.model, ollamaEndpoint: config.ollamaEndpoint },
    { provider: 'ollama', model: 'llama3', ollamaEndpoint: own.ollamaEndpoint });
  assert.deepEqual(await app.call('api_get_transcript_config'), { provider: 'deepgram', model: 'nova-2', apiKey: null });
  assert.equal((await app.call('get_onboarding_status')).completed, true);
});

test('de: an own server that does not answer is said so in the interface language and not saved', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await firstRun(t, app, 'de', null);
  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-summary-choose-other').click(WAIT).catch(fail);
  const form = page.getByTestId('model-form');
  await form.waitFor(WAIT).catch(fail);
  await page.getByTestId('model-form-provider').selectOption('custom-openai');
  await form.locator('input').first().fill('http://127.0.0.1:1/v1');
  await page.getByTestId('model-form-model').fill('my-model');
  await page.getByTestId('model-form-save').click();
  const notice = page.locator('[data-sonner-toast]', { hasText: 'http://127.0.0.1:1/v1' });
  await notice.waitFor(WAIT).catch(fail);
  assert.match(await notice.textContent(), /antwortet nichts/);
  assert.equal((await app.call('api_get_model_config')).provider, 'builtin-ai', 'the server that does not answer is not saved');
});

test('a download in Offline mode is not started and offers the switch; without a connection it says so', async (t) => {
  const { env } = prepare(t);
  // huggingface.co is sent to a port where nothing listens: no connection can be made.
  const app = await startApp(t, { env: { ...env, TOVRINAX_HTTP_CONNECT_TO: 'huggingface.co:443:127.0.0.1:1' } });
  const { page, fail } = await firstRun(t, app, 'en', null);
  await page.goto(`${app.url}/settings?tab=summaryModels`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-summary-download').click(WAIT).catch(fail);
  const failed = page.getByTestId('settings-summary-download-failed');
  await failed.waitFor(WAIT).catch(fail);
  assert.equal(await failed.getAttribute('data-kind'), 'offline');
  await page.locator('[data-sonner-toast]').getByRole('button', { name: 'Switch to Can sync' }).waitFor(WAIT).catch(fail);
  assert.doesNotMatch(app.readLog(), /Downloading from:/, 'nothing was started');

  // The notice's switch asks first, then the download starts again.
  await page.locator('[data-sonner-toast]').getByRole('button', { name: 'Switch to Can sync' }).click();
  await page.getByTestId('confirm-yes').click(WAIT).catch(fail);
  await page.locator('[data-testid="settings-summary-download-failed"][data-kind="noConnection"]').waitFor(WAIT).catch(fail);
  const text = await failed.textContent();
  assert.match(text, /cannot reach the download server/);
  assert.doesNotMatch(text, /interrupted|Failed to|curl|127\.0\.0\.1|port/i, 'no raw error text');
});
