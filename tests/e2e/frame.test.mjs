// The web UI's frame in headless Chromium against the real program: first run, rail, library,
// routes and the interface language. Screenshots of the main screens at the main window's size
// are written to tests/e2e/artifacts/ for a person to look at.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const VIEWPORT = { width: 1100, height: 700 };
const WAIT = { timeout: scaled(15_000) };

async function screenshot(t, page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  // Notices about commands that other parts of the program have not brought yet are closed, so
  // the picture shows the screen's own layout; what they said goes to the test's diagnostics.
  const notices = page.locator('[data-sonner-toast]');
  for (const text of await notices.allTextContents()) t.diagnostic(`notice closed before the ${name} screenshot: ${text}`);
  for (const close of await notices.locator('[data-close-button]').all()) await close.click().catch(() => {});
  // Fonts and the entry animations settle first, so the picture shows the resting layout.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(700);
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

/**
 * Whether the program has every one of these commands (a missing one answers "... not found").
 * Each is called with no arguments, so only commands for which that is harmless may be asked.
 */
async function hasCommands(app, ...commands) {
  for (const command of commands) {
    const { answer } = await app.invoke(command, {});
    if (answer && answer.ok === false && /not found/i.test(String(answer.error))) return false;
  }
  return true;
}

async function open(t, options = {}) {
  const { page, consoleLines } = await openBrowser(t);
  await page.setViewportSize(VIEWPORT);
  const app = await startApp(t, options);
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  return { page, app, fail };
}

/** Waits until the files screen knows what there is to download and shows its final buttons. */
async function filesListed(page, fail) {
  await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(WAIT).catch(fail);
}

test('a fresh data folder opens on the first run', async (t) => {
  const { page, fail } = await open(t);
  await page.getByTestId('first-run').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('nav-rail').count(), 0);
  assert.match(await page.locator('h1').first().textContent(), /Welcome to Mirola/);
  // The ten interface languages, with their own names.
  assert.equal(await page.locator('[data-testid^="ui-language-"]').count(), 10);
  await screenshot(t, page, 'first-run');
  // A choice applies to the screen at once.
  await page.getByTestId('ui-language-zh-TW').click();
  await page.locator('h1', { hasText: '歡迎使用 Mirola' }).waitFor(WAIT).catch(fail);
});

test('an unknown path shows the not-found page, and every route has a page of its own', async (t) => {
  const { page, app, fail } = await open(t);
  const missing = await app.request('GET', '/no/such/page');
  assert.equal(missing.status, 404);
  assert.match(missing.body, /<title>404: This page could not be found.<\/title>/);
  for (const route of ['/meetings', '/recbar', '/notes/action-items', '/auth/callback']) {
    assert.equal((await app.request('GET', route)).status, 200, route);
  }
  assert.equal((await app.request('GET', '/notes/unknown')).status, 404);
  assert.equal((await app.request('GET', '/assets/missing.js')).status, 404);

  await finishFirstRun(page, fail, WAIT);
  await page.goto(`${app.url}/no/such/page`);
  await page.getByTestId('not-found').waitFor(WAIT).catch(fail);
  assert.match(await page.getByTestId('not-found').textContent(), /404.*This page could not be found\./);
  assert.equal(await page.title(), '404: This page could not be found.');
  await page.getByTestId('nav-rail').waitFor(WAIT);
});

test('home and library screens, and the rail follows the interface language', async (t) => {
  const { page, app, fail } = await open(t);
  await finishFirstRun(page, fail, { ...WAIT, language: 'zh-TW' });
  await page.getByTestId('home-page').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('rail-home').textContent(), '首頁');

  // Another window switches the language; this one follows through the shared storage.
  const other = await page.context().newPage();
  await other.goto(`${app.url}/recbar`);
  await other.evaluate(() => localStorage.setItem('tovrinax.uiLanguage', 'en'));
  await page.getByTestId('rail-home').getByText('Home').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('rail-meetings').textContent(), 'Meetings');
  assert.equal(await page.getByTestId('rail-settings').textContent(), 'Settings');
  assert.equal(await page.getByTestId('rail-version').textContent(), 'V2.1.9');
  await other.close();
  await screenshot(t, page, 'home');

  await page.getByTestId('rail-meetings').click();
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  assert.equal(new URL(page.url()).pathname, '/meetings');
  await screenshot(t, page, 'library');
});

test('after the first run creates the database the rail and the empty library appear', async (t) => {
  const { page, app, fail } = await open(t);
  await page.getByTestId('first-run-start').click().catch(fail);
  await page.getByTestId('first-run-next').click();
  // The database is created in the background while the user reads the screens.
  await waitUntil(() => existsSync(path.join(app.dataDir, 'meeting_minutes.sqlite')), 10_000, 'the library file of the first run');
  // Nothing is installed and the program starts offline: downloading waits for the switch, "Later" finishes.
  await filesListed(page, fail);
  assert.equal(await page.getByTestId('first-run-download').isDisabled(), true);
  // Nothing is installed: the files the program needs say so, and the ones it can do without
  // (the summary model among them) stand under their own heading without being called needed.
  const optional = page.getByTestId('first-run-optional');
  assert.ok((await optional.getByRole('checkbox').count()) >= 1);
  assert.doesNotMatch(await optional.innerText(), /Needed/);
  assert.deepEqual(new Set(await page.getByTestId('first-run-required').getByTestId('first-run-badge').allTextContents()), new Set(['Needed']));
  // The total under the list is the sum the button names: the ticked files only.
  const size = /\d[\d.,]*\s*[KMG]B/;
  assert.equal(
    (await page.getByTestId('first-run-total').textContent()).match(size)?.[0],
    (await page.getByTestId('first-run-download').textContent()).match(size)?.[0],
  );
  await page.getByTestId('first-run-later').click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  // The completion stored the chosen models and the finished record, so a new window opens on the rail.
  const status = await app.call('get_onboarding_status');
  assert.equal(status.completed, true);
  assert.equal(status.current_step, 4);
  assert.match(status.model_status.selected_summary_model, /^gemma4:/);
  assert.equal(await app.call('check_first_launch'), false);
  await page.reload();
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('first-run').count(), 0);
  await page.getByTestId('rail-meetings').click();
  await page.getByTestId('library-empty').waitFor(WAIT).catch(fail);
});

test('meetings saved through the bridge are listed by date, and the project view survives a reload', async (t) => {
  const { page, app, fail } = await open(t);
  if (!(await hasCommands(app, 'api_get_meetings', 'api_save_transcript'))) {
    t.skip('waits for the meeting commands api_save_transcript and api_get_meetings (issue 9)');
    return;
  }
  await finishFirstRun(page, fail, WAIT);
  for (const title of ['Budget review', 'Design sync', 'Hiring plan']) {
    const segment = { id: `s-${title}`, text: `About ${title}`, timestamp: new Date().toISOString() };
    await app.call('api_save_transcript', { meetingTitle: title, transcripts: [segment], folderPath: null });
  }
  await page.goto(`${app.url}/meetings`);
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  // Today's three meetings in the day view, then one day line in the month view.
  await page.getByTestId('meeting-row').nth(2).waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('meeting-row').count(), 3);
  await page.getByRole('button', { name: 'Month' }).click();
  assert.equal(await page.getByTestId('day-group').count(), 1);
  assert.match(await page.getByTestId('day-group').textContent(), /3/);
  // The day picker offers only days with meetings; today's brings the day view back.
  await page.getByTestId('day-picker').click();
  const calendar = page.getByTestId('day-picker-calendar');
  assert.equal(await calendar.locator('button[type=button]:not([disabled])', { hasText: /^\d+$/ }).count(), 1);
  await calendar.locator('button:not([disabled])', { hasText: new RegExp(`^${new Date().getDate()}$`) }).click();
  assert.equal(await page.getByTestId('day-group').count(), 0);
  assert.equal(await page.getByTestId('meeting-row').count(), 3);

  await page.getByTestId('view-project').click();
  await page.reload();
  await page.getByTestId('unfiled-group').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('view-project').getAttribute('aria-selected'), 'true');
  // The group shows before the reloaded page has its meetings: the rows are waited for, then counted.
  await page.getByTestId('unfiled-group').getByTestId('meeting-row').nth(2).waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('unfiled-group').getByTestId('meeting-row').count(), 3);
});

test('the library\'s week in German ends on its Sunday in the week the clocks go forward', async (t) => {
  // German weeks run from Monday to Sunday; the clocks go forward on Sunday, 28 March 2027.
  const zone = 'Europe/Berlin';
  const { page, consoleLines } = await openBrowser(t, { timezoneId: zone });
  await page.setViewportSize(VIEWPORT);
  await page.clock.setFixedTime(new Date('2027-03-24T12:00:00+01:00'));
  const app = await startApp(t, { env: { TZ: zone } });
  await page.goto(app.startUrl);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await finishFirstRun(page, fail, { language: 'de' });
  await app.call('api_save_transcript', { meetingTitle: 'Budgetrunde', transcripts: [{ id: 's0', text: 'Das Budget steht.', timestamp: '00:00' }] });
  await page.goto(`${app.url}/meetings`);
  await page.getByTestId('library-panel').waitFor(WAIT).catch(fail);
  await page.getByRole('button', { name: 'Woche', exact: true }).click();
  assert.equal(await page.getByTestId('period-heading').textContent(), '22. März – 28. März 2027');
});

/** Sets the interface language as the settings page does, and reloads into it. */
async function useLanguage(page, fail, language) {
  await page.evaluate((code) => localStorage.setItem('tovrinax.uiLanguage', code), language);
  await page.reload();
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);
  await page.locator(`html[lang="${language}"]`).waitFor(WAIT).catch(fail);
}

const CHINESE = /[\u3400-\u9fff]/;

test('German, Simplified Chinese and English: one time form, German language names for German, one-language confirmation', async (t) => {
  // The home page shows its recording fields, the language chip among them, only when it finds a microphone.
  const pulse = await startPulse(t);
  const { page, app, fail } = await open(t, { env: { PULSE_SERVER: pulse.server } });
  await finishFirstRun(page, fail, { ...WAIT, language: 'de' });
  // The first run gives the live translation, left automatic, the language the German one links to.
  let target;
  await waitUntil(async () => (target = (await app.call('translator_get_settings')).target) === 'en', 20_000,
    () => `the translation target after a German first run is ${target}`);
  const segment = { id: 's-1', text: 'Hallo', timestamp: new Date().toISOString() };
  await app.call('api_save_transcript', { meetingTitle: 'Planung', transcripts: [segment], folderPath: null });

  const expected = {
    de: { close: 'Schließen', dialogClose: 'Schließen', yes: 'Auf „Sync möglich“ schalten', cancel: 'Abbrechen', title: /^Auf „Sync möglich“ schalten\?$/ },
    'zh-CN': { close: '关闭', dialogClose: '关闭', yes: '切到“可同步”', cancel: '取消', title: /^要切到“可同步”吗？$/ },
    en: { close: 'Close', dialogClose: 'Close', yes: 'Switch to “Can sync”', cancel: 'Cancel', title: /^Switch to “Can sync”\?$/ },
  };
  for (const language of ['de', 'zh-CN', 'en']) {
    await t.test(language, async () => {
      await useLanguage(page, fail, language);
      // The home page's recent meeting and the library's day row show the same time.
      const homeRow = page.getByTestId('home-page').getByTestId('meeting-row').first();
      await homeRow.waitFor(WAIT).catch(fail);
      const homeText = await homeRow.textContent();
      await page.getByTestId('rail-meetings').click();
      const libraryRow = page.getByTestId('library-panel').getByTestId('meeting-row').first();
      await libraryRow.waitFor(WAIT).catch(fail);
      const libraryTime = (await libraryRow.locator('p').nth(1).textContent()).split(' · ')[0];
      assert.match(libraryTime, /\d:\d\d/);
      assert.ok(homeText.includes(libraryTime), `${language}: home "${homeText}" and library "${libraryTime}" differ`);
      assert.doesNotMatch(libraryTime, /^0\d/, `${language}: an hour with a leading zero`);

      // The meeting-language names on the home chip and in its dialog.
      await page.getByTestId('rail-home').click();
      const chip = page.getByTestId('meeting-language-chip');
      const names = [await chip.textContent()];
      await chip.click();
      names.push(...(await page.getByTestId('meeting-language').locator('option').allTextContents()));
      await page.keyboard.press('Escape');
      if (language === 'de') {
        assert.equal(names[0], 'Deutsch');
        assert.ok(names.includes('Deutsch') && names.includes('Englisch'), names.join(', '));
        assert.deepEqual(names.filter((name) => CHINESE.test(name)), [], 'Chinese names in the German interface');
      }
      if (language === 'zh-CN') assert.ok(names.includes('英语'), names.join(', '));

      // The network switch asks in one language: its texts, its buttons and its close control.
      await page.getByTestId('rail-network').click();
      await page.getByTestId('network-panel').getByRole('button').nth(1).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.waitFor(WAIT).catch(fail);
      const want = expected[language];
      assert.match(await dialog.getByRole('heading').textContent(), want.title);
      assert.equal(await page.getByTestId('confirm-yes').textContent(), want.yes);
      assert.equal(await page.getByTestId('confirm-cancel').textContent(), want.cancel);
      assert.equal(await dialog.getByRole('button', { name: want.dialogClose, exact: true }).count(), 1);
      if (want.dialogClose !== want.close) assert.equal(await dialog.getByRole('button', { name: want.close }).count(), 0);
      // The modal dialog holds the pointer, so the notices stay in this picture.
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, `confirm-${language}.png`) });
      await page.getByTestId('confirm-cancel').click();
      await dialog.waitFor({ state: 'detached', ...WAIT });
      assert.deepEqual(await app.call('net_mode_get'), { online: false });
    });
  }
});

test('every rail button changes the page, opens something or is disabled; pop-overs close on Escape and outside presses', async (t) => {
  const { page, app, fail } = await open(t);
  await finishFirstRun(page, fail, WAIT);
  // From a route no rail button leads to, so every move shows.
  await page.goto(`${app.url}/s`);
  const rail = page.getByTestId('nav-rail');
  await rail.waitFor(WAIT).catch(fail);
  const count = await rail.getByRole('button').count();
  assert.ok(count >= 9, `only ${count} rail buttons`);
  for (let i = 0; i < count; i++) {
    const button = rail.getByRole('button').nth(i);
    const name = (await button.getAttribute('aria-label')) ?? (await button.textContent());
    if (await button.isDisabled()) {
      assert.match(await button.getAttribute('title'), /not available in this version yet/i, name);
      continue;
    }
    const toasts = await page.locator('[data-sonner-toast]').count();
    await button.click();
    // What the press does may take a few calls to the program: wait for it, a few seconds at most.
    let moved, panel, dialog, notice;
    for (const until = Date.now() + scaled(5000); Date.now() < until; ) {
      moved = new URL(page.url()).pathname !== '/s';
      panel = (await page.getByTestId('network-panel').count()) > 0;
      dialog = (await page.getByRole('dialog').count()) > 0;
      notice = (await page.locator('[data-sonner-toast]').count()) > toasts;
      if (moved || panel || dialog || notice) break;
      await page.waitForTimeout(100);
    }
    assert.ok(moved || panel || dialog || notice, `${name} did nothing`);
    if (panel) {
      // The network panel closes on Escape and on a press outside it.
      await page.keyboard.press('Escape');
      assert.equal(await page.getByTestId('network-panel').count(), 0, 'Escape left the network panel open');
      await button.click();
      await page.mouse.click(700, 300);
      assert.equal(await page.getByTestId('network-panel').count(), 0, 'a press outside left the network panel open');
    }
    if (notice) {
      // Notices speak in the page's font, not a system stack.
      const font = await page.locator('[data-sonner-toaster]').evaluate((list) => getComputedStyle(list).fontFamily);
      assert.match(font, /Source Sans 3/);
    }
    if (dialog) await page.keyboard.press('Escape');
    // Back without reloading the page, as the window's own navigation does.
    await page.evaluate(() => {
      history.replaceState(null, '', '/s');
      window.dispatchEvent(new Event('tovrinax:location'));
    });
  }

  // The day picker closes the same two ways.
  await page.goto(`${app.url}/meetings`);
  for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(300, 600)]) {
    await page.getByTestId('day-picker').click();
    await page.getByTestId('day-picker-calendar').waitFor(WAIT).catch(fail);
    await close();
    assert.equal(await page.getByTestId('day-picker-calendar').count(), 0);
  }
});
