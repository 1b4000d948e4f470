// A project chosen on the recording page while the recording runs, as a user does it: the meeting
// the stop saves is filed into the project chosen last, the library lists it there, and the
// project's glossary corrects its saved lines, as the glossary in force corrected the live text
// for the captions. A session that kept no notes files its meeting all the same. The speech is
// heard by the whisper stand-in, which writes every chunk as the same misheard line; the real
// program runs on a test PulseAudio, driven in headless Chromium.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, startRecordingFromHome } from './browser.mjs';
import { whisperAssistantApp } from './assistant_recording.mjs';
import { scaled, waitUntil } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { testMicrophone } from './speech_recording.mjs';

const WAIT = { timeout: scaled(20_000) };
const HEARD = 'Veldora ships the quote on Friday.';

// The assistant on, so that its panel offers the project; it keeps nothing else of the session. Only
// the glossary's own replacements: no language model is asked to proofread.
const recordingApp = (t) => whisperAssistantApp(t, {
  script: HEARD,
  alsoConfigure: (app) => app.call('llm_options_set', { options: { glossaryAutoCorrect: false } }),
});

const lineTexts = async (app, meetingId) =>
  (await app.call('api_get_meeting', { meetingId })).transcripts.map((line) => line.text);

test('the project chosen last during a recording files the saved meeting, and its glossary corrects the saved transcript', async (t) => {
  const { pulse, app, configure } = await recordingApp(t);
  const speech = spokenSentence(t, 'Die Lieferung kommt am Freitag.');
  const atlas = await app.call('project_create', { name: 'Atlas' });
  const borealis = await app.call('project_create', { name: 'Borealis' });
  await app.call('glossary_save', { projectId: borealis.id, id: null, term: { term: 'Valdora', misheard: ['Veldora'], category: 'product' } });

  const { page, consoleLines } = await openBrowser(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  await configure();  // the first run chose its own speech model
  const microphone = testMicrophone(t, pulse);

  await startRecordingFromHome(page, fail);
  const panel = page.getByTestId('copilot-panel');
  await panel.getByTestId('copilot-tab-suggestions').click(WAIT).catch(fail);
  const choice = panel.getByTestId('copilot-project');
  // Chosen, then changed: the second choice is the one the meeting keeps.
  await choice.selectOption({ label: 'Atlas' }, WAIT).catch(fail);
  await waitUntil(async () => (await app.call('copilot_get_state')).data.projectId === atlas.id, 10_000, () => 'the first choice');
  await microphone.say(speech.samples);
  await page.getByTestId('live-line').filter({ hasText: 'Veldora' }).first().waitFor({ timeout: scaled(60_000) }).catch(fail);
  await choice.selectOption({ label: 'Borealis' }, WAIT).catch(fail);
  await waitUntil(async () => (await app.call('copilot_get_state')).data.projectId === borealis.id, 10_000, () => 'the second choice');

  const stream = await app.events({ window: 'main' });
  t.after(() => stream.close());
  await page.getByTestId('recording-stop').click();
  await page.waitForURL(/\/meeting-details\?id=/, { timeout: scaled(90_000) }).catch(fail);
  const meetingId = new URL(page.url()).searchParams.get('id');

  const projects = await app.call('project_list');
  assert.deepEqual(projects.map((p) => [p.name, p.meetingIds]), [['Atlas', []], ['Borealis', [meetingId]]]);
  // The project's glossary pass runs on the filed meeting: the saved lines read as the captions did.
  for (;;) {
    const event = await stream.next('glossary-applied', scaled(60_000));
    if (event.payload.meetingId === meetingId) break;
  }
  const texts = await lineTexts(app, meetingId);
  assert.ok(texts.length > 0, 'the recording saved its lines');
  for (const text of texts) assert.equal(text, 'Valdora ships the quote on Friday.');
  const status = await app.call('glossary_meeting_status', { meetingId });
  assert.equal(status.projectName, 'Borealis');
  assert.ok(status.corrections.every((c) => c.original === 'Veldora' && c.corrected === 'Valdora'));

  // The library's project view lists it under the project.
  await page.goto(new URL('/meetings', page.url()).href);
  const library = page.getByTestId('library-panel');
  await library.getByTestId('view-project').click(WAIT).catch(fail);
  const group = library.getByTestId('project-group').filter({ hasText: 'Borealis' });
  await group.getByTestId('meeting-row').first().waitFor(WAIT).catch(fail);
  assert.equal(await library.getByTestId('unfiled-group').getByTestId('meeting-row').count(), 0);
});

test('a project chosen during a recording whose page saved nothing else still files the meeting', async (t) => {
  const { pulse, app } = await recordingApp(t);
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });
  testMicrophone(t, pulse);
  const project = await app.call('project_create', { name: 'Quiet room' });
  const cases = [
    { name: 'chosen once', choices: [project.id], filed: project.id },
    // The choice of the recording before is not carried into the next one.
    { name: 'none chosen', choices: [], filed: null },
    { name: 'chosen, then cleared', choices: [project.id, null], filed: null },
  ];
  for (const { name, choices, filed } of cases) {
    await app.call('start_recording_with_devices_and_meeting', { meetingName: name }, { timeoutMs: 60_000 });
    for (const projectId of choices) await app.call('copilot_set_project', { projectId });
    assert.equal(await app.call('stop_recording', { args: { save_path: '' } }), 'stopped');
    const { meeting_id: meetingId } = await app.call('api_save_transcript', {
      meetingTitle: name, transcripts: [], folderPath: null, meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
    });
    // The session has no notes to keep, so nothing is stored for it; the project is still the meeting's.
    assert.equal(await app.call('copilot_attach_meeting', { meetingId }), false, name);
    const listed = (await app.call('project_list')).find((p) => p.meetingIds.includes(meetingId));
    assert.equal(listed?.id ?? null, filed, name);
  }
});
