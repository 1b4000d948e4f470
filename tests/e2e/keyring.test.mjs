// The online account kept in the desktop's keyring: a real gnome-keyring Secret Service on a bus
// of the test's own; the online service is its stand-in.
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
