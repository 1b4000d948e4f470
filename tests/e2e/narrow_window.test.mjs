// The pages in a narrow window (700 px wide, half of a small screen) and at 1280 px, in Japanese,
// whose labels are long and break between any two characters: nothing a user reads or presses
// lies under another part of the page, is squeezed to a sliver or runs out of the window.
// - the first run's three screens keep clear of the network box at the bottom left;
// - the meeting page's and the library's headers keep their titles readable and their buttons in the window;
// - the recording controls stay within the home page's column, their labels on one line;
// - a meeting's bookmarks and to-dos open beside their button within the window, clear of the
//   navigation rail, in either layout of the meeting page;
// - at 200 % zoom of a 1024×700 window (512×350 px) the ask page's buttons and the interface
//   language list stay in the window;
// - a meeting's sharing panel opens within the window, clear of the navigation rail, at 200 % zoom
//   and in a wide window;
// - at 200 % zoom a dialog taller than the window (About, a question) fits in it and scrolls.
// - a to-do whose text is one long address without spaces wraps within its row.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { openBrowser, openMainWindow, startRecordingFromHome, visit } from './browser.mjs';
import { saveMeeting, scaled, startApp, waitUntil } from './harness.mjs';
import { Microphone } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeScriptedWhisperModel } from './speech_models.mjs';

const WAIT = { timeout: scaled(30_000) };
const NARROW = { width: 700, height: 800 };
const WIDE = { width: 1280, height: 800 };

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const box = async (locator) => {
  const found = await locator.boundingBox();
  assert.ok(found, 'the element is on the page');
  return found;
};

/** The first run's buttons and texts that lie under the network box, once the screen is scrolled to its end. */
async function underNetworkBox(page) {
  await page.getByTestId('first-run').evaluate((flow) => flow.scrollTo(0, flow.scrollHeight));
  const network = await box(page.getByTestId('network-panel'));
  const hidden = [];
  for (const element of await page.getByTestId('first-run').locator('button, p, h1, label, li').all()) {
    const rect = await element.boundingBox();
    if (rect && rect.width > 0 && overlap(rect, network)) hidden.push((await element.innerText()).slice(0, 60));
  }
  return hidden;
}

test('in a narrow window the first run, the meeting page and the recording controls stay readable and within reach', async (t) => {
  const pulse = await startPulse(t);
  for (const args of [['set-default-source', 'mic'], ['set-default-sink', 'spk']]) execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  const app = await startApp(t, { env: { PULSE_SERVER: pulse.server } });
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.slice(-30).join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.setViewportSize(NARROW);
  await visit(page, app.startUrl).catch(fail);

  await page.getByTestId('ui-language-ja').click(WAIT).catch(fail);
  assert.deepEqual(await underNetworkBox(page), [], 'the welcome screen lies under the network box');
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').waitFor(WAIT).catch(fail);
  assert.deepEqual(await underNetworkBox(page), [], 'the languages screen lies under the network box');
  await page.getByTestId('first-run-next').click();
  await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(WAIT).catch(fail);
  assert.deepEqual(await underNetworkBox(page), [], 'the files screen lies under the network box');
  await page.locator('[data-testid="first-run-finish"], [data-testid="first-run-later"]').first().click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(WAIT).catch(fail);

  // The meeting page's header: the title and the date on their lines, every button in the window.
  const { meeting_id: meetingId } = await app.call('api_save_transcript', {
    meetingTitle: '週次定例ミーティング',
    transcripts: [{ id: 's1', text: '来週の予定を確認しました。', timestamp: '2026-03-02T09:00:00Z', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  for (const size of [NARROW, WIDE]) {
    await page.setViewportSize(size);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
    const title = page.getByTestId('meeting-title');
    await title.filter({ hasText: '週次定例ミーティング' }).waitFor(WAIT).catch(fail);
    const heading = await box(title);
    const date = await box(title.locator('xpath=following-sibling::p'));
    const lineHeight = await title.locator('xpath=following-sibling::p').evaluate((p) => parseFloat(getComputedStyle(p).lineHeight));
    assert.ok(heading.width >= 150, `${size.width} px: the title is squeezed to ${heading.width} px`);
    assert.ok(date.height < 2 * lineHeight, `${size.width} px: the date runs over ${Math.round(date.height / lineHeight)} lines`);
    const exportButton = await box(page.getByTestId('meeting-export'));
    assert.ok(exportButton.x + exportButton.width <= size.width, `${size.width} px: the export button runs out of the window`);

    // The library's header: its title on one line, its buttons in the window.
    await page.goto(`${app.url}/meetings`, { waitUntil: 'domcontentloaded' });
    const library = page.getByTestId('library-panel').locator('h1').first();
    await library.waitFor(WAIT).catch(fail);
    const lines = await library.evaluate((h1) => h1.getBoundingClientRect().height / parseFloat(getComputedStyle(h1).lineHeight));
    assert.ok(lines < 1.5, `${size.width} px: the library's title is broken over ${Math.round(lines)} lines`);
    for (const button of await library.locator('xpath=following-sibling::div').getByRole('button').all()) {
      const rect = await box(button);
      assert.ok(rect.x + rect.width <= size.width, `${size.width} px: "${await button.innerText()}" runs out of the window`);
    }
  }

  // The recording controls while a recording runs: within the home page's column, each label on one line.
  writeScriptedWhisperModel(path.join(app.dataDir, 'models', 'ggml-tiny.bin'), '[0.00] 会議を始めます。 [2.00]');
  await page.goto(`${app.url}/`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('home-speech-ready').waitFor(WAIT).catch(fail);
  // The test microphone gives silence until the test ends; a pipe that nobody writes gives no sound at all.
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  await startRecordingFromHome(page, fail);
  for (const size of [WIDE, NARROW]) {
    await page.setViewportSize(size);
    const controls = page.getByTestId('recording-controls');
    await page.getByTestId('mark-important').waitFor(WAIT).catch(fail);
    // The bar and its column measured in one frame, once the page has laid itself out for the
    // new size: on a busy machine the first frames after a resize still show the old layout.
    let column, bar;
    const within = async () => {
      ({ column, bar } = await controls.evaluate((element) => {
        const outer = element.offsetParent.getBoundingClientRect();
        const inner = element.getBoundingClientRect();
        return { column: { x: outer.x, width: outer.width }, bar: { x: inner.x, width: inner.width } };
      }));
      return bar.x >= column.x && bar.x + bar.width <= column.x + column.width;
    };
    await waitUntil(within, 10_000,
      () => `${size.width} px: the recording controls (${Math.round(bar.x)}–${Math.round(bar.x + bar.width)}) run out of their column (${Math.round(column.x)}–${Math.round(column.x + column.width)})`,
      { logs: false });
    for (const id of ['recording-stop', 'mark-important', 'mark-off', 'mark-notice']) {
      const button = page.getByTestId(id);
      if (id !== 'recording-stop') {
        const lines = await button.evaluate((element) => {
          const style = getComputedStyle(element);
          const inner = element.getBoundingClientRect().height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)
            - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
          return inner / parseFloat(style.lineHeight);
        });
        assert.ok(lines < 1.5, `${size.width} px: the label of ${id} is broken over ${Math.round(lines)} lines`);
      }
      const rect = await box(button);
      assert.ok(rect.x >= column.x && rect.x + rect.width <= column.x + column.width, `${size.width} px: ${id} lies outside the column`);
    }
  }
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
});

test("a meeting's bookmarks and to-dos open within the window, clear of the navigation rail, in either layout", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const meetingId = await saveMeeting(app, 'Übergabe Lagerroboter', ['Wir prüfen die Ladestationen.', 'Jana bucht die Schulung.']);
  for (const [size, layout] of [[WIDE, 'tabs'], [WIDE, 'columns'], [{ width: 800, height: 600 }, 'tabs']]) {
    await page.setViewportSize(size);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
    const toColumns = page.getByTestId('layout-to-columns');
    await page.locator('[data-testid="layout-to-columns"], [data-testid="layout-to-tabs"]').first().waitFor(WAIT).catch(fail);
    if ((layout === 'columns') === (await toColumns.isVisible())) await page.locator('[data-testid="layout-to-columns"], [data-testid="layout-to-tabs"]').first().click();
    if (layout === 'tabs') await page.getByTestId('tab-transcript').click(WAIT).catch(fail);
    await page.getByTestId('collab-local-open').click(WAIT).catch(fail);
    const panel = await box(page.getByTestId('meeting-collab-panel'));
    const rail = await box(page.getByTestId('nav-rail'));
    const where = `${size.width} px, ${layout}: the panel spans ${Math.round(panel.x)}–${Math.round(panel.x + panel.width)} px`;
    assert.ok(panel.x >= rail.x + rail.width, `${where}, under the rail that ends at ${Math.round(rail.x + rail.width)} px`);
    assert.ok(panel.x + panel.width <= size.width, `${where}, out of the window`);
    // Its first control takes a click, as nothing lies over it.
    await page.getByTestId('collab-tab-bookmarks').click({ timeout: scaled(5_000) }).catch(fail);
  }
});

test("at 200 % zoom the ask page's buttons and the interface language list stay in the window", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const zoomed = { width: 512, height: 350 };
  await page.setViewportSize(zoomed);
  await page.goto(`${app.url}/ask`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('ask-history').waitFor(WAIT).catch(fail);
  for (const button of await page.locator('header').getByRole('button').all()) {
    const rect = await box(button);
    assert.ok(rect.x + rect.width <= zoomed.width, `"${await button.innerText()}" runs out of the window to ${Math.round(rect.x + rect.width)} px`);
  }
  await page.goto(`${app.url}/settings`, { waitUntil: 'domcontentloaded' });
  const list = page.getByTestId('settings-ui-language');
  await list.waitFor(WAIT).catch(fail);
  const rect = await box(list);
  const card = await box(list.locator('xpath=..'));
  assert.ok(rect.x + rect.width <= Math.min(zoomed.width, card.x + card.width), `the interface language list runs to ${Math.round(rect.x + rect.width)} px, out of its box (${Math.round(card.x + card.width)} px)`);
});

test("a meeting's sharing panel opens within the window, clear of the navigation rail, at 200 % zoom and in a wide window", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const meetingId = await saveMeeting(app, 'Quartalsbesprechung der Vertriebsregion Süd-West mit sehr langem Titel', ['Wir prüfen die Ladestationen.']);
  for (const size of [{ width: 512, height: 350 }, WIDE]) {
    await page.setViewportSize(size);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('share-menu-button').click(WAIT).catch(fail);
    const panel = await box(page.getByTestId('share-panel'));
    const rail = await box(page.getByTestId('nav-rail'));
    const where = `${size.width} px: the panel spans ${Math.round(panel.x)}–${Math.round(panel.x + panel.width)} px`;
    assert.ok(panel.x >= rail.x + rail.width, `${where}, under the rail that ends at ${Math.round(rail.x + rail.width)} px`);
    assert.ok(panel.x + panel.width <= size.width, `${where}, out of the window`);
    // The question it opens with is read whole, as nothing lies over it.
    await page.getByTestId('share-level-1').click({ timeout: scaled(5_000) }).catch(fail);
  }
});

test('at 200 % zoom a dialog taller than the window fits in it and scrolls to its last control', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const zoomed = { width: 512, height: 350 };
  await page.setViewportSize(zoomed);
  await page.goto(`${app.url}/meetings`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('rail-about').click(WAIT).catch(fail);
  const dialog = page.getByTestId('about-dialog');
  const rect = await box(dialog);
  assert.ok(rect.y >= 0 && rect.y + rect.height <= zoomed.height, `About spans ${Math.round(rect.y)}–${Math.round(rect.y + rect.height)} px of a window ${zoomed.height} px high`);
  // Its close control and its last button are reached by scrolling within it and take a click.
  const last = dialog.getByRole('button').last();
  await last.scrollIntoViewIfNeeded();
  const lastRect = await box(last);
  assert.ok(lastRect.y >= 0 && lastRect.y + lastRect.height <= zoomed.height, `its last button lies at ${Math.round(lastRect.y)} px, out of the window`);
  await dialog.getByRole('button', { name: 'Close' }).click({ timeout: scaled(5_000) }).catch(fail);
  await dialog.waitFor({ state: 'detached', ...WAIT }).catch(fail);
});

test("a to-do whose text is one long address wraps within its row", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const meetingId = await saveMeeting(app, 'Übergabe Lagerroboter', ['Wir prüfen die Ladestationen.']);
  await page.setViewportSize(NARROW);
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('tab-transcript').click(WAIT).catch(fail);
  await page.getByTestId('collab-local-open').click(WAIT).catch(fail);
  await page.getByTestId('collab-tab-actions').click(WAIT).catch(fail);
  const address = `https://intranet.example.com/lager/roboter/ladestationen/${'pruefprotokoll'.repeat(12)}.pdf`;
  await page.getByTestId('action-text').fill(address, WAIT).catch(fail);
  await page.getByTestId('action-add').click();
  const row = page.getByTestId('action-item').first();
  await row.waitFor(WAIT).catch(fail);
  const text = row.getByText(address, { exact: true });
  const [rowBox, textBox] = [await box(row), await box(text)];
  assert.ok(textBox.x + textBox.width <= rowBox.x + rowBox.width + 1,
    `the text runs to ${Math.round(textBox.x + textBox.width)} px, past its row's end at ${Math.round(rowBox.x + rowBox.width)} px`);
  assert.equal(await text.evaluate((p) => p.scrollWidth <= p.clientWidth + 1), true, 'the text overflows its own box');
});
