// The calendar in the program: a subscription to a feed served on loopback and the week on the
// calendar page, in the interface language's date forms.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { startFeedServer } from './calendar_feed.mjs';
import { startApp } from './harness.mjs';

const pad = (n) => String(n).padStart(2, '0');
const localStamp = (d) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}T${pad(d.getHours())}${pad(d.getMinutes())}00`;

function thisMonday() {
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() - ((day.getDay() + 6) % 7));
  return day;
}

test('a subscribed feed shows its week on the calendar page in the interface language', async (t) => {
  const feeds = await startFeedServer(t);
  const monday = thisMonday();
  const at = (days, hours) => new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + days, hours);
  // Floating times: the program places them in the computer's zone, as the page shows them.
  feeds.write(
    'team.ics',
    [
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Feeds//EN',
      'BEGIN:VEVENT', 'UID:standup@example.com', 'SUMMARY:Stand-up', `DTSTART:${localStamp(at(0, 9))}`,
      `DTEND:${localStamp(at(0, 10))}`, 'RRULE:FREQ=DAILY;COUNT=3', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:review@example.com', 'SUMMARY:Review', `DTSTART:${localStamp(at(4, 14))}`,
      `DTEND:${localStamp(at(4, 15))}`, 'END:VEVENT',
      'END:VCALENDAR', '',
    ].join('\r\n'),
  );

  const { page, consoleLines } = await openBrowser(t);
  const app = await startApp(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { language: 'de' });

  // Added through the settings guide: the link checked, test-read, then subscribed.
  const go = (where) =>
    page.evaluate((to) => {
      window.history.pushState({}, '', to);
      window.dispatchEvent(new PopStateEvent('popstate'));
    }, where);
  await go('/settings?tab=calendar');
  await page.getByTestId('calendar-guide-outlook').click({ timeout: 15_000 }).catch(fail);
  await page.getByTestId('calendar-add-url').fill(feeds.url('team.ics'));
  assert.match(await page.getByTestId('calendar-link-check').textContent(), /^✅ /);
  await page.getByTestId('calendar-test').click();
  const result = page.getByTestId('calendar-test-result');
  await result.waitFor({ timeout: 15_000 }).catch(fail);
  assert.match(await result.textContent(), /^✅ .*\b4\b/);
  await page.getByTestId('calendar-add-name').fill('Team');
  await page.getByTestId('calendar-add-button').click();
  await page.getByTestId('calendar-row').waitFor({ timeout: 15_000 }).catch(fail);
  const [added] = await app.call('calendar_list');
  assert.equal(added.name, 'Team');
  assert.equal(added.eventCount, 4);
  assert.equal(added.lastError, null);
  assert.ok(!added.urlMasked.includes('team.ics'));

  await page.evaluate(() => window.history.pushState({}, '', '/calendar'));
  await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
  const days = page.getByTestId('calendar-day');
  await days.nth(3).waitFor({ timeout: 15_000 }).catch(fail);
  const headings = await days.locator('h2').allTextContents();
  const german = (d) => new Intl.DateTimeFormat('de', { month: 'numeric', day: 'numeric', weekday: 'short' }).format(d);
  assert.deepEqual(headings, [german(at(0, 0)), german(at(1, 0)), german(at(2, 0)), german(at(4, 0))]);
  assert.deepEqual(await page.getByTestId('calendar-event-time').allTextContents(), [
    '09:00–10:00', '09:00–10:00', '09:00–10:00', '14:00–15:00',
  ]);
  assert.equal(await page.locator('h1').first().textContent(), 'Kalender');
});
