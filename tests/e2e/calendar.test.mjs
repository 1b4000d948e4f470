// The calendar in the program: a subscription to a feed served on loopback, a file imported
// through the page's path prompt, the week on the calendar page, in the interface language's
// date forms, all-day and floating events placed in the zone TZ names, events in Windows zones
// that the program's table lacks, a meeting held during an event, which keeps its event when
// the feed changes later, and an imported all-day event that keeps its date after the computer
// moves to another zone.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, visit } from './browser.mjs';
import { startFeedServer } from './calendar_feed.mjs';
import { scaled, setOnline, startApp, startWithFreshLibrary, tempFolder } from './harness.mjs';

const pad = (n) => String(n).padStart(2, '0');
const localStamp = (d) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}T${pad(d.getHours())}${pad(d.getMinutes())}00`;

function thisMonday() {
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() - ((day.getDay() + 6) % 7));
  return day;
}

/** A fresh program with its first run done in German in the browser, and a way to go to a page of it. */
async function germanPages(t) {
  const { page, consoleLines } = await openBrowser(t);
  const app = await startApp(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { language: 'de' });
  const go = (where) =>
    page.evaluate((to) => {
      window.history.pushState({}, '', to);
      window.dispatchEvent(new PopStateEvent('popstate'));
    }, where);
  return { page, app, fail, go };
}

/**
 * Opens the program's page in a browser (`browser` its options), finishes the first run, goes to
 * the calendar settings (`afterFirstRun` done first, once the library exists) and imports `file`
 * through the page's path prompt, until `rows` calendars are listed.
 */
async function importFileThroughPage(t, app, file, { browser = {}, rows = 1, afterFirstRun = async () => {} } = {}) {
  const { page, consoleLines } = await openBrowser(t, browser);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);
  await afterFirstRun();
  await page.evaluate(() => {
    window.history.pushState({}, '', '/settings?tab=calendar');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByTestId('calendar-guide-file').click({ timeout: scaled(15_000) }).catch(fail);
  await page.getByTestId('file-prompt-path').fill(file, { timeout: scaled(15_000) }).catch(fail);
  await page.getByTestId('file-prompt-ok').click();
  await page.getByTestId('calendar-row').nth(rows - 1).waitFor({ timeout: scaled(15_000) }).catch(fail);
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

  const { page, app, fail, go } = await germanPages(t);

  // Added through the settings guide: the link checked, test-read, then subscribed.
  await go('/settings?tab=calendar');
  await page.getByTestId('calendar-guide-outlook').click({ timeout: scaled(15_000) }).catch(fail);
  await page.getByTestId('calendar-add-url').fill(feeds.url('team.ics'));
  assert.match(await page.getByTestId('calendar-link-check').textContent(), /^✅ /);
  await page.getByTestId('calendar-test').click();
  const result = page.getByTestId('calendar-test-result');
  await result.waitFor({ timeout: scaled(15_000) }).catch(fail);
  assert.match(await result.textContent(), /^✅ .*\b4\b/);
  await page.getByTestId('calendar-add-name').fill('Team');
  await page.getByTestId('calendar-add-button').click();
  await page.getByTestId('calendar-row').waitFor({ timeout: scaled(15_000) }).catch(fail);
  const [added] = await app.call('calendar_list');
  assert.equal(added.name, 'Team');
  assert.equal(added.eventCount, 4);
  assert.equal(added.lastError, null);
  assert.ok(!added.urlMasked.includes('team.ics'));

  await page.evaluate(() => window.history.pushState({}, '', '/calendar'));
  await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
  const days = page.getByTestId('calendar-day');
  await days.nth(3).waitFor({ timeout: scaled(15_000) }).catch(fail);
  const headings = await days.locator('h2').allTextContents();
  const german = (d) => new Intl.DateTimeFormat('de', { month: 'numeric', day: 'numeric', weekday: 'short' }).format(d);
  assert.deepEqual(headings, [german(at(0, 0)), german(at(1, 0)), german(at(2, 0)), german(at(4, 0))]);
  assert.deepEqual(await page.getByTestId('calendar-event-time').allTextContents(), [
    '09:00–10:00', '09:00–10:00', '09:00–10:00', '14:00–15:00',
  ]);
  assert.equal(await page.locator('h1').first().textContent(), 'Kalender');
});

test('an .ics file imported through the page shows a daily series begun in 2012 every day of this week', async (t) => {
  const monday = thisMonday();
  const weekEnd = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 7);
  const file = path.join(tempFolder('calendar-file'), 'team.ics');
  t.after(() => rmSync(path.dirname(file), { recursive: true, force: true }));
  // A floating daily stand-up from 2012 (past its 5,000th day), a weekly review written in UTC
  // from 09:00 to 09:30, and a weekly planning written in Tokyo's time, 18:30 to 19:15 on
  // Tuesdays (09:30 UTC: Tokyo keeps no summer time).
  writeFileSync(
    file,
    [
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Files//EN',
      'BEGIN:VEVENT', 'UID:standup@example.com', 'SUMMARY:Stand-up', 'DTSTART:20120801T080000',
      'DTEND:20120801T081500', 'RRULE:FREQ=DAILY', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:review@example.com', 'SUMMARY:Review', 'DTSTART:20120806T090000Z',
      'DTEND:20120806T093000Z', 'RRULE:FREQ=WEEKLY', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:planning@example.com', 'SUMMARY:Planning', 'DTSTART;TZID=Asia/Tokyo:20120807T183000',
      'DTEND;TZID=Asia/Tokyo:20120807T191500', 'RRULE:FREQ=WEEKLY', 'END:VEVENT',
      'END:VCALENDAR', '',
    ].join('\r\n'),
  );

  const { page, app, fail, go } = await germanPages(t);

  // Without a desktop the file dialog is the page's path prompt.
  await go('/settings?tab=calendar');
  await page.getByTestId('calendar-guide-file').click({ timeout: scaled(15_000) }).catch(fail);
  await page.getByTestId('file-prompt-path').fill(file, { timeout: scaled(15_000) }).catch(fail);
  await page.getByTestId('file-prompt-ok').click();
  await page.getByTestId('calendar-row').waitFor({ timeout: scaled(15_000) }).catch(fail);
  const [imported] = await app.call('calendar_list');
  assert.equal(imported.name, 'team');
  assert.equal(imported.source, 'file');
  assert.equal(imported.lastError, null);
  assert.ok(imported.eventCount > 800, `${imported.eventCount} occurrences over 366 days either way`);

  const hhmm = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const expected = [];
  for (let day = 0; day < 7; day += 1) {
    const start = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + day, 8);
    expected.push({ start, text: `${hhmm(start)}–${hhmm(new Date(start.getTime() + 15 * 60_000))}` });
  }
  for (let week = -1; week <= 1; week += 1) {
    const utcMonday = new Date(Date.UTC(monday.getFullYear(), monday.getMonth(), monday.getDate() + 7 * week, 9));
    const start = new Date(utcMonday.getTime() - (((utcMonday.getUTCDay() + 6) % 7) * 86_400_000));
    if (start >= monday && start < weekEnd) {
      expected.push({ start, text: `${hhmm(start)}–${hhmm(new Date(start.getTime() + 30 * 60_000))}` });
    }
    const planning = new Date(start.getTime() + 86_400_000 + 30 * 60_000);
    if (planning >= monday && planning < weekEnd) {
      expected.push({ start: planning, text: `${hhmm(planning)}–${hhmm(new Date(planning.getTime() + 45 * 60_000))}` });
    }
  }
  expected.sort((a, b) => a.start - b.start);

  await go('/calendar');
  const days = page.getByTestId('calendar-day');
  await days.nth(6).waitFor({ timeout: scaled(15_000) }).catch(fail);
  assert.equal(await days.count(), 7);
  assert.deepEqual(await page.getByTestId('calendar-event-time').allTextContents(), expected.map((e) => e.text));
});

test('all-day and floating events land on the day and hour of the zone TZ names', async (t) => {
  const feeds = await startFeedServer(t);
  for (const zone of ['America/New_York', 'Asia/Kolkata']) {
    const inZone = (instant, options) => new Intl.DateTimeFormat('en-CA', { timeZone: zone, hourCycle: 'h23', ...options }).format(new Date(instant));
    const day = inZone(Date.now(), { year: 'numeric', month: '2-digit', day: '2-digit' });
    const stamp = day.replaceAll('-', '');
    feeds.write(
      `${zone.replace('/', '-')}.ics`,
      [
        'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Zones//EN',
        'BEGIN:VEVENT', 'UID:offsite@example.com', 'SUMMARY:Offsite', `DTSTART;VALUE=DATE:${stamp}`, 'END:VEVENT',
        'BEGIN:VEVENT', 'UID:late@example.com', 'SUMMARY:Late call', `DTSTART:${stamp}T233000`, `DTEND:${stamp}T235500`, 'END:VEVENT',
        'BEGIN:VEVENT', 'UID:zoned@example.com', 'SUMMARY:Zoned', `DTSTART;TZID=${zone}:${stamp}T090000`,
        `DTEND;TZID=${zone}:${stamp}T100000`, 'END:VEVENT',
        'END:VCALENDAR', '',
      ].join('\r\n'),
    );
    const app = await startWithFreshLibrary(t, { TZ: zone });
    const added = await app.call('calendar_add_url', { name: 'Team', url: feeds.url(`${zone.replace('/', '-')}.ics`) });
    assert.equal(added.eventCount, 3, zone);
    const events = await app.call('calendar_events', {
      from: new Date(Date.now() - 3 * 86_400_000).toISOString(),
      to: new Date(Date.now() + 3 * 86_400_000).toISOString(),
    });
    const when = (instant) => inZone(instant, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
    assert.deepEqual(
      events.map((e) => [e.title, when(e.start), when(e.end), e.allDay]).sort(),
      [
        ['Late call', `${day}, 23:30`, `${day}, 23:55`, false],
        ['Offsite', `${day}, 00:00`, when(new Date(events.find((e) => e.allDay).start).getTime() + 86_400_000), true],
        ['Zoned', `${day}, 09:00`, `${day}, 10:00`, false],
      ],
      zone,
    );
    await app.dispose();
  }
});

test('an event in a Windows zone beyond the built-in table, in a feed without its zone definition, lands on its zone\'s hour', async (t) => {
  const feeds = await startFeedServer(t);
  // Outlook's names, and the regions that CLDR's mapping gives them.
  const zones = [
    ['Nepal Standard Time', 'Asia/Kathmandu'],
    ['Newfoundland Standard Time', 'America/St_Johns'],
    ['Chatham Islands Standard Time', 'Pacific/Chatham'],
  ];
  const inZone = (zone, instant) =>
    new Intl.DateTimeFormat('en-CA', { timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
      .format(new Date(instant));
  const dayIn = (zone) => inZone(zone, Date.now()).slice(0, 10);
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Microsoft Corporation//Outlook 16.0 MIMEDIR//EN'];
  for (const [name, region] of zones) {
    const stamp = dayIn(region).replaceAll('-', '');
    lines.push('BEGIN:VEVENT', `UID:${region}@example.com`, `SUMMARY:${name}`, `DTSTART;TZID=${name}:${stamp}T090000`,
      `DTEND;TZID=${name}:${stamp}T100000`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR', '');
  feeds.write('outlook.ics', lines.join('\r\n'));
  const app = await startWithFreshLibrary(t, { TZ: 'America/New_York' });
  const added = await app.call('calendar_add_url', { name: 'Outlook', url: feeds.url('outlook.ics') });
  assert.equal(added.eventCount, 3);
  const events = await app.call('calendar_events', {
    from: new Date(Date.now() - 3 * 86_400_000).toISOString(),
    to: new Date(Date.now() + 3 * 86_400_000).toISOString(),
  });
  const region = (e) => zones.find(([name]) => name === e.title)[1];
  assert.deepEqual(
    events.map((e) => [e.title, inZone(region(e), e.start), inZone(region(e), e.end)]).sort(),
    zones.map(([name, r]) => [name, `${dayIn(r)}, 09:00`, `${dayIn(r)}, 10:00`]).sort(),
  );
  await app.dispose();
});

test('a meeting held during an event takes its title and attendees, and the feed that moves, renames and cancels events changes the week, not the meeting, across a restart', async (t) => {
  // West of UTC, in French: the evening here is already tomorrow in UTC.
  const zone = 'America/Los_Angeles';
  const feeds = await startFeedServer(t);
  const now = Date.now();
  const minute = 60_000;
  const utc = (ms) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
  const vevent = ({ uid, title, start, end, attendees = [], extra = [] }) => [
    'BEGIN:VEVENT', `UID:${uid}`, `SUMMARY:${title}`, `DTSTART:${utc(start)}`, `DTEND:${utc(end)}`,
    ...attendees.map((name) => `ATTENDEE;CN=${name}:mailto:${name.split(' ')[0].toLowerCase()}@example.com`),
    ...extra, 'END:VEVENT',
  ];
  const feed = (...events) => ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Week//FR', ...events.flat(), 'END:VCALENDAR', ''].join('\r\n');
  const people = ['Ann Lee', 'Bo Chen', 'Chloé Martin'];
  const budget = { uid: 'budget@example.com', title: 'Revue budgétaire', start: now - 30 * minute, end: now + 30 * minute, attendees: people };
  const retro = { uid: 'retro@example.com', title: 'Rétrospective', start: now + 90 * minute, end: now + 120 * minute };
  feeds.write('team.ics', feed(vevent(budget), vevent(retro)));

  const app = await startApp(t, { env: { TZ: zone } });
  const { page, consoleLines } = await openBrowser(t, { timezoneId: zone });
  const fail = (error) => {
    throw new Error(`${error.message}\npage: ${page.url()}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { language: 'fr' });
  await app.call('calendar_add_url', { name: 'Équipe', url: feeds.url('team.ics') });

  // The meeting is saved as a recording's stop saves it, under the default title of its start.
  const local = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
    .format(new Date(now)).replace(',', '');
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: `Réunion ${local}`,
    transcripts: [
      { id: 's0', text: 'Le budget est validé ?', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, duration: 2, speaker_key: 'mic' },
      { id: 's1', text: 'Oui, validé.', timestamp: '00:02', audio_start_time: 2, audio_end_time: 4, duration: 2, speaker_key: 'system' },
    ],
  });
  // The meeting's page is open when its event is found: the page takes the event's title. (Its
  // two speakers open the column that shows the event.)
  await page.evaluate((to) => {
    window.history.pushState({}, '', to);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, `/meeting-details?id=${encodeURIComponent(id)}`);
  const linkText = page.getByTestId('calendar-link-text');
  await linkText.waitFor({ timeout: scaled(30_000) }).catch(fail);
  assert.equal(await linkText.textContent(), 'Événement : Revue budgétaire · Participants : Ann Lee, Bo Chen, Chloé Martin');
  await page.getByTestId('meeting-title').filter({ hasText: 'Revue budgétaire' }).waitFor({ timeout: scaled(15_000) }).catch(fail);
  const listed = async () => (await app.call('api_get_meetings')).map((m) => m.title);
  assert.deepEqual(await listed(), ['Revue budgétaire']);

  const week = async () => {
    await page.goto(`${app.url}/calendar`, { waitUntil: 'domcontentloaded' });
    await page.getByTestId('calendar-event').or(page.getByText('Aucun événement cette semaine.')).first()
      .waitFor({ timeout: scaled(15_000) }).catch(fail);
    return page.getByTestId('calendar-event').evaluateAll((rows) => rows.map((row) => [
      row.querySelector('[data-testid="calendar-event-title"]').textContent,
      row.querySelector('button')?.textContent ?? '',
      row.querySelector('.text-xs').textContent,
    ]));
  };
  const rowOf = (rows, title) => rows.find(([shown]) => shown === title);
  // Whether an instant falls in the week the calendar page opens on (by the page's zone).
  const thisWeek = (ms) => weekOf(new Date(ms), zone) === weekOf(new Date(), zone);
  let rows = await week();
  // Started half an hour ago: in the first half hour of a week it stands in the week before.
  if (thisWeek(budget.start)) {
    assert.deepEqual(rowOf(rows, 'Revue budgétaire'), ['Revue budgétaire', 'Enregistrée · ouvrir', '📁 Non classées · Ann Lee, Bo Chen, Chloé Martin']);
  }
  if (thisWeek(retro.start)) assert.equal(rowOf(rows, 'Rétrospective')?.[1], 'Enregistrer');

  // The feed moves the budget review to tomorrow and renames it, cancels the retrospective and
  // adds a stand-up; the next sync and a restart follow.
  const day = 24 * 60 * minute;
  const standup = { uid: 'standup@example.com', title: 'Point du matin', start: now + 150 * minute, end: now + 165 * minute };
  feeds.write('team.ics', feed(
    vevent({ ...budget, title: 'Revue budgétaire (reportée)', start: budget.start + day, end: budget.end + day }),
    vevent({ ...retro, extra: ['STATUS:CANCELLED'] }),
    vevent(standup),
  ));
  // Subscriptions are read again only with the network switch on.
  await setOnline(app);
  await app.call('calendar_sync_now');
  await app.restart();
  await visit(page, app.startUrl).catch(fail);

  // The meeting keeps what it was held as; the week shows the feed as it is now.
  assert.deepEqual(await listed(), ['Revue budgétaire']);
  const { link } = await app.call('calendar_meeting_link', { meetingId: id });
  assert.deepEqual([link.title, link.attendees], ['Revue budgétaire', people]);
  const events = await app.call('calendar_events', { from: new Date(now - 7 * day).toISOString(), to: new Date(now + 7 * day).toISOString() });
  assert.deepEqual(events.map((e) => [e.title, e.status, e.meetingId]), [
    ['Point du matin', 'upcoming', null],
    ['Revue budgétaire (reportée)', 'upcoming', null],
  ]);
  rows = await week();
  assert.equal(rowOf(rows, 'Rétrospective'), undefined);
  assert.equal(rowOf(rows, 'Revue budgétaire'), undefined);
  if (thisWeek(standup.start)) assert.equal(rowOf(rows, 'Point du matin')?.[1], 'Enregistrer');
  if (thisWeek(budget.start + day)) assert.equal(rowOf(rows, 'Revue budgétaire (reportée)')?.[1], 'Enregistrer');
});

test('an Outlook feed folded in the middle of characters keeps its names readable, as a subscription and as an imported file', async (t) => {
  // Published as Exchange does: CRLF, Windows zone names with their own VTIMEZONE, a weekly
  // meeting with an excluded date, a moved and a cancelled occurrence, and every line cut at 75
  // bytes, whatever character the cut falls in.
  const fold = (line) => {
    const bytes = Buffer.from(line);
    const pieces = [bytes.subarray(0, 75)];
    for (let at = 75; at < bytes.length; at += 74) pieces.push(Buffer.concat([Buffer.from(' '), bytes.subarray(at, at + 74)]));
    return pieces;
  };
  const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10).replaceAll('-', '');
  const zone = 'China Standard Time';
  const title = 'Wöchentliche Abstimmung – Übergabe an das Büro Shanghai · 季度业务回顾：产品路线图和预算';
  const moved = '季度业务回顾（改期）– Prüfung der Größenänderungen für das Übergabeprojekt';
  const common = ['CLASS:PUBLIC', 'X-MICROSOFT-CDO-BUSYSTATUS:BUSY', 'X-MICROSOFT-CDO-INSTTYPE:1', 'X-MICROSOFT-CDO-ALLDAYEVENT:FALSE'];
  const lines = [
    'BEGIN:VCALENDAR', 'METHOD:PUBLISH', 'PRODID:Microsoft Exchange Server 2010', 'VERSION:2.0',
    'BEGIN:VTIMEZONE', `TZID:${zone}`, 'BEGIN:STANDARD', 'DTSTART:16010101T000000', 'TZOFFSETFROM:+0800', 'TZOFFSETTO:+0800', 'END:STANDARD',
    'BEGIN:DAYLIGHT', 'DTSTART:16010101T000000', 'TZOFFSETFROM:+0800', 'TZOFFSETTO:+0800', 'END:DAYLIGHT', 'END:VTIMEZONE',
    'BEGIN:VEVENT', 'RRULE:FREQ=WEEKLY;INTERVAL=1;WKST=SU', `EXDATE;TZID=${zone}:${day(-7)}T090000`, 'UID:040000008200E00074C5B7101A82E008000000001',
    `SUMMARY;LANGUAGE=de-DE:${title}`, `DTSTART;TZID=${zone}:${day(-14)}T090000`, `DTEND;TZID=${zone}:${day(-14)}T100000`,
    'LOCATION:Microsoft Teams-Besprechung', ...common, 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:040000008200E00074C5B7101A82E008000000001', `RECURRENCE-ID;TZID=${zone}:${day(0)}T090000`,
    `SUMMARY;LANGUAGE=zh-CN:${moved}`, `DTSTART;TZID=${zone}:${day(1)}T140000`, `DTEND;TZID=${zone}:${day(1)}T150000`, ...common, 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:040000008200E00074C5B7101A82E008000000001', `RECURRENCE-ID;TZID=${zone}:${day(7)}T090000`, 'STATUS:CANCELLED',
    `SUMMARY:Abgesagt: ${title}`, `DTSTART;TZID=${zone}:${day(7)}T090000`, `DTEND;TZID=${zone}:${day(7)}T100000`, 'END:VEVENT',
    'END:VCALENDAR',
  ];
  const bytes = Buffer.concat(lines.flatMap(fold).flatMap((piece) => [piece, Buffer.from('\r\n')]));
  assert.throws(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), 'the folds cut characters');
  const feeds = await startFeedServer(t);
  feeds.write('outlook.ics', bytes);
  const file = path.join(tempFolder('calendar-file'), 'Kalender.ics');
  t.after(() => rmSync(path.dirname(file), { recursive: true, force: true }));
  writeFileSync(file, bytes);

  const app = await startApp(t);
  const subscribe = () => app.call('calendar_add_url', { name: 'Outlook', url: feeds.url('outlook.ics') });
  await importFileThroughPage(t, app, file, { rows: 2, afterFirstRun: subscribe });
  assert.deepEqual((await app.call('calendar_list')).map((c) => [c.name, c.lastError]), [['Outlook', null], ['Kalender', null]]);

  const events = await app.call('calendar_events', {
    from: new Date(Date.now() - 20 * 86_400_000).toISOString(),
    to: new Date(Date.now() + 20 * 86_400_000).toISOString(),
  });
  const at = (date, hours) => `${date.slice(0, 4)}-${date.slice(4, 6)}-${date.slice(6)}T${hours}:00:00+00:00`;
  const expected = [[title, at(day(-14), '01')], [moved, at(day(1), '06')], [title, at(day(14), '01')]];
  for (const calendar of ['Outlook', 'Kalender']) {
    assert.deepEqual(events.filter((e) => e.calendarName === calendar).map((e) => [e.title, e.start]), expected, calendar);
  }
});

/** The Monday of the week of `date` in `zone`, as YYYY-MM-DD. */
function weekOf(date, zone) {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: zone }).format(date).split('-').map(Number);
  const day = new Date(Date.UTC(y, m - 1, d));
  day.setUTCDate(day.getUTCDate() - ((day.getUTCDay() + 6) % 7));
  return day.toISOString().slice(0, 10);
}

test('an all-day event on the day the clocks go forward ends at the next midnight and stays out of the next week', async (t) => {
  const zone = 'America/Los_Angeles';
  const hourAt = (ms) => Number(new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', hourCycle: 'h23' }).format(new Date(ms)));
  // The next Sunday whose noon UTC is an hour later on the clock than the day before's.
  const today = new Date();
  let change = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate(), 12);
  while (!(hourAt(change) === hourAt(change - 86_400_000) + 1)) change += 86_400_000;
  const day = new Date(change).toISOString().slice(0, 10);
  const file = path.join(tempFolder('calendar-file'), 'town.ics');
  t.after(() => rmSync(path.dirname(file), { recursive: true, force: true }));
  writeFileSync(file, [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Days//EN',
    'BEGIN:VEVENT', 'UID:fair@example.com', 'SUMMARY:Spring fair', `DTSTART;VALUE=DATE:${day.replaceAll('-', '')}`, 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:market@example.com', 'SUMMARY:Market', `DTSTART;VALUE=DATE:${day.replaceAll('-', '')}`,
    'RRULE:FREQ=WEEKLY;COUNT=2', 'END:VEVENT',
    'END:VCALENDAR', '',
  ].join('\r\n'));

  // A file is read a year either way (a feed only a month): imported through the page's path prompt.
  const app = await startApp(t, { env: { TZ: zone } });
  await importFileThroughPage(t, app, file, { browser: { timezoneId: zone } });

  // The Monday after the change begins at 07:00 UTC (summer time), the Sunday at 08:00 UTC.
  const monday = Date.parse(`${day}T07:00:00Z`) + 86_400_000;
  const listed = async (from, to) => (await app.call('calendar_events', { from: new Date(from).toISOString(), to: new Date(to).toISOString() }))
    .map((e) => [e.title, e.start, e.end]);
  const stamp = (ms) => new Date(ms).toISOString().replace('.000Z', '+00:00');
  assert.deepEqual(await listed(monday - 7 * 86_400_000 + 3_600_000, monday), [
    ['Spring fair', `${day}T08:00:00+00:00`, stamp(monday)],
    ['Market', `${day}T08:00:00+00:00`, stamp(monday)],
  ]);
  assert.deepEqual(await listed(monday, monday + 7 * 86_400_000), [
    ['Market', stamp(monday + 6 * 86_400_000), stamp(monday + 7 * 86_400_000)],
  ]);
});

test('an imported all-day event stays on its date after the computer moves to another zone', async (t) => {
  // A Google Calendar export read in Madrid: the holiday's midnight there is 18:00 the evening
  // before in New York, where the same file's calendar is looked at after the trip.
  const home = 'Europe/Madrid';
  const away = 'America/New_York';
  const monday = new Date(`${weekOf(new Date(), away)}T12:00:00Z`);
  const date = (days) => new Date(monday.getTime() + days * 86_400_000).toISOString().slice(0, 10).replaceAll('-', '');
  const file = path.join(tempFolder('calendar-file'), 'Equipo Madrid.ics');
  t.after(() => rmSync(path.dirname(file), { recursive: true, force: true }));
  writeFileSync(file, [
    'BEGIN:VCALENDAR', 'PRODID:-//Google Inc//Google Calendar 70.9054//EN', 'VERSION:2.0', 'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH', 'X-WR-CALNAME:Equipo Madrid', `X-WR-TIMEZONE:${home}`,
    'BEGIN:VTIMEZONE', `TZID:${home}`, `X-LIC-LOCATION:${home}`,
    'BEGIN:DAYLIGHT', 'TZOFFSETFROM:+0100', 'TZOFFSETTO:+0200', 'TZNAME:CEST', 'DTSTART:19700329T020000',
    'RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU', 'END:DAYLIGHT',
    'BEGIN:STANDARD', 'TZOFFSETFROM:+0200', 'TZOFFSETTO:+0100', 'TZNAME:CET', 'DTSTART:19701025T030000',
    'RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU', 'END:STANDARD', 'END:VTIMEZONE',
    'BEGIN:VEVENT', `DTSTART;VALUE=DATE:${date(2)}`, `DTEND;VALUE=DATE:${date(3)}`, 'UID:festivo@google.com',
    'SUMMARY:Día festivo', 'TRANSP:TRANSPARENT', 'END:VEVENT',
    'BEGIN:VEVENT', `DTSTART;VALUE=DATE:${date(7)}`, `DTEND;VALUE=DATE:${date(8)}`, 'UID:lunes@google.com',
    'SUMMARY:Next Monday off', 'TRANSP:TRANSPARENT', 'END:VEVENT',
    'BEGIN:VEVENT', `DTSTART:${date(2)}T173000Z`, `DTEND:${date(2)}T180000Z`, 'UID:equipo@google.com',
    'SUMMARY:Reunión de equipo', 'END:VEVENT',
    'END:VCALENDAR', '',
  ].join('\r\n'));

  const app = await startApp(t, { env: { TZ: home } });
  await importFileThroughPage(t, app, file, { browser: { timezoneId: home } });
  app.env.TZ = away;
  await app.restart();
  const { page, consoleLines } = await openBrowser(t, { timezoneId: away });
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await visit(page, app.startUrl).catch(fail);
  await page.evaluate(() => {
    window.history.pushState({}, '', '/calendar');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByTestId('calendar-event').first().waitFor({ timeout: scaled(15_000) }).catch(fail);
  const week = await page.getByTestId('calendar-day').evaluateAll((days) => days.map((day) => [
    day.querySelector('h2').textContent,
    [...day.querySelectorAll('[data-testid="calendar-event"]')].map((row) =>
      `${row.querySelector('[data-testid="calendar-event-time"]').textContent} ${row.querySelector('[data-testid="calendar-event-title"]').textContent}`),
  ]));
  const wednesday = new Intl.DateTimeFormat('en-US', { timeZone: 'UTC', month: 'numeric', day: 'numeric', weekday: 'short' })
    .format(new Date(monday.getTime() + 2 * 86_400_000));
  const clock = (time) => new Intl.DateTimeFormat('en-GB', { timeZone: away, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
    .format(new Date(`${date(2).replace(/(\d{4})(\d{2})(\d{2})/, '$1-$2-$3')}T${time}Z`));
  assert.deepEqual(week, [[wednesday, ['All day Día festivo', `${clock('17:30')}–${clock('18:00')} Reunión de equipo`]]]);
});
