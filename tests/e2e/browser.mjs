// Debian's Chromium driven by playwright-core: headless, one browser per test file, a fresh context
// (its own cookies, storage and cache) for each test, always closed.
// We never download a browser: CHROMIUM_BIN may point elsewhere, /usr/bin/chromium by default.
// Playwright's own default limit is stretched by the run's slowdown; a `timeout` given to
// Playwright or to a helper here is written `scaled(ms)` (harness.mjs).

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { scaled, startApp, waitUntil } from './harness.mjs';
import { Microphone } from './microphone.mjs';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// The file's browser, started by its first test that needs one and closed after its last: a
// browser of its own for every test took a second of processor time more each (its start, a new
// profile on disk, its end) than a fresh context in a running one, which shares nothing with the
// contexts before it. One that has ended (a crash) is started again for the next test.
let browser = null;
function runningBrowser() {
  if (!browser) {
    const launched = chromium.launch({
      executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
      headless: true,
      timeout: scaled(180_000),
      args: CHROMIUM_ARGS,
    });
    browser = launched;
    launched.then((started) => started.on('disconnected', () => browser === launched && (browser = null)), () => {
      if (browser === launched) browser = null;
    });
  }
  return browser;
}
/** Closes the file's browser; the next test that needs one starts another. */
export async function closeBrowser() {
  const last = browser;
  browser = null;
  await (await last?.catch(() => null))?.close();
}
// A test file's browser closes after its last test; a script that is no test file (node:test would
// report on it) closes the browser itself.
if (process.env.NODE_TEST_CONTEXT !== undefined || /\.test\.mjs$/.test(process.argv[1] ?? '')) after(closeBrowser);

/** A fresh context of `browser` for one test and a page of it; the context is closed when the test ends. */
async function openContext(t, browser, { timezoneId } = {}) {
  const context = await browser.newContext({
    // The page's system language, whatever the machine's: the first run starts from it.
    locale: 'en-US',
    // The computer's zone as the test gives it to the program too, else the machine's.
    ...(timezoneId ? { timezoneId } : {}),
  });
  const close = () => context.close();
  t.after(close);
  context.setDefaultTimeout(scaled(30_000));
  context.setDefaultNavigationTimeout(scaled(30_000));
  const page = await context.newPage();
  // What the page says on its console helps when an assertion fails.
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  return { context, page, consoleLines, close };
}

/**
 * Opens a fresh context of the file's browser for one test and answers a page of it; the context
 * is closed when the test ends. `timezoneId` places the page in that zone.
 */
export async function openBrowser(t, options = {}) {
  return openContext(t, await runningBrowser(), options);
}

/**
 * A page of a browser of its own that keeps the pages it leaves in its back/forward cache, as a
 * user's browser does (Playwright's launch turns that cache off); closed when the test ends.
 */
export async function openBrowserWithPageCache(t) {
  const own = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    timeout: scaled(180_000),
    args: CHROMIUM_ARGS,
    ignoreDefaultArgs: ['--disable-back-forward-cache'],
  });
  // Closed after its context, whose own close comes first.
  const opened = await openContext(t, own).catch(async (error) => {
    await own.close();
    throw error;
  });
  t.after(() => own.close());
  return opened;
}

/**
 * Visits `url` as page.goto does (up to the "load" event), and when the visit runs out of time
 * says which of the page's requests were still open and when each began, so a hang shows whether
 * the program, the page or the browser held it.
 */
export async function visit(page, url, { timeout = scaled(30_000) } = {}) {
  const began = Date.now();
  const open = new Map();
  const seen = [];
  const start = (request) => {
    open.set(request, Date.now() - began);
    seen.push(`${Date.now() - began} ms ${request.method()} ${request.url()}`);
  };
  const end = (request) => open.delete(request);
  page.on('request', start);
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  try {
    return await page.goto(url, { timeout });
  } catch (error) {
    const pending = [...open].map(([request, at]) => `${at} ms ${request.method()} ${request.url()}`);
    error.message += `\nrequests still open: ${pending.length ? pending.join('; ') : 'none'}\nrequests of the visit:\n${seen.join('\n')}`;
    throw error;
  } finally {
    page.off('request', start);
    page.off('requestfinished', end);
    page.off('requestfailed', end);
  }
}

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');

/**
 * Clicks `locator` as `locator.click(options)` does; when the click never lands (a dialog's overlay
 * over the page, a button that stays away), the error names each dialog open on the page with its
 * text, and a screenshot of the page is kept as artifacts/NAME.png, so a failure on a busy machine
 * says what covered the page.
 */
export async function clickOrSayWhy(page, locator, name, options) {
  try {
    await locator.click(options);
  } catch (error) {
    const dialogs = await page
      .evaluate(() =>
        [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].map(
          (dialog) => `${dialog.getAttribute('data-testid') ?? dialog.getAttribute('role')}: ${dialog.innerText.replace(/\s+/g, ' ').slice(0, 600)}`,
        ),
      )
      .catch((why) => [`(the page could not be read: ${why.message})`]);
    mkdirSync(ARTIFACTS, { recursive: true });
    const shot = path.join(ARTIFACTS, `${name}.png`);
    const kept = await page.screenshot({ path: shot, timeout: scaled(10_000) }).then(() => `screenshot: ${shot}`, (why) => `no screenshot: ${why.message}`);
    error.message += `\ndialogs open: ${dialogs.length ? dialogs.join('\n  ') : 'none'}\n${kept}`;
    throw error;
  }
}

/**
 * Waits until the fonts are loaded and every finite animation (a dialog's entry, a toast's) has
 * ended or was cancelled, so a screenshot shows the resting layout.
 */
export async function atRest(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });
}

/**
 * Goes through the first run as a user does: the interface language on the first screen, the
 * meeting languages, then "Later" (or "Get started") on the files screen, whose completion
 * reloads the page into the main window. `fail` turns a wait that ran out into the test's error.
 */
export async function finishFirstRun(page, fail, { language = 'en', timeout = scaled(20_000) } = {}) {
  const wait = { timeout };
  await page.getByTestId('first-run').waitFor(wait).catch(fail);
  await page.getByTestId(`ui-language-${language}`).click();
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').click();
  await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(wait).catch(fail);
  await page.locator('[data-testid="first-run-finish"], [data-testid="first-run-later"]').first().click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(wait).catch(fail);
}

/** Starts a recording from the home page's record tile; the meeting-language question, when asked, is confirmed. */
export async function startRecordingFromHome(page, fail, { timeout = scaled(30_000) } = {}) {
  const wait = { timeout };
  await page.locator('[data-testid="home-record"]:not([disabled])').click(wait).catch(fail);
  const question = page.getByRole('dialog').locator('button[type="submit"]');
  await Promise.race([page.getByTestId('live-view').waitFor(wait), question.waitFor(wait)]).catch(fail);
  if (await question.isVisible()) await question.click();
  await page.getByTestId('live-view').waitFor(wait).catch(fail);
}

/** Turns the network switch online from the rail, as a user does; the program asks in the page first. */
export async function goOnlineInPage(page, app) {
  await page.getByTestId('rail-network').click();
  await page.getByTestId('network-panel').getByRole('button').nth(1).click();
  await page.getByTestId('confirm-yes').click();
  await waitUntil(async () => (await app.call('net_mode_get')).online, 10_000, () => 'the switch never went online');
}

/**
 * Chromium on the main window of the running program `app`, at the main window's size, with the
 * first run done. `fail` throws with the page's console and the end of the program's log.
 * `timeout` bounds each wait of the first run; `language` is the interface language chosen in it.
 */
export async function openMainWindow(t, app, { timeout = scaled(20_000), language = 'en' } = {}) {
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\npage: ${page.url()}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { timeout, language });
  return { page, fail };
}

/**
 * Waits until `condition` (a function run in the page) is true, as `waitUntil` waits, for
 * `timeoutMs` on an idle machine. The page's policy runs no script text, which
 * page.waitForFunction needs once its first look finds the condition false, so the page is asked
 * again and again instead.
 */
export async function waitInPage(page, condition, timeoutMs) {
  await waitUntil(() => page.evaluate(condition), timeoutMs, () => `the page never came to ${condition}`);
}

/**
 * Plays the open meeting page's recording from its player bar, which is there: "played" once it
 * played past its first second (and is paused again), the player's error, or "not played in time"
 * after `timeout`.
 */
export async function playFromPlayerBar(page, { timeout = scaled(20_000) } = {}) {
  await page.getByTestId('player-toggle').click();
  // The page's policy runs no script text, so the state is read by polling, not waitForFunction.
  const until = Date.now() + timeout;
  for (;;) {
    const state = await page.getByTestId('player-audio').evaluate((audio) =>
      audio.error ? `error ${audio.error.code}: ${audio.error.message}` : !audio.paused && audio.currentTime >= 1 ? 'played' : null);
    if (state) {
      if (state === 'played') await page.getByTestId('player-toggle').click();
      return state;
    }
    if (Date.now() > until) return 'not played in time';
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * The program on the test sound server `pulse` with Chromium on its home page, the first run
 * done. `fail` throws with the page's console and the end of the program's log.
 */
export async function openHomeWithSound(t, pulse) {
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);
  return { app, page, fail };
}

/**
 * Records a meeting from the home page as a user does: the record tile, `samples` said into the
 * test microphone, the live line of `words`, the stop, and the meeting page it opens. Answers the
 * meeting's id.
 */
export async function recordWordsFromHome(t, page, pulse, { samples, words }, fail) {
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  await startRecordingFromHome(page, fail);
  await microphone.say(samples);
  await page.getByTestId('live-line').filter({ hasText: words }).first().waitFor({ timeout: scaled(60_000) }).catch(fail);
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  microphone.close();
  return new URL(page.url()).searchParams.get('id');
}

/**
 * The program on the test sound server `pulse` with Chromium on its home page, the first run done
 * and record-only on, the record tile ready. `fail` throws with the page's console and the log.
 */
export async function openRecordOnlyHome(t, pulse) {
  const { app, page, fail } = await openHomeWithSound(t, pulse);
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  // The tile waits for the device check.
  const tile = page.locator('[data-testid="home-record"]:not([disabled])');
  await tile.waitFor({ timeout: scaled(20_000) }).catch(fail);
  return { app, page, fail, tile };
}
