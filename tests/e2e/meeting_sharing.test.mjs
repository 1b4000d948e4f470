// A meeting's sharing level and the default of new meetings: every widening waits for the user's
// answer in the main window, and only a yes is stored.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startWithFreshLibrary } from './harness.mjs';

const segments = [{ id: 's1', text: 'Hello', timestamp: '00:00' }];

async function newMeeting(app, title) {
  return (await app.call('api_save_transcript', { meetingTitle: title, transcripts: segments })).meeting_id;
}

/** Calls `cmd`, answers its question with `yes` and returns the question and the command's answer. */
async function answered(app, stream, cmd, args, yes) {
  const pending = app.call(cmd, args);
  const question = await stream.next('mirola-confirm');
  await app.call('confirm_answer', { id: question.payload.id, yes });
  return { question: question.payload, answer: await pending };
}

test('widening a meeting is stored only after a yes, and marks it for the sync', async (t) => {
  const app = await startWithFreshLibrary(t);
  const id = await newMeeting(app, 'Weekly sync');
  const local = await app.call('meeting_share_get', { meetingId: id });
  assert.deepEqual(local, { level: 1, emails: [], syncedAt: null, onServer: false, pending: false, issue: null, link: null, linkExpires: null });

  const stream = await app.events({ window: 'main' });
  const declined = await answered(app, stream, 'meeting_share_set', { meetingId: id, level: 5, emails: null }, false);
  assert.equal(declined.answer, null);
  assert.equal(declined.question.body, 'Let anyone with the link see it? (Quick share: expires after 7 days)');
  assert.equal(declined.question.cancel, 'Cancel');
  assert.deepEqual(await app.call('meeting_share_get', { meetingId: id }), local);

  const agreed = await answered(app, stream, 'meeting_share_set', { meetingId: id, level: 5, emails: null }, true);
  assert.equal(agreed.answer.level, 5);
  assert.equal(agreed.answer.pending, true);
  const changed = await stream.next('meeting-share-changed');
  assert.deepEqual(changed.payload, { meetingId: id, level: 5, pending: true, issue: null, syncedAt: null });

  // Fewer people is stored without a question; a new link is asked for.
  assert.equal((await app.call('meeting_share_set', { meetingId: id, level: 2, emails: null })).level, 2);
  const raised = await answered(app, stream, 'meeting_share_set', { meetingId: id, level: 5, emails: ['  Ana@Example.com '] }, true);
  assert.deepEqual(raised.answer.emails, ['ana@example.com']);
  const link = await answered(app, stream, 'meeting_share_new_link', { meetingId: id }, true);
  assert.equal(link.answer.linkExpires, 'new');
  stream.close();

  await assert.rejects(app.call('meeting_share_get', { meetingId: 'meeting-none' }), /./);
  await assert.rejects(app.call('meeting_share_set', { meetingId: id, level: 4, emails: [] }), /./);
  assert.equal((await app.call('meeting_share_get', { meetingId: id })).level, 5);
});

test('a confirmed default is given to every new meeting', async (t) => {
  const app = await startWithFreshLibrary(t);
  assert.deepEqual(await app.call('share_default_get'), { level: 1, emails: [] });
  const stream = await app.events({ window: 'main' });
  const declined = await answered(app, stream, 'share_default_set', { level: 3, emails: null }, false);
  assert.equal(declined.answer, null);
  assert.deepEqual(await app.call('share_default_get'), { level: 1, emails: [] });
  const agreed = await answered(app, stream, 'share_default_set', { level: 3, emails: null }, true);
  assert.deepEqual(agreed.answer, { level: 3, emails: [] });

  const id = await newMeeting(app, 'Planning');
  const changed = await stream.next('meeting-share-changed');
  assert.deepEqual(changed.payload, { meetingId: id, level: 3, pending: true, issue: null, syncedAt: null });
  assert.equal((await app.call('meeting_share_get', { meetingId: id })).level, 3);
  // Back to this computer only needs no question.
  assert.deepEqual(await app.call('share_default_set', { level: 1 }), { level: 1, emails: [] });
  stream.close();
});

test('a list of more people than a meeting can name is refused with the number allowed, in the interface language', async (t) => {
  const app = await startWithFreshLibrary(t);
  const id = await newMeeting(app, 'All hands');
  const people = (count) => Array.from({ length: count }, (_, i) => `person${i}@example.com`);
  for (const [language, allowed] of [['en', /can be up to 20\.$/], ['de', /höchstens 20 möglich\.$/], ['ja', /最大 20 件まで/]]) {
    await app.call('ui_language_set', { language });
    await assert.rejects(app.call('meeting_share_set', { meetingId: id, level: 4, emails: people(21) }), { message: allowed }, language);
    await assert.rejects(app.call('share_default_set', { level: 5, emails: people(21) }), { message: allowed }, language);
  }
  // Twenty is the number allowed: the change is asked about, not refused.
  const stream = await app.events({ window: 'main' });
  const declined = await answered(app, stream, 'meeting_share_set', { meetingId: id, level: 4, emails: people(20) }, false);
  assert.equal(declined.answer, null);
  stream.close();
});
