// A long-time user's library in headless Chromium: 6,000 meetings with long titles in several
// scripts, 300 projects and one of them holding 2,000. The library by project draws only the
// meetings in view, follows the scroll and a group folded away, and keeps a selection made across
// groups in selection mode; the page of the project of 2,000 and a trash of 1,000 draw the rows in
// view as well.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { openMainWindow } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };

// The library written straight into the program's database: a meeting every five hours from
// 2021 on, the first 2,000 in one project, the next 3,000 spread over 299 more, the rest unfiled.
const LIBRARY = `
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)
INSERT INTO projects (id, name, created_at, updated_at)
SELECT printf('project-%03d', i), printf('Projekt %d – %s', i, CASE i % 3 WHEN 0 THEN 'Atlas' WHEN 1 THEN 'Борей' ELSE '天枢' END),
       '2021-01-01T09:00:00+00:00', '2021-01-01T09:00:00+00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999)
INSERT INTO meetings (id, title, created_at, updated_at)
SELECT printf('big-%05d', i),
       CASE i % 4
         WHEN 0 THEN printf('Réunion trimestrielle numéro %d — révision des priorités et des budgets de la région', i)
         WHEN 1 THEN printf('Еженедельное совещание №%d: план выпуска и распределение задач между командами', i)
         WHEN 2 THEN printf('第%d次产品路线图评审会议：讨论下一季度的功能优先级和预算分配', i)
         ELSE printf('اجتماع فريق المبيعات رقم %d لمراجعة الأهداف الفصلية', i) END,
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-04 09:00:00', printf('+%d hours', i * 5)),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-04 09:00:00', printf('+%d hours', i * 5)) FROM n;
INSERT INTO project_meetings (meeting_id, project_id, added_at)
SELECT id, CASE WHEN rowid <= 2000 THEN 'project-000' ELSE printf('project-%03d', 1 + rowid % 299) END, created_at
FROM meetings WHERE rowid <= 5000;
COMMIT;
`;

test('the library by project draws the meetings in view of 6,000 in 300 projects and keeps a selection across groups', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite')], { input: LIBRARY });
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.getByTestId('rail-meetings').click().catch(fail);
  await page.getByTestId('view-project').click().catch(fail);
  const groups = page.getByTestId('project-group');
  const rows = page.getByTestId('meeting-row');
  const list = page.getByTestId('library-list');
  await rows.first().waitFor(WAIT).catch(fail);
  assert.equal(await groups.count(), 300);
  const atlas = groups.filter({ hasText: 'Projekt 0 – Atlas' });
  assert.equal(await atlas.locator(':scope > div').first().textContent(), 'Projekt 0 – Atlas2,000');
  // A screenful of rows and a few beside it, not 6,000.
  const drawn = async () => rows.count();
  assert.ok((await drawn()) < 60, `${await drawn()} rows drawn`);
  assert.match(await rows.first().textContent(), /رقم 1999 /);

  // Far down the first project the rows in view are drawn, and only they.
  await list.evaluate((box) => (box.scrollTop = 1000 * 56));
  // The number in each drawn title of the project, newest first as 1999, 1998, …
  const numbers = async () => (await atlas.getByTestId('meeting-row').allTextContents()).map((text) => Number(/(\d+)/.exec(text)[1]));
  await waitUntil(async () => (await numbers()).some((n) => n < 1200), 10_000, () => 'the rows of the middle of the project were not drawn');
  assert.ok((await drawn()) < 60, `${await drawn()} rows drawn`);
  for (const n of await numbers()) assert.ok(n > 800 && n < 1200, `meeting ${n} drawn in the middle of the project`);

  // Folded away, the first project leaves the next groups' rows in view.
  await list.evaluate((box) => (box.scrollTop = 0));
  await page.getByRole('button', { name: 'Collapse: Projekt 0 – Atlas' }).click();
  const next = groups.nth(1);
  await next.getByTestId('meeting-row').first().waitFor(WAIT).catch(fail);
  assert.ok((await drawn()) < 60, `${await drawn()} rows drawn`);

  // A selection made in several groups, scrolled away and back, keeps every meeting chosen.
  await page.getByTestId('library-select-mode').click();
  const check = async (box) => {
    await box.check();
    return box.getAttribute('aria-label');
  };
  const chosen = [await check(next.getByTestId('library-select').first()), await check(next.getByTestId('library-select').nth(1))];
  await list.evaluate((box) => (box.scrollTop = box.scrollHeight));
  const unfiled = page.getByTestId('unfiled-group').getByTestId('library-select');
  await unfiled.first().waitFor(WAIT).catch(fail);
  chosen.push(await check(unfiled.last()));
  await list.evaluate((box) => (box.scrollTop = 0));
  await next.getByTestId('library-select').first().waitFor(WAIT).catch(fail);
  await page.getByTestId('unfiled-group').getByTestId('meeting-row').first().waitFor({ state: 'detached', ...WAIT }).catch(fail);
  assert.deepEqual(
    await page.getByTestId('library-select').evaluateAll((boxes) => boxes.filter((b) => b.checked).map((b) => b.getAttribute('aria-label'))),
    chosen.slice(0, 2),
  );
  assert.equal(await page.getByTestId('library-selection-bar').locator('span').first().textContent(), '3 selected');
  await list.evaluate((box) => (box.scrollTop = box.scrollHeight));
  await unfiled.first().waitFor(WAIT).catch(fail);
  assert.equal(await unfiled.last().isChecked(), true);
});

test("a project page of 2,000 meetings and a trash of 1,000 draw the rows in view and follow the scroll", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  await page.setViewportSize({ width: 1400, height: 900 });
  const deleted = "UPDATE meetings SET deleted_at = '2026-12-20T09:00:00+00:00' WHERE rowid > 5000;\n";
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite')], { input: LIBRARY + deleted });
  await page.goto(`${app.url}/project?id=project-000`, { waitUntil: 'domcontentloaded' });
  const meetings = page.locator('[data-meeting]');
  await meetings.first().waitFor(WAIT).catch(fail);
  const count = async (rows) => rows.count();
  assert.ok((await count(meetings)) < 100, `${await count(meetings)} meetings drawn`);
  const firstShown = await meetings.first().getAttribute('data-meeting');
  // At the end of the page the last meetings are drawn, and the first ones no longer.
  await page.getByTestId('main-area').evaluate((box) => (box.scrollTop = box.scrollHeight));
  await waitUntil(async () => (await page.locator(`[data-meeting="${firstShown}"]`).count()) === 0, 10_000, () => 'the first meetings stayed drawn at the end of the page');
  await meetings.first().waitFor(WAIT).catch(fail);
  assert.ok((await count(meetings)) < 100, `${await count(meetings)} meetings drawn at the end`);

  await page.evaluate(() => window.dispatchEvent(new CustomEvent('tovrinax:open-trash')));
  const rows = page.getByTestId('trash-row');
  await rows.first().waitFor(WAIT).catch(fail);
  assert.ok((await count(rows)) < 100, `${await count(rows)} trash rows drawn`);
  const firstRow = await rows.first().textContent();
  await rows.first().locator('xpath=ancestor::div[contains(@class, "overflow-y-auto")][1]').evaluate((box) => (box.scrollTop = box.scrollHeight));
  await waitUntil(async () => (await rows.first().textContent()) !== firstRow, 10_000, () => 'the trash list did not follow the scroll');
  assert.ok((await count(rows)) < 100, `${await count(rows)} trash rows drawn at the end`);
});
