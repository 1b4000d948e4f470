// Software updates against the release stand-in (HTTPS with a test CA): a release signed with the
// configured key is offered with its date, notes and changelog; one signed with another key is
// refused at the install; no manifest reads as up to date; and a verified release is not installed
// over a build tree.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setOnline, startApp } from './harness.mjs';
import { startReleaseStandIn } from './release_stand_in.mjs';

const INSTALL_FAILED = '這次沒有裝成功，現在的版本沒有變動。請稍後再試，或到官網下載最新版。';
const OFFLINE = '目前是線下模式：這個動作需要網路，請先切到綠色。';
const CHANGELOG = { en: { title: '{app} 99', new: ['Trash'], improved: [], fixed: [] } };

test('a release signed with the configured key is offered; a wrongly signed one is never installed', async (t) => {
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env });

  // A release candidate without a stored key asks no one.
  const unset = await app.call('update_check', { startup: false });
  assert.equal(unset.configured, false);
  assert.ok(unset.currentVersion);
  assert.deepEqual(releases.requests, []);

  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0', notes: 'Faster start', pubDate: '2025-03-14T17:30:00.250+08:00', changelog: CHANGELOG });
  // Offline, a start-up check is quiet and one on request fails; neither reaches the server.
  assert.deepEqual(await app.call('update_check', { startup: true }), { ...unset, configured: true });
  await assert.rejects(app.call('update_check', { startup: false }), new RegExp(`^Error: ${OFFLINE}$`));
  assert.deepEqual(releases.requests, []);

  await setOnline(app);
  assert.deepEqual(await app.call('update_check', { startup: false }), {
    configured: true,
    available: true,
    currentVersion: unset.currentVersion,
    version: '99.0.0',
    date: '2025-03-14 17:30:00.25 +08:00:00',
    notes: 'Faster start',
    changelog: CHANGELOG,
  });
  await app.waitForLog(`Update available: ${unset.currentVersion} -> 99.0.0`);

  releases.publish({ version: '99.0.0', changelog: ['not', 'an', 'object'], badSignature: true });
  const offered = await app.call('update_check', {});
  assert.equal(offered.changelog, null);
  assert.equal(offered.date, null);
  await assert.rejects(app.call('update_install'), new RegExp(`^Error: ${INSTALL_FAILED}$`));
  await app.waitForLog('Update install failed: signature check failed: the signature was made with another key');

  // Correctly signed, it is still not unpacked over the build tree the program runs from.
  releases.publish({ version: '99.0.0' });
  await assert.rejects(app.call('update_install'), new RegExp(`^Error: ${INSTALL_FAILED}$`));
  await app.waitForLog('Update install failed: the program runs from the build tree');

  releases.withdraw();
  const none = await app.call('update_check', { startup: false });
  assert.equal(none.configured, true);
  assert.equal(none.available, false);
  await app.waitForLog('No update information on the server: treated as up to date');
});
