// Batch import through the running program: recording dates read from file names and modified
// times, a batch filed into a project and summarised (the stand-in as the model server, `kestrune`
// with its synthetic recogniser), a too-short recording set aside and then processed anyway where
// the user had moved it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, utimesSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { installSyntheticRecogniser } from './speech_models.mjs';
import { startStandIn } from './stand_in.mjs';

const SHERPA = { model: 'firered2-ctc-fp32', provider: 'sherpa' };

/** Speech with pauses: `seconds` long (repeated sentences), and a 2-second cut of it. */
function recordings(t) {
  const dir = tempFolder('batch');
  t.after(() => execFileSync('rm', ['-rf', dir]));
  const raw = path.join(dir, 'raw.wav');
  execFileSync('espeak-ng', ['-v', 'en', '-w', raw, 'Sales grew in every region during the last three months.']);
  const sentence = path.join(dir, 'sentence.wav');
  execFileSync('sox', ['-G', raw, '-r', '16000', '-c', '1', '-b', '16', sentence, 'pad', '0', '1']);
  const long = path.join(dir, 'long.wav');
  // Over the two minutes below which a meeting counts as short, and enough lines (the synthetic
  // recogniser hears about one letter a line) not to count as nearly silent.
  execFileSync('sox', [...Array(56).fill(sentence), long]);
  const named = path.join(dir, '會議_20240315_1430.wav');
  const plain = path.join(dir, 'x.wav');
  const short = path.join(dir, 'short.wav');
  copyFileSync(long, named);
  copyFileSync(long, plain);
  execFileSync('sox', [sentence, short, 'trim', '0', '2']);
  utimesSync(plain, new Date('2024-04-01T10:00:00Z'), new Date('2024-04-01T10:00:00Z'));
  utimesSync(short, new Date('2024-05-01T10:00:00Z'), new Date('2024-05-01T10:00:00Z'));
  return { named, plain, short };
}

/** "batch-import-updated" until the worker has stopped with every job finished. */
async function batchSettled(stream) {
  for (;;) {
    const { payload } = await stream.next('batch-import-updated', 600_000);
    const finished = payload.jobs.every((job) => ['done', 'failed', 'cancelled', 'skipped'].includes(job.status));
    if (!payload.running && payload.jobs.length > 0 && finished) return payload;
  }
}

test('a batch is dated, filed, summarised, and its too-short file set aside until asked for', async (t) => {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, { ...standIn.env, TZ: 'Asia/Taipei' });
  installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', SHERPA);
  await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null,
    ollamaEndpoint: standIn.url() });
  await standIn.chatRule({ systemContains: 'filling in the provided Markdown', reply: '# Review\n\n**Key Points**\nSales grew.' });
  await standIn.chatRule({ reply: '```json\n{"new": [], "updates": []}\n```' });
  const { named, plain, short } = recordings(t);

  const inspected = await app.call('batch_import_inspect', { paths: [short, plain, named, `${plain}.missing`] });
  // A modified time is when the recording ended: it began its length earlier.
  const began = (file, written) => new Date(Date.parse(written) - Math.round(file.durationSeconds * 1000));
  assert.deepEqual(inspected.map((f) => [f.filename, f.dateSource]), [
    ['會議_20240315_1430.wav', 'filename'],
    ['x.wav', 'modified'],
    ['short.wav', 'modified'],
    ['x.wav.missing', null],
  ]);
  assert.equal(inspected[0].recordedAt, '2024-03-15T06:30:00+00:00');
  for (const [file, written] of [[inspected[1], '2024-04-01T10:00:00Z'], [inspected[2], '2024-05-01T10:00:00Z']])
    assert.ok(Math.abs(Date.parse(file.recordedAt) - began(file, written)) < 1000, `${file.filename}: ${file.recordedAt}`);
  assert.equal(inspected[3].recordedAt, null);
  assert.deepEqual(Object.keys(inspected[0]), ['path', 'filename', 'title', 'recordedAt', 'dateSource', 'durationSeconds', 'sizeBytes', 'error']);
  assert.ok(inspected[0].durationSeconds > 120 && inspected[0].error === null);
  assert.ok(inspected[3].error && inspected[3].sizeBytes === 0);

  const project = await app.call('project_create', { name: 'Quarterly' });
  await assert.rejects(app.call('batch_import_start', { files: [], options: { projectId: project.id } }), /No files were chosen/);
  await assert.rejects(app.call('batch_import_start', { files: [{ path: plain }], options: { projectId: 'nope' } }), /This project could not be found/);

  const stream = await app.events();
  const files = inspected.slice(0, 3).map(({ path: p, title, recordedAt }) => ({ path: p, title, recordedAt }));
  const started = await app.call('batch_import_start', {
    files, options: { projectId: project.id, language: null, ...SHERPA, templateId: 'standard_meeting', summarize: true },
  });
  assert.deepEqual(started.jobs.map((j) => j.title), ['會議_20240315_1430', 'x', 'short']);
  const settled = await batchSettled(stream);
  const byTitle = Object.fromEntries(settled.jobs.map((job) => [job.title, job]));
  for (const title of ['會議_20240315_1430', 'x']) {
    assert.equal(byTitle[title].status, 'done', JSON.stringify(byTitle[title]));
    assert.match(byTitle[title].message, /^Done/);
    const summary = await app.call('api_get_summary', { meetingId: byTitle[title].meetingId });
    assert.equal(summary.status, 'completed');
  }
  const skipped = byTitle.short;
  assert.equal(skipped.status, 'skipped');
  assert.equal(skipped.message, 'Too short, skipped (the meeting was saved)');
  assert.equal(skipped.skipReason, 'short');
  assert.ok(skipped.meetingId);
  // Set aside, it is still filed into the project it was imported into, with the others.
  const filed = await app.call('project_get', { projectId: project.id });
  assert.deepEqual(filed.meetings.map((m) => m.id).sort(), settled.jobs.map((job) => job.meetingId).sort());
  const meeting = await app.call('api_get_meeting', { meetingId: byTitle['會議_20240315_1430'].meetingId });
  assert.equal(meeting.created_at.slice(0, 19), '2024-03-15T06:30:00');

  // Meanwhile the user files it into another project.
  const elsewhere = await app.call('project_create', { name: 'Elsewhere' });
  await app.call('project_assign_meeting', { meetingId: skipped.meetingId, projectId: elsewhere.id });

  // Processed anyway: no second import, straight to the summary, and the meeting stays where the
  // user put it.
  await app.call('batch_import_process_skipped', { jobIds: [skipped.id] });
  const again = await batchSettled(stream);
  const resumed = again.jobs.find((job) => job.id === skipped.id);
  assert.equal(resumed.status, 'done', JSON.stringify(resumed));
  assert.equal(resumed.meetingId, skipped.meetingId);
  assert.equal(resumed.skipReason, null);
  assert.deepEqual(resumed.warnings, []);
  // The queue shows the job under the project its meeting is in, not the batch's.
  assert.equal(resumed.projectId, elsewhere.id);
  const meetingsOf = async (id) => (await app.call('project_get', { projectId: id })).meetings.map((m) => m.id);
  assert.deepEqual(await meetingsOf(elsewhere.id), [skipped.meetingId]);
  assert.ok(!(await meetingsOf(project.id)).includes(skipped.meetingId));
  assert.equal((await app.call('api_get_summary', { meetingId: skipped.meetingId })).status, 'completed');

  const cleared = await app.call('batch_import_clear');
  assert.deepEqual(cleared, { jobs: [], running: false });
});
