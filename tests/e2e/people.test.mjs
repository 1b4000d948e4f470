// People through the bridge: speakers named in two meetings make one person with both meetings,
// a rename moves every meeting's speaker along, and the meeting's talk statistics count its lines;
// and the people page in Chromium, where an edit given up with Escape changes nothing and a rename
// with Enter lands on the person's new key.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, startApp, startWithFreshLibrary } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };

const lines = (speakerKey) => [
  { id: 'a', text: '大家好 hello', timestamp: '00:00', audio_start_time: 0, audio_end_time: 10, speaker_key: speakerKey },
  { id: 'b', text: 'ok', timestamp: '00:20', audio_start_time: 20, audio_end_time: 25, speaker_key: 'mic' },
];

test('a speaker named in two meetings is one person, renamed in both', async (t) => {
  const app = await startWithFreshLibrary(t);
  const ids = [];
  for (const key of ['system:1', 'system:2']) {
    const saved = await app.call('api_save_transcript', { meetingTitle: `Sync ${key}`, transcripts: lines(key), folderPath: null });
    ids.push(saved.meeting_id);
    await app.call('speaker_rename_learn', { meetingId: saved.meeting_id, speakerKey: key, displayName: ' 王小明 ' });
  }
  const before = await app.call('people_list');
  assert.deepEqual(before.map((p) => [p.key, p.name, p.meetingCount, p.talkSeconds]), [['name:王小明', '王小明', 2, 20]]);

  assert.equal(await app.call('people_rename', { personKey: 'name:王小明', name: 'Wang' }), null);
  const after = await app.call('people_list');
  assert.deepEqual(after.map((p) => [p.key, p.name, p.meetingCount]), [['name:wang', 'Wang', 2]]);
  const detail = await app.call('people_get', { personKey: 'name:wang' });
  assert.deepEqual(detail.meetings.map((m) => m.speakerKeys), [['system:1'], ['system:2']]);
  await assert.rejects(app.call('people_delete', { personKey: 'name:wang' }), /This person has no voiceprint/);

  const stats = await app.call('talk_stats_meeting', { meetingId: ids[0], minSilenceSecs: 5 });
  assert.deepEqual([stats.speechSeconds, stats.longSilences, stats.legacy, stats.needsAnalysis], [15, 1, false, false]);
  assert.deepEqual(stats.speakers.map((s) => [s.speakerKey, s.cjkChars, s.words]), [['system:1', 3, 1], ['mic', 0, 1]]);
});

// The people page and a meeting's speakers in every open window read the names again on
// "people-changed": a speaker named, a rename and a merge made in one window are told to each of
// them, or the others went on showing the old name or missed the new person.
test('every open window hears of a speaker named, a person renamed and merged, and of the voice library cleared', async (t) => {
  const app = await startWithFreshLibrary(t);
  const windows = [await app.events({ window: 'main' }), await app.events({ window: 'meeting-details' })];
  t.after(() => windows.forEach((stream) => stream.close()));
  // Each window hears which keys moved, so that one showing a person by the old key follows it.
  const toldBoth = async (moved = []) => {
    for (const told of await Promise.all(windows.map((stream) => stream.next('people-changed'))))
      assert.deepEqual(told.payload, { moved });
  };
  // Naming a meeting's speaker makes a person, or joins one: the people page of another window
  // must list them.
  for (const [key, name] of [['system:1', 'Ann'], ['system:2', 'Bo']]) {
    const saved = await app.call('api_save_transcript', { meetingTitle: `Sync ${key}`, transcripts: lines(key), folderPath: null });
    await app.call('speaker_rename_learn', { meetingId: saved.meeting_id, speakerKey: key, displayName: name });
    await toldBoth();
  }

  assert.equal(await app.call('people_rename', { personKey: 'name:ann', name: 'Anna' }), null);
  await toldBoth([{ fromKey: 'name:ann', toKey: 'name:anna' }]);
  assert.equal(await app.call('people_merge', { fromKey: 'name:bo', intoKey: 'name:anna' }), null);
  await toldBoth([{ fromKey: 'name:bo', toKey: 'name:anna' }]);
  assert.deepEqual((await app.call('people_list')).map((p) => [p.name, p.meetingCount]), [['Anna', 2]]);
  // The voice library's own changes make people too.
  assert.equal(await app.call('voiceprint_clear'), null);
  await toldBoth();
});

// The people count only the meetings out of the trash: a meeting moved there, from the trash page
// or from its own page, and one restored change a person's count, and every open window's people
// page and meeting speakers must read them again.
test('every open window hears of a meeting moved to the trash or restored, whose speakers count no more or again', async (t) => {
  const app = await startWithFreshLibrary(t);
  const ids = [];
  for (const title of ['Sync one', 'Sync two']) {
    const saved = await app.call('api_save_transcript', { meetingTitle: title, transcripts: lines('system:1'), folderPath: null });
    await app.call('speaker_rename_learn', { meetingId: saved.meeting_id, speakerKey: 'system:1', displayName: 'Ann' });
    ids.push(saved.meeting_id);
  }
  const windows = [await app.events({ window: 'main' }), await app.events({ window: 'meeting-details' })];
  t.after(() => windows.forEach((stream) => stream.close()));
  const counted = async (meetings) => {
    for (const told of await Promise.all(windows.map((stream) => stream.next('people-changed'))))
      assert.deepEqual(told.payload, { moved: [] });
    assert.deepEqual((await app.call('people_list')).map((p) => [p.name, p.meetingCount]), [['Ann', meetings]]);
  };

  assert.equal(await app.call('trash_meetings', { meetingIds: [ids[0]] }), 1);
  await counted(1);
  assert.equal(await app.call('trash_restore', { meetingId: ids[0] }), null);
  await counted(2);
  await app.call('api_delete_meeting', { meetingId: ids[1] });
  await counted(1);
  // Deleted for good from the trash, it was counted no more already.
  assert.equal(await app.call('trash_purge', { meetingIds: [ids[1]] }), 1);
  assert.deepEqual((await app.call('people_list')).map((p) => [p.name, p.meetingCount]), [['Ann', 1]]);
});

test('the people page keeps the name on Escape and follows a rename with Enter to the new key', async (t) => {
  const app = await startApp(t);
  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-3000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);
  for (const key of ['system:1', 'system:2']) {
    const saved = await app.call('api_save_transcript', { meetingTitle: `Sync ${key}`, transcripts: lines(key), folderPath: null });
    await app.call('speaker_rename_learn', { meetingId: saved.meeting_id, speakerKey: key, displayName: '王小明' });
  }

  await page.goto(`${app.url}/people`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('person-card').click().catch(fail);
  await page.getByTestId('person-page').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('person-name').innerText(), '王小明');

  // Escape gives the edit up.
  await page.getByTestId('person-rename').click();
  await page.getByTestId('person-name-input').fill('Nobody');
  await page.getByTestId('person-name-input').press('Escape');
  await page.getByTestId('person-name').waitFor(WAIT).catch(fail);
  assert.deepEqual((await app.call('people_list')).map((p) => p.name), ['王小明']);

  // Enter renames, and the page moves to the person's new key without an error notice.
  await page.getByTestId('person-rename').click();
  await page.getByTestId('person-name-input').fill('Wang');
  await page.getByTestId('person-name-input').press('Enter');
  await page.waitForURL(/key=name%3Awang$/, WAIT).catch(fail);
  await page.locator('[data-testid="person-name"]', { hasText: 'Wang' }).waitFor(WAIT).catch(fail);
  assert.equal(await page.getByText('找不到這個人').count(), 0);
  assert.deepEqual((await app.call('people_list')).map((p) => [p.name, p.meetingCount]), [['Wang', 2]]);
});
