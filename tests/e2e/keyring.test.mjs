// The online account, the providers' API keys and the calendar links' key kept in the desktop's keyring: a real
// gnome-keyring Secret Service on a bus of the test's own, whose unlock prompts the user
// dismisses; the online service and the providers are stand-ins.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startFeedServer } from './calendar_feed.mjs';
import { openerStandIn, startCloudStandIn } from './cloud_stand_in.mjs';
import { refused, saveMeeting, setOnline, startApp, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { startKeyring } from './keyring_service.mjs';
import { startStandIn } from './stand_in.mjs';

const holds = (file, values) => existsSync(file) && values.some((value) => readFileSync(file, 'utf8').includes(value));

test('an account saved while no keyring ran is still signed in once one runs, and moves into the keyring', async (t) => {
  const cloud = await startCloudStandIn(t);
  const opener = openerStandIn(t, { follow: true });
  const dataHome = tempFolder('data');
  t.after(() => rmSync(dataHome, { recursive: true, force: true }));
  const env = { ...cloud.env, ...opener.env };
  const before = await startApp(t, { releaseCandidate: true, dataHome, env });
  await setOnline(before);
  assert.deepEqual(await before.call('cloud_login'), { email: 'ana@example.com' });
  await before.stop();
  const secrets = path.join(before.dataDir, 'secrets.json');
  assert.ok(holds(secrets, cloud.issued), 'without a keyring the account was not kept in the file');

  const keyring = await startKeyring(t);
  const app = await startApp(t, { releaseCandidate: true, dataHome, env: { ...env, ...keyring.env } });
  assert.deepEqual((await app.call('cloud_status')).account, { email: 'ana@example.com' });
  assert.ok(!holds(secrets, cloud.issued), 'the refresh token stayed in the file');
  await app.restart();
  assert.deepEqual((await app.call('cloud_status')).account, { email: 'ana@example.com' });
  assert.equal(await app.call('cloud_logout'), null);
  assert.equal((await app.call('cloud_status')).account, null);
  assert.equal(keyring.prompts(), 0);
});

test('a locked keyring asks once to be unlocked; after a dismissal it asks again only when the user opens the account', async (t) => {
  const keyring = await startKeyring(t);
  const cloud = await startCloudStandIn(t);
  const opener = openerStandIn(t, { follow: true });
  const app = await startApp(t, { releaseCandidate: true, env: { ...cloud.env, ...opener.env, ...keyring.env } });
  await setOnline(app);
  assert.deepEqual(await app.call('cloud_login'), { email: 'ana@example.com' });
  assert.ok(!holds(path.join(app.dataDir, 'secrets.json'), cloud.issued), 'the account went to a file beside the keyring');

  await keyring.lock();
  const { consent_version } = await app.call('cloud_status', { unlock: true });
  const locked = { account: null, consented: false, consent_version, keyring_locked: true };
  assert.equal(keyring.prompts(), 1);
  // The account tab's polling and the share sync come back again and again: none asks again.
  for (let poll = 0; poll < 3; poll += 1) assert.deepEqual(await app.call('cloud_status'), locked);
  assert.equal(keyring.prompts(), 1);

  // The user opens the account: asked once more, and dismissing it again holds off the polling.
  assert.deepEqual(await app.call('cloud_status', { unlock: true }), locked);
  assert.equal(keyring.prompts(), 2);
  assert.deepEqual(await app.call('cloud_status'), locked);
  assert.equal(keyring.prompts(), 2);

  // Unlocked elsewhere, the account is back at the next poll without any prompt.
  await keyring.unlock();
  assert.deepEqual(await app.call('cloud_status'), { ...locked, account: { email: 'ana@example.com' }, keyring_locked: false });
  assert.equal(keyring.prompts(), 2);
});

test('an API key in a locked keyring is said to be locked in the user\'s language, never missing; only what the user asks for shows the prompt again', async (t) => {
  const keyring = await startKeyring(t);
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, { ...standIn.env, ...keyring.env });
  const key = `sk-e2e-${process.pid}-in-the-keyring`;
  await app.call('api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'small', apiKey: key });
  assert.ok(!holds(path.join(app.dataDir, 'secrets.json'), [key]), 'the key went to a file beside the keyring');
  assert.equal(await app.call('api_get_api_key', { provider: 'openai' }), key);
  const meetingId = await saveMeeting(app, 'Wochenbesprechung', ['Anna: Wir liefern die Version nächste Woche aus.']);
  await setOnline(app);
  await app.call('ui_language_set', { language: 'de' });
  const catalogue = JSON.parse(readFileSync(new URL('../../app/text/catalogue/de.json', import.meta.url), 'utf8'));
  const locked = catalogue['llm.keyringLocked'];
  const summarize = async (asked) => {
    const started = await app.call('api_process_transcript', { text: 'Anna: Wir liefern die Version nächste Woche aus.',
      model: 'openai', modelName: 'gpt-4o', meetingId, ...(asked ? { unlock: true } : {}) });
    let answer;
    await waitUntil(async () => {
      answer = await app.call('api_get_summary', { meetingId });
      return answer.start === started.process_id && answer.status !== 'pending';
    }, 20_000, () => `the end of summary run ${started.process_id}; last answer ${JSON.stringify(answer)}`);
    return answer;
  };

  await keyring.lock();
  // The user opens the summary settings: the keyring asks once, and the user dismisses it.
  assert.equal(await refused(app.call('api_get_api_key', { provider: 'openai', unlock: true })), locked);
  assert.equal(keyring.prompts(), 1);
  // The pages' own reads and an automatic summary come back by themselves: none asks again, and
  // none takes the saved key for a missing one.
  for (let read = 0; read < 3; read += 1)
    assert.equal(await refused(app.call('api_get_api_key', { provider: 'openai' })), locked);
  const automatic = await summarize(false);
  assert.deepEqual([automatic.status, automatic.error], ['failed', locked]);
  assert.equal(keyring.prompts(), 1);

  // A summary the user asks for asks once more.
  const asked = await summarize(true);
  assert.deepEqual([asked.status, asked.error], ['failed', locked]);
  assert.equal(keyring.prompts(), 2);
  assert.equal((await standIn.requests()).filter((r) => r.path === '/v1/chat/completions').length, 0);

  // Unlocked elsewhere, the key is read at the next read without any prompt.
  await keyring.unlock();
  assert.equal(await app.call('api_get_api_key', { provider: 'openai' }), key);
  assert.equal(keyring.prompts(), 2);
});

test('the calendar reads its links\' key in a locked keyring without asking again at every list and sync, and keeps the key', async (t) => {
  const keyring = await startKeyring(t);
  const feeds = await startFeedServer(t);
  feeds.write('team.ics', ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Feeds//EN', 'BEGIN:VEVENT',
    'UID:standup@example.com', 'SUMMARY:Stand-up', 'DTSTART:20270104T090000Z', 'DTEND:20270104T100000Z', 'END:VEVENT',
    'END:VCALENDAR', ''].join('\r\n'));
  const app = await startWithFreshLibrary(t, keyring.env);
  await setOnline(app);
  await app.call('calendar_add_url', { name: 'Team', url: feeds.url('team.ics') });
  const [added] = await app.call('calendar_list');
  assert.equal(added.eventCount, 1);

  await keyring.lock();
  for (let list = 0; list < 3; list += 1) await app.call('calendar_list');
  await app.call('calendar_sync_now');
  await app.call('calendar_list');
  assert.equal(keyring.prompts(), 1);

  // Unlocked elsewhere, the link opens with the key that sealed it, without any prompt.
  await keyring.unlock();
  const [after] = await app.call('calendar_sync_now');
  assert.deepEqual([after.urlMasked, after.eventCount, after.lastError], [added.urlMasked, 1, null]);
  assert.equal(keyring.prompts(), 1);
});

test('the live translation and the live assistant name the custom server\'s model they share while its key\'s keyring is locked, without asking to unlock it', async (t) => {
  const keyring = await startKeyring(t);
  const app = await startWithFreshLibrary(t, keyring.env);
  await app.call('api_save_custom_openai_config', { endpoint: 'http://127.0.0.1:9/v1', apiKey: `sk-e2e-${process.pid}-custom`, model: 'qwen-72b' });
  await app.call('api_save_model_config', { provider: 'custom-openai', model: 'qwen-72b', whisperModel: 'small', apiKey: null });
  await app.call('copilot_set_settings', { settings: { ...(await app.call('copilot_get_settings')), enabled: true, provider: 'summary', model: '' } });
  await app.call('translator_set_settings', { settings: { ...(await app.call('translator_get_settings')), enabled: true, provider: 'summary', model: '' } });
  const shared = await app.call('live_llm_shared_model');
  assert.match(shared, /qwen-72b/);

  await keyring.lock();
  for (let read = 0; read < 2; read += 1) assert.equal(await app.call('live_llm_shared_model'), shared);
  assert.equal(keyring.prompts(), 0);
});

test('the summary-model and transcription settings say that the chosen provider\'s key is kept in a locked keyring, where they read as having no key', async (t) => {
  const keyring = await startKeyring(t);
  const app = await startWithFreshLibrary(t, keyring.env);
  const chatKey = `sk-e2e-${process.pid}-chat`;
  const speechKey = `dg-e2e-${process.pid}-speech`;
  await app.call('api_save_model_config', { provider: 'claude', model: 'claude-sonnet-4', whisperModel: 'small', apiKey: chatKey });
  await app.call('api_save_transcript_config', { provider: 'deepgram', model: 'nova-2', apiKey: speechKey });
  const model = { provider: 'claude', model: 'claude-sonnet-4', whisperModel: 'small', ollamaEndpoint: null };
  const speech = { provider: 'deepgram', model: 'nova-2' };
  assert.deepEqual(await app.call('api_get_model_config'), { ...model, apiKey: chatKey });
  assert.deepEqual(await app.call('api_get_transcript_config'), { ...speech, apiKey: speechKey });

  await keyring.lock();
  for (let read = 0; read < 2; read += 1) {
    assert.deepEqual(await app.call('api_get_model_config'), { ...model, apiKey: null, keyringLocked: true });
    assert.deepEqual(await app.call('api_get_transcript_config'), { ...speech, apiKey: null, keyringLocked: true });
  }
  // The pages read these by themselves: the one prompt dismissed is not shown again.
  assert.equal(keyring.prompts(), 1);

  await keyring.unlock();
  assert.deepEqual(await app.call('api_get_model_config'), { ...model, apiKey: chatKey });
  assert.deepEqual(await app.call('api_get_transcript_config'), { ...speech, apiKey: speechKey });
});

test('a calendar added while the keyring is locked is refused in the user\'s language with how to unlock it, asking the keyring once more; unlocked, it is added', async (t) => {
  const keyring = await startKeyring(t);
  const feeds = await startFeedServer(t);
  for (const name of ['team', 'sales'])
    feeds.write(`${name}.ics`, ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Feeds//EN', 'BEGIN:VEVENT',
      `UID:${name}@example.com`, `SUMMARY:${name}`, 'DTSTART:20270104T090000Z', 'DTEND:20270104T100000Z', 'END:VEVENT',
      'END:VCALENDAR', ''].join('\r\n'));
  const catalogue = (language) => JSON.parse(readFileSync(new URL(`../../app/text/catalogue/${language}.json`, import.meta.url), 'utf8'));
  // The first subscription makes the links' key in a locked keyring; the second finds it kept there.
  const app = await startWithFreshLibrary(t, keyring.env);
  await setOnline(app);
  await app.call('ui_language_set', { language: 'fr' });
  await keyring.lock();
  const locked = catalogue('fr')['calendar.keyringLocked'];
  assert.ok(locked);
  assert.equal(await refused(app.call('calendar_add_url', { name: 'Équipe', url: feeds.url('team.ics') })), locked);
  assert.equal(keyring.prompts(), 1);
  await keyring.unlock();
  await app.call('calendar_add_url', { name: 'Équipe', url: feeds.url('team.ics') });

  await app.call('ui_language_set', { language: 'ja' });
  await keyring.lock();
  await app.call('calendar_list');
  const prompted = keyring.prompts();
  // The list dismissed its prompt; adding is the user's asking, so it asks once more.
  assert.equal(await refused(app.call('calendar_add_url', { name: '営業', url: feeds.url('sales.ics') })), catalogue('ja')['calendar.keyringLocked']);
  assert.equal(keyring.prompts(), prompted + 1);
  const [team] = await app.call('calendar_list');
  assert.equal(await refused(app.call('calendar_update', { id: team.id, update: { url: feeds.url('sales.ics') } })), catalogue('ja')['calendar.keyringLocked']);
  assert.equal(keyring.prompts(), prompted + 2);

  await keyring.unlock();
  await app.call('calendar_add_url', { name: '営業', url: feeds.url('sales.ics') });
  const listed = await app.call('calendar_list');
  assert.deepEqual(listed.map((c) => [c.name, c.eventCount, c.lastError]), [['Équipe', 1, null], ['営業', 1, null]]);
});

test('a key saved while the keyring is locked is refused in the user\'s language with how to unlock it, and nothing is kept beside the keyring', async (t) => {
  const keyring = await startKeyring(t);
  const app = await startWithFreshLibrary(t, keyring.env);
  await app.call('ui_language_set', { language: 'ko' });
  const catalogue = JSON.parse(readFileSync(new URL('../../app/text/catalogue/ko.json', import.meta.url), 'utf8'));
  const locked = catalogue['llm.keyringLockedSave'];
  assert.ok(locked);
  const key = `sk-e2e-${process.pid}-locked-save`;
  await keyring.lock();
  const saves = [
    ['api_save_model_config', { provider: 'openai', model: 'gpt-4o', whisperModel: 'small', apiKey: key }],
    ['api_save_transcript_config', { provider: 'groq', model: 'whisper-large-v3', apiKey: key }],
    ['api_save_custom_openai_config', { endpoint: 'http://127.0.0.1:9/v1', apiKey: key, model: 'qwen-72b' }],
  ];
  for (const [command, args] of saves) assert.equal(await refused(app.call(command, args)), locked, command);
  assert.ok(!holds(path.join(app.dataDir, 'secrets.json'), [key]), 'the key went to a file beside the keyring');

  await keyring.unlock();
  await app.call('api_save_model_config', saves[0][1]);
  assert.equal(await app.call('api_get_api_key', { provider: 'openai' }), key);
});

test('a calendar whose link\'s key the password store cannot keep is refused in the user\'s language with what to check', async (t) => {
  const feeds = await startFeedServer(t);
  feeds.write('team.ics', ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//Feeds//EN', 'END:VCALENDAR', ''].join('\r\n'));
  // No keyring runs: the keys are kept in the file, which is damaged and never overwritten.
  const app = await startWithFreshLibrary(t);
  await setOnline(app);
  await app.call('ui_language_set', { language: 'de' });
  const secrets = path.join(app.dataDir, 'secrets.json');
  writeFileSync(secrets, '{"Tovrinax/openai": ');
  const catalogue = JSON.parse(readFileSync(new URL('../../app/text/catalogue/de.json', import.meta.url), 'utf8'));
  assert.equal(await refused(app.call('calendar_add_url', { name: 'Team', url: feeds.url('team.ics') })), catalogue['calendar.linkKeyUnsaved']);
  assert.deepEqual(await app.call('calendar_list'), []);
  assert.equal(readFileSync(secrets, 'utf8'), '{"Tovrinax/openai": ');
});
