// The online account kept in the desktop's keyring: a real gnome-keyring Secret Service on a bus
// of the test's own, whose unlock prompts the user dismisses; the online service is its stand-in.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openerStandIn, startCloudStandIn } from './cloud_stand_in.mjs';
import { setOnline, startApp, tempFolder } from './harness.mjs';
import { startKeyring } from './keyring_service.mjs';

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
