// People through the bridge: speakers named in two meetings make one person with both meetings,
// a rename moves every meeting's speaker along, and the meeting's talk statistics count its lines.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startWithFreshLibrary } from './harness.mjs';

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
  await assert.rejects(app.call('people_delete', { personKey: 'name:wang' }), /這個人沒有聲紋/);

  const stats = await app.call('talk_stats_meeting', { meetingId: ids[0], minSilenceSecs: 5 });
  assert.deepEqual([stats.speechSeconds, stats.longSilences, stats.legacy, stats.needsAnalysis], [15, 1, false, false]);
  assert.deepEqual(stats.speakers.map((s) => [s.speakerKey, s.cjkChars, s.words]), [['system:1', 3, 1], ['mic', 0, 1]]);
});
