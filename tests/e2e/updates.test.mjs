// Software updates against the release stand-in (HTTPS with a test CA): a release signed with the
// configured key is offered with its date, notes and changelog; one signed with another key, or
// offered over plain http, is refused at the install; no manifest reads as up to date; a verified
// release is not installed over a build tree; nothing is installed while a recording runs; a
// server that stops answering ends the check and the install, and so does the network switch. A copy installed in a folder of its
// own (not a build tree) takes a verified release, keeps the other programs of its folder and
// starts the new version; its next start removes what an install that died midway left beside the
// folder. The archive goes to the disk as it arrives, never whole into memory, and nothing of it
// stays after a failure or a kill; one declared larger than the room left is not fetched; a full
// disk and a folder that cannot be written are told with the folder and what to do. And in headless Chromium, the frame's check after the window starts announces the
// release and its dialog shows and installs it (a screenshot goes to tests/e2e/artifacts/).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, statfsSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { fillDisk, releaseCandidatePath, scaled, setOnline, smallFileSystem, startApp, tempFolder, waitUntil } from './harness.mjs';
import { startPulse } from './pulse.mjs';
import { releaseArchive, startReleaseStandIn } from './release_stand_in.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(20_000) };

const INSTALL_FAILED = 'The update did not install; your current version is unchanged\\. Try again later, or download the latest version from the website\\.';
const BUILD_TREE = 'This copy runs from a build folder and does not replace its own files\\. Update the source code and build it again there\\.';
const OFFLINE = 'You are offline\\. Switch to “Can sync” first to use the network\\.';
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

  // Correctly signed, it is still not unpacked over the build tree the program runs from, and the
  // user is told to build the new version there rather than to try again.
  releases.publish({ version: '99.0.0' });
  await assert.rejects(app.call('update_install'), new RegExp(`^Error: ${BUILD_TREE}$`));
  await app.waitForLog('Update install failed: the program runs from the build tree');

  // An archive offered without TLS is never fetched: anyone on the way could answer with an older
  // release, signed all the same, in place of the one the manifest names.
  releases.publish({ version: '99.0.0', plainHttp: true });
  await assert.rejects(app.call('update_install'), new RegExp(`^Error: ${INSTALL_FAILED}$`));
  await app.waitForLog('Update install failed: the release archive\'s address is not https: http://download.tovrinax.com/');
  assert.deepEqual(releases.requests.filter((request) => request.startsWith('http ')), []);

  releases.withdraw();
  const none = await app.call('update_check', { startup: false });
  assert.equal(none.configured, true);
  assert.equal(none.available, false);
  await app.waitForLog('No update information on the server: treated as up to date');
});

test('nothing is installed while a recording runs, and the release server is not asked', async (t) => {
  const releases = await startReleaseStandIn(t);
  const pulse = await startPulse(t);
  const app = await startApp(t, { releaseCandidate: true, env: { ...releases.env, PULSE_SERVER: pulse.server } });
  await app.call('ui_language_set', { language: 'en' });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0' });
  await setOnline(app);
  const preferences = await app.call('get_recording_preferences');
  await app.call('set_recording_preferences', { preferences: { ...preferences, record_only: true } });

  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Update guard' }, { timeoutMs: 60_000 });
  await assert.rejects(app.call('update_install'), /^Error: Stop the recording before installing the update\.$/);
  assert.deepEqual(releases.requests, []);
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: 120_000 }), 'stopped');

  // Stopped, the same call goes on to the release server (and stops at the build tree).
  await assert.rejects(app.call('update_install'), new RegExp(`^Error: ${BUILD_TREE}$`));
  assert.ok(releases.requests.length > 0);
});

test('the frame announces a release found after the window started, and its dialog shows it and the failed install', async (t) => {
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({
    version: '99.0.0',
    notes: 'Faster start',
    pubDate: '2025-03-14T09:30:00Z',
    changelog: { en: { title: '{app} 99', new: ['The trash opens from the library'], improved: [' '], fixed: ['Restored meetings are listed at once'] } },
  });
  await setOnline(app);

  const { page, fail } = await openMainWindow(t, app);

  const notice = page.locator('[data-sonner-toast]', { hasText: 'Update available' });
  await notice.waitFor(WAIT).catch(fail);
  assert.match(await notice.textContent(), /Version 99\.0\.0 is ready to install\./);
  await notice.getByRole('button', { name: 'View details' }).click();
  const dialog = page.getByTestId('update-dialog');
  await dialog.waitFor(WAIT).catch(fail);
  const shown = await dialog.textContent();
  for (const part of ['A new version is available', 'New version: 99.0.0', 'Released: Mar 14, 2025', 'In this update', 'Mirola AI Assistant 99', 'The trash opens from the library', 'Restored meetings are listed at once']) {
    assert.ok(shown.includes(part), `"${part}" in: ${shown}`);
  }
  assert.equal(shown.includes('Improved'), false);
  mkdirSync(ARTIFACTS, { recursive: true });
  await atRest(page);
  await page.screenshot({ path: path.join(ARTIFACTS, 'update-dialog.png') });

  // The program runs from the build tree: the verified release is refused, and the dialog says why.
  await page.getByTestId('update-dialog-install').click();
  const error = page.getByTestId('update-error');
  await error.waitFor(WAIT).catch(fail);
  assert.equal(await error.textContent(), 'This copy runs from a build folder and does not replace its own files. Update the source code and build it again there.');
  await app.waitForLog('Update install failed: the program runs from the build tree');
  await dialog.getByRole('button', { name: 'Close' }).first().click();
  await dialog.waitFor({ state: 'detached', ...WAIT }).catch(fail);
});

// The release candidate copied into a "bin" folder of a place of the test's own (or of `place`), as a user installs it.
function installedCopy(t, place = null) {
  if (!place) {
    place = tempFolder('installed');
    t.after(() => rmSync(place, { recursive: true, force: true }));
  }
  const bin = path.join(place, 'bin');
  mkdirSync(bin);
  const program = path.join(bin, 'tovrinax-rc');
  copyFileSync(releaseCandidatePath(), program);
  chmodSync(program, 0o755);
  return { place, bin, program };
}

test('an installed copy takes a verified release, keeps the other programs of its folder and starts the new version', async (t) => {
  const releases = await startReleaseStandIn(t);
  // Installed the way a user puts programs in ~/.local/bin: beside programs of other makers.
  const { place, bin, program } = installedCopy(t);
  const neighbour = path.join(bin, 'agenda-sync');
  writeFileSync(neighbour, '#!/bin/sh\necho agenda\n');
  chmodSync(neighbour, 0o755);

  // The new version is a program that notes its start beside the folder.
  const started = path.join(place, 'new-version-started');
  const release = path.join(place, 'release');
  mkdirSync(release);
  writeFileSync(path.join(release, 'tovrinax-rc'), `#!/bin/sh\necho "$@" > '${started}'\n`);
  chmodSync(path.join(release, 'tovrinax-rc'), 0o755);

  const app = await startApp(t, { releaseCandidate: true, program, env: releases.env });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0', archive: releaseArchive(release) });
  await setOnline(app);

  // The program ends to start the new version; the call may see its answer or the connection end.
  await app.invoke('update_install').catch(() => undefined);
  await waitUntil(() => existsSync(started), 30_000, 'the new version to start');
  assert.match(readFileSync(started, 'utf8'), /--headless/);
  assert.equal(readFileSync(neighbour, 'utf8'), '#!/bin/sh\necho agenda\n');
  assert.match(readFileSync(program, 'utf8'), /new-version-started/);
});

// Installed on a disk the user cannot write (mounted read-only, or a folder of the system's), the
// copy can never replace its own files: the user is told so and what to do, never to try again.
test('a copy in a folder that cannot be written is told so with what to do instead, and stays as it was', async (t) => {
  const disk = smallFileSystem(t, '400m');
  if (!disk) return t.skip('mounting a file system of its own needs root');
  const { bin, program } = installedCopy(t, disk);
  execFileSync('mount', ['-o', 'remount,ro', disk]);
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, program, env: releases.env });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0' });
  await setOnline(app);

  const cases = [
    { language: 'en', text: `Mirola cannot write to ${disk}, where it unpacks a new version beside its own folder, so it cannot update itself there and trying again will not help. Download the latest version from the website and install it yourself, or allow your user to write to that folder.` },
    { language: 'de', text: `Mirola kann nicht in ${disk} schreiben, wo es eine neue Version neben seinem eigenen Ordner entpackt. Es kann sich dort also nicht selbst aktualisieren, und ein neuer Versuch hilft nicht. Laden Sie die neueste Version von der Website herunter und installieren Sie sie selbst, oder erlauben Sie Ihrem Benutzer, in diesen Ordner zu schreiben.` },
  ];
  for (const { language, text } of cases) {
    await app.call('ui_language_set', { language });
    const refused = await app.call('update_install').then(() => null, (error) => error.message);
    assert.equal(refused, text);
  }
  await app.waitForLog('Update install failed: ');
  assert.ok(existsSync(program));
  assert.equal(readFileSync(program).length, readFileSync(releaseCandidatePath()).length);
  assert.ok(existsSync(bin));
});

// A full disk is told as such, with the folder whose disk it is, whichever of the two the update
// needs room on: that of the data folder, where the archive is downloaded, or that of the program's
// folder, beside which it is unpacked.
describe('an update that finds its disk full says so with the folder to make room in', () => {
  const cases = [
    { name: 'the data folder\'s disk', full: 'data' },
    { name: 'the program folder\'s disk', full: 'program' },
  ];
  for (const { name, full } of cases) {
    test(name, async (t) => {
      const disk = smallFileSystem(t, '200m');
      if (!disk) return t.skip('mounting a file system of its own needs root');
      const releases = await startReleaseStandIn(t);
      const release = tempFolder('release');
      t.after(() => rmSync(release, { recursive: true, force: true }));
      // Larger than what is left after the filling, and it does not compress.
      writeFileSync(path.join(release, 'tovrinax-rc'), Buffer.concat([Buffer.from('#!/bin/sh\n'), randomBytes(600 << 10)]));
      chmodSync(path.join(release, 'tovrinax-rc'), 0o755);
      const place = full === 'program' ? disk : null;
      const { program } = installedCopy(t, place);
      const dataHome = full === 'data' ? path.join(disk, 'data') : undefined;
      const app = await startApp(t, { releaseCandidate: true, program, env: releases.env, ...(dataHome ? { dataHome } : {}) });
      await app.call('ui_language_set', { language: 'fr' });
      await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
      releases.publish({ version: '99.0.0', archive: releaseArchive(release) });
      await setOnline(app);
      fillDisk(path.join(disk, 'filler'));

      const folder = full === 'data' ? app.dataDir : path.dirname(path.dirname(program));
      const refused = await app.call('update_install').then(() => null, (error) => error.message);
      assert.equal(refused, `Le disque qui contient ${folder} est plein : la mise à jour n’a pas pu s’installer et votre version actuelle est inchangée. Libérez de la place sur ce disque, puis réessayez.`);
      // The log lives in the data folder: on its full disk the record may not fit.
      if (full === 'program') await app.waitForLog('Update install failed: ');
      assert.equal(readFileSync(program).length, readFileSync(releaseCandidatePath()).length);
    });
  }
});

// An archive that says in advance that it is larger than the room left is not downloaded at all:
// the download would fill the disk, which the library and a recording share, only to fail.
test('an archive declared larger than the room on the data folder\'s disk is refused before it fills that disk', async (t) => {
  const disk = smallFileSystem(t, '96m');
  if (!disk) return t.skip('mounting a file system of its own needs root');
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env, dataHome: disk });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0', hugeArchive: 256 << 20 });
  await setOnline(app);

  const refused = await app.call('update_install').then(() => null, (error) => error.message);
  assert.equal(refused, `The disk holding ${app.dataDir} is full, so the update could not be installed; your current version is unchanged. Free some space on that disk, then try again.`);
  assert.ok(releases.hugeArchiveSent < 48 << 20, `${releases.hugeArchiveSent} bytes were taken of an archive that does not fit`);
  assert.ok(statfsSync(disk).bavail * statfsSync(disk).bsize > 64 << 20, 'the disk keeps its room');
});

test('a start removes what an install that died midway left beside the program\'s folder, and keeps the folder', async (t) => {
  const { place, bin, program } = installedCopy(t);
  writeFileSync(path.join(bin, 'agenda-sync'), 'theirs');
  // The old files after the swap, as a power cut before their removal leaves them.
  const left = path.join(place, '.bin.update-new');
  mkdirSync(left);
  writeFileSync(path.join(left, 'tovrinax-rc'), 'the version before');

  const app = await startApp(t, { releaseCandidate: true, program });
  await app.call('update_config_get');
  await waitUntil(() => !existsSync(left), 30_000, 'the leftover copy to go');
  assert.equal(readFileSync(path.join(bin, 'agenda-sync'), 'utf8'), 'theirs');
  assert.ok(existsSync(program));
});

test('switching the network off while the archive downloads ends the install with the offline message', async (t) => {
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0' });
  await setOnline(app);
  releases.stall('archive');
  const install = app.call('update_install', {}, { timeoutMs: 90_000 });
  install.catch(() => undefined);
  await waitUntil(() => releases.requests.includes('/releases/desktop/tovrinax-linux-x86_64.tar.gz'), 20_000, 'the download to start');
  await app.call('net_mode_set', { online: false });
  // Not the install's failure after the download's 30 s without a byte.
  await assert.rejects(install, new RegExp(`^Error: ${OFFLINE}$`));
});

// A broken or hostile server may send an archive of any size (up to the 2 GiB the download takes):
// it goes to the disk as it arrives, never whole into memory, and nothing of it stays.
test('an archive of hundreds of megabytes is downloaded without being held in memory, and nothing of it is left', async (t) => {
  // The data folder, where the download goes, on a disk of the test's own with room for it.
  const disk = smallFileSystem(t, '320m');
  if (!disk) return t.skip('mounting a file system of its own needs root');
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env, dataHome: disk });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  const size = 256 << 20;
  releases.publish({ version: '99.0.0', hugeArchive: size });
  await setOnline(app);
  const peak = () => Number(/^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${app.child.pid}/status`, 'utf8'))[1]) * 1024;
  const before = peak();

  await assert.rejects(app.call('update_install', {}, { timeoutMs: 120_000 }), new RegExp(`^Error: ${INSTALL_FAILED}$`));
  await app.waitForLog('Update install failed: signature check failed: the signature does not match the file');
  const grown = peak() - before;
  assert.ok(grown < size / 8, `the program's memory grew by ${Math.round(grown / 2 ** 20)} MiB for an archive of ${size / 2 ** 20} MiB`);
  const left = execFileSync('find', [disk, app.folders.home, '-size', '+1M'], { encoding: 'utf8' });
  assert.equal(left, '', 'no file of the download is left');
  assert.ok(statfsSync(disk).bavail * statfsSync(disk).bsize > 256 << 20, 'the disk has its room back');
});

// The archive downloads into a file without a name: killed midway, the program leaves no part of it
// on the disk, and starts again as usual.
test('a program killed while the archive downloads leaves nothing of it on the disk', async (t) => {
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0', archive: randomBytes(8 << 20) });
  await setOnline(app);
  releases.stall('archive');
  app.call('update_install', {}, { timeoutMs: 90_000 }).catch(() => undefined);
  // Half of the archive is in the download's file when the server falls silent.
  const downloading = () => {
    const folder = `/proc/${app.child.pid}/fd`;
    return readdirSync(folder).some((fd) => {
      try {
        const target = readlinkSync(path.join(folder, fd));
        return target.startsWith(app.dataDir) && statSync(path.join(folder, fd)).size >= 4 << 20;
      } catch {
        return false;
      }
    });
  };
  await waitUntil(downloading, 30_000, 'half of the archive to be downloaded');
  await app.stop('SIGKILL');
  const left = execFileSync('find', [app.folders.dataHome, app.folders.home, '-size', '+1M'], { encoding: 'utf8' });
  assert.equal(left, '', 'no part of the download is left');

  await app.launch();
  assert.equal((await app.call('update_check', { startup: true })).configured, true);
});

test('a release server that stops answering ends the check and the install with their messages', async (t) => {
  const releases = await startReleaseStandIn(t);
  const app = await startApp(t, { releaseCandidate: true, env: releases.env });
  await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
  releases.publish({ version: '99.0.0' });
  await setOnline(app);
  // Each gives up after the updater's 30 s without an answer or a byte.
  const answer = { timeoutMs: 90_000 };

  releases.stall('manifest');
  await assert.rejects(app.call('update_check', { startup: false }, answer), /^Error: Could not reach the update server\. Check your connection and try again\.$/);
  await app.waitForLog('Update check failed: ');

  releases.stall('archive');
  await assert.rejects(app.call('update_install', {}, answer), new RegExp(`^Error: ${INSTALL_FAILED}$`));
  await app.waitForLog('Update install failed: ');
  assert.deepEqual(releases.requests.slice(-2), ['/releases/desktop/latest.json', '/releases/desktop/tovrinax-linux-x86_64.tar.gz']);
});
