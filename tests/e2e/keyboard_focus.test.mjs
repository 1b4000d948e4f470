// The meeting page for a user who works with the keyboard only: a control the Tab key lands on
// shows itself, including the delete buttons of a bookmark and an action item, which appear under
// the pointer only, and the transcript's search field, drawn without an outline of its own. On the
// home page, the record tile started with Enter gives way to the live view, which takes the focus.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openMainWindow, openRecordOnlyHome } from './browser.mjs';
import { startPulse } from './pulse.mjs';
import { saveMeeting, scaled, startApp, waitUntil } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };

/** The focused element's test id, name and opacity. */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return { id: element?.getAttribute('data-testid') ?? '', name: element?.getAttribute('title') ?? element?.innerText ?? '', opacity: element ? getComputedStyle(element).opacity : '' };
  });

test("the delete buttons of a meeting's bookmark and action item show when the Tab key reaches them", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const meetingId = await saveMeeting(app, 'Übergabe Lagerroboter', ['Wir prüfen die Ladestationen.', 'Jana bucht die Schulung.']);
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('tab-transcript').click(WAIT).catch(fail);
  await page.getByTestId('collab-local-open').click(WAIT).catch(fail);

  const rows = [
    { tab: 'collab-tab-bookmarks', field: 'bookmark-time', text: '0:05', add: 'bookmark-add', row: 'bookmark-row' },
    { tab: 'collab-tab-actions', field: 'action-text', text: 'Schulung buchen', add: 'action-add', row: 'action-item' },
  ];
  for (const { tab, field, text, add, row } of rows) {
    await page.getByTestId(tab).click(WAIT).catch(fail);
    await page.getByTestId(field).fill(text, WAIT).catch(fail);
    await page.getByTestId(add).click();
    const added = page.getByTestId(row).first();
    await added.waitFor(WAIT).catch(fail);
    // The last control of the row is its delete button: reached by Tab from the row's previous control.
    const controls = added.locator('button, input');
    await controls.nth((await controls.count()) - 2).focus();
    await page.keyboard.press('Tab');
    let now = await focused(page);
    await waitUntil(async () => (now = await focused(page)).opacity === '1', 5_000, () => `${row}: the focused ${JSON.stringify(now)} stays invisible`, { logs: false });
    assert.equal(await added.evaluate((element) => element.contains(document.activeElement)), true, `${row}: Tab left the row`);
  }
});

test("the transcript's search field shows when the Tab key reaches it", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const meetingId = await saveMeeting(app, 'Budget review', ['We review the budget.', 'Ana sends the figures.']);
  await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(meetingId)}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('tab-transcript').click(WAIT).catch(fail);
  const field = page.getByTestId('transcript-search');
  await field.waitFor(WAIT).catch(fail);
  // How the field and the box around it look: with the focus from the Tab key, it must differ.
  const look = () =>
    field.evaluate((element) =>
      [element, element.parentElement].map((e) => {
        const style = getComputedStyle(e);
        return [style.outlineStyle, style.outlineWidth, style.outlineColor, style.boxShadow, style.borderColor].join(' ');
      }),
    );
  // Each look is taken once the page's transitions have ended.
  const settled = () => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  await settled();
  const before = await look();
  await page.getByTestId('tab-transcript').focus();
  let reached = false;
  for (let i = 0; i < 40 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await field.evaluate((element) => element === document.activeElement);
  }
  assert.equal(reached, true, 'the Tab key never reached the search field');
  await settled();
  assert.notDeepEqual(await look(), before, 'the focused search field looks as it does without the focus');
});

test('a recording started from the record tile with Enter puts the focus on the live view, not the page', async (t) => {
  const pulse = await startPulse(t);
  const { page, fail, tile } = await openRecordOnlyHome(t, pulse);
  await tile.focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('live-view').waitFor(WAIT).catch(fail);
  // The meeting's title, read first, and the place from which Tab goes on through the live view.
  await waitUntil(
    () => page.evaluate(() => document.activeElement?.getAttribute('data-testid') === 'live-title'),
    5_000,
    () => 'the focus never came to the live view',
    { logs: false },
  );
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement?.tagName), 'BODY', 'Tab from the title found no control');
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
});
