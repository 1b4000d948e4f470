// A meeting's page in headless Chromium against the release-candidate program and the online
// service stand-in: the sharing menu asks the program, which asks the user, and shows what the
// sync made of it; the online summary signs in through the browser, asks for the notice, and shows
// the summary with the speakers' names that never left the computer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finishFirstRun, goOnlineInPage, openBrowser } from './browser.mjs';
import { startSignedOut } from './cloud_stand_in.mjs';
import { scaled, waitUntil } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };
// A dictionary key shown instead of its text.
const UNTRANSLATED = /\b(?:summaryPanel|onlineSummary|v1[89]\d?|v20|summaryUi|up|common)\.[A-Za-z0-9_.]*[A-Za-z0-9_]\b/;

const TRANSCRIPT = [
  { id: 's1', text: 'We ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4, speaker_key: 'SPEAKER_00' },
  { id: 's2', text: 'Agreed, with tests.', timestamp: '00:04', audio_start_time: 4, audio_end_time: 9, duration: 5, speaker_key: 'SPEAKER_01' },
];

test('a meeting is shared from its page, and its online summary signs in, asks for the notice and names the speakers', async (t) => {
  const { page, consoleLines } = await openBrowser(t);
  await page.setViewportSize({ width: 1400, height: 850 });
  const { cloud, opener, app } = await startSignedOut(t, { follow: true });
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  await goOnlineInPage(page, app);

  const { meeting_id: id } = await app.call('api_save_transcript', { meetingTitle: 'Release planning', transcripts: TRANSCRIPT });
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(id)}`, { waitUntil: 'domcontentloaded' });
  const menuButton = page.getByTestId('share-menu-button');
  const panel = page.getByTestId('share-panel');
  const openMenu = async () => {
    if (!(await panel.isVisible())) await menuButton.click();
    await panel.waitFor(WAIT).catch(fail);
  };
  const sharedAs = (level) => page.locator(`[data-testid="share-menu-button"][aria-label="Sharing: ${level}"]`).waitFor(WAIT).catch(fail);
  await sharedAs('This computer only');
  // A meeting kept on this computer is never summarised online.
  await page.getByTestId('online-summary-local-only').waitFor(WAIT).catch(fail);

  // "Only me": the program asks in the page before the meeting may leave the computer.
  await openMenu();
  assert.match(await panel.innerText(), /Who can see “Release planning”\?/);
  await page.getByTestId('share-level-2').click();
  await page.getByTestId('confirm-yes').click();
  await sharedAs('Only me');
  // Signed out, the sync cannot upload it and says so.
  await openMenu();
  await panel.getByTestId('share-status').filter({ hasText: 'Sign in again to sync.' }).waitFor(WAIT).catch(fail);
  assert.equal(await panel.getByTestId('share-follow-up').innerText(), 'Try again');
  await page.keyboard.press('Escape');

  // The online summary signs in first (the browser stand-in follows the address), then asks for the notice.
  cloud.script('POST /api/v1/desktop/summarize', { status: 200, json: { summary: 'SPK1 decided to ship on Friday; SPK2 asked for tests.' } });
  await page.getByTestId('online-summary-button').click();
  await page.getByTestId('summary-options-start').click();
  const consent = page.getByTestId('consent-dialog');
  await consent.waitFor(WAIT).catch(fail);
  assert.equal(opener.opened().length, 1);
  await consent.getByRole('button', { name: 'Agree and summarise' }).click();
  const result = page.locator('[data-testid="summary-result"][data-source="cloud"]');
  await result.waitFor(WAIT).catch(fail);
  const names = await page.getByTestId('segment-speaker').allTextContents();
  assert.equal(names.length, 2);
  assert.ok((await result.innerText()).includes(`${names[0]} decided to ship on Friday; ${names[1]} asked for tests.`), await result.innerText());
  const [sent] = cloud.apiRequests('POST /api/v1/desktop/summarize');
  for (const name of names) assert.ok(!sent.body.includes(name), `the request holds ${name}`);
  const done = page.getByTestId('online-summary-button');
  assert.equal(await done.innerText(), 'Cloud summary made');
  assert.equal(await done.isDisabled(), true);

  // The sign-in started a sync pass: the meeting is uploaded and its setting in force.
  await page.locator('[data-testid="share-sync-badge"][data-state="synced"]').waitFor(WAIT).catch(fail);
  assert.equal(cloud.apiRequests('POST /api/v1/import/qvpkg').length, 1);

  // "Anyone with the link": nobody needs to be named; after the program's question the sync brings the link.
  await openMenu();
  await page.getByTestId('share-level-5').click();
  await page.getByTestId('share-people-done').click();
  await page.getByTestId('confirm-yes').click();
  await sharedAs('Anyone with link');
  await page.locator('[data-testid="share-sync-badge"][data-state="synced"]').waitFor(WAIT).catch(fail);
  const srv = [...cloud.service.meetings.keys()][0];
  const linkReads = () => cloud.apiRequests(`GET /api/v1/meetings/${srv}/share-link`).length;
  const readsBefore = linkReads();
  await page.keyboard.press('Escape');
  await openMenu();
  const link = panel.getByTestId('share-link');
  await link.waitFor(WAIT).catch(fail);
  assert.equal(await link.getByRole('textbox').inputValue(), `https://share.example/${srv}`);
  // Opening the menu of a meeting shared by link asks the service for its current link.
  await waitUntil(() => linkReads() > readsBefore, 10_000, () => 'the menu never asked for the current link');

  assert.equal((await page.getByTestId('meeting-details').innerText()).match(UNTRANSLATED)?.[0] ?? null, null);
});
