// Starting twice, stopping, starting where the data or runtime folder cannot be used, and what a
// killed run left behind.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { assertInOrder, startApp, tempFolder } from './harness.mjs';

const BRIDGE_SCRIPT = fileURLToPath(new URL('../../scripts/bridge', import.meta.url));

test('a second start hands over to the running instance and exits with status 0', async (t) => {
  const app = await startApp(t);

  const second = await app.runAgain(['--headless', '--minimized']);

  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
  // Without windows to bring forward, it says where the running program's pages are.
  assert.equal(second.stdout, `bridge: ${app.startUrl}\n`);
  // A hang ends in SIGKILL after 15 s; how fast the hand-over is, the library benchmark measures.
  await app.waitForLog('Second app instance requested; argument_count=');
  // The first instance goes on serving.
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
});

test('SIGTERM ends the program in order with status 0', async (t) => {
  const app = await startApp(t);
  await app.call('plugin:app|version');

  const { code, signal } = await app.stop('SIGTERM');

  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  const log = app.readLog();
  assertInOrder(log, [
    'Application exiting, cleaning up resources...',
    'AppState not available for database cleanup (likely first launch)',
    'Cleaning up sidecar...',
    'Application cleanup complete',
  ]);
});

test('SIGTERM ends the program with status 0 while clients are still connected', async (t) => {
  // A browser keeps its connection open after a page load, and pages keep their event streams.
  const clients = {
    'an open event stream': async (app) => {
      const stream = await app.events({ window: 'main' });
      return () => stream.close();
    },
    'an idle keep-alive connection': async (app) => {
      const socket = net.connect(app.port, '127.0.0.1');
      await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
      socket.write(
        `GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n` +
          `Authorization: Bearer ${app.token}\r\nConnection: keep-alive\r\n\r\n`,
      );
      await new Promise((resolve) => socket.once('data', resolve));
      return () => socket.destroy();
    },
  };
  for (const [name, connect] of Object.entries(clients)) {
    await t.test(name, async (t) => {
      const app = await startApp(t);
      const disconnect = await connect(app);
      t.after(disconnect);

      // stop() falls back to SIGKILL when the program has not ended 5 s after SIGTERM.
      const { code, signal } = await app.stop('SIGTERM');

      assert.deepEqual({ code, signal }, { code: 0, signal: null });
    });
  }
});

test('SIGINT ends the program with status 0 as well', async (t) => {
  const app = await startApp(t);
  const { code, signal } = await app.stop('SIGINT');
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  assert.match(app.readLog(), /Application cleanup complete/);
});

test('with a data folder that cannot be created the program says so and still answers', async (t) => {
  const parent = tempFolder('unusable');
  t.after(() => rmSync(parent, { recursive: true, force: true }));
  const blocker = path.join(parent, 'not-a-folder');
  writeFileSync(blocker, 'a regular file where a folder would have to be\n');

  const app = await startApp(t, { dataHome: path.join(blocker, 'data') });

  await app.waitForStderr('Mirola logging is unavailable or degraded.');
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
});

describe('without XDG_RUNTIME_DIR, a runtime folder someone else prepared is passed over', () => {
  const uid = process.getuid();
  const cases = [
    // Made by another user for everyone to write in.
    ...(uid === 0 ? [{ name: 'another user\'s open folder', make: (dir) => { mkdirSync(dir, { mode: 0o777 }); chmodSync(dir, 0o777); chownSync(dir, 65534, 65534); } }] : []),
    { name: 'a link to another folder', make: (dir, tmp) => { mkdirSync(path.join(tmp, 'elsewhere')); symlinkSync(path.join(tmp, 'elsewhere'), dir); } },
    { name: 'a folder of ours that anyone may write in', make: (dir) => { mkdirSync(dir); chmodSync(dir, 0o777); } },
    { name: 'a file', make: (dir) => writeFileSync(dir, 'not a folder') },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const tmp = tempFolder('tmpdir');
      const taken = path.join(tmp, `com.tovrinax.app-${uid}`);
      c.make(taken, tmp);
      const env = { XDG_RUNTIME_DIR: '', TMPDIR: tmp };

      const app = await startApp(t, { env });
      // Registered after the start, so that it runs once the program has stopped.
      t.after(() => rmSync(tmp, { recursive: true, force: true }));

      const chosen = `${taken}.1`;
      assert.equal(statSync(chosen).mode & 0o777, 0o700);
      assert.equal(statSync(path.join(chosen, 'bridge.json')).mode & 0o777, 0o600);
      assert.ok(!existsSync(path.join(taken, 'bridge.json')), 'the bridge address went into the prepared folder');
      // Every start of this user, and the command-line client, find the same folder.
      const second = await app.runAgain(['--headless']);
      assert.equal(second.code, 0, second.stderr);
      await app.waitForLog('Second app instance requested; argument_count=');
      const client = spawnSync(BRIDGE_SCRIPT, ['call', 'plugin:app|version'], { env: { ...process.env, XDG_RUNTIME_DIR: '', TMPDIR: tmp }, encoding: 'utf8' });
      assert.equal(client.stdout.trim(), '"2.1.9"', client.stderr);
    });
  }
});

test('half-written files that killed runs left behind are removed at start, those of live runs kept', async (t) => {
  const dataHome = tempFolder('data');
  const runtime = tempFolder('runtime');
  const dataDir = path.join(dataHome, 'com.tovrinax.app');
  const runtimeDir = path.join(runtime, 'com.tovrinax.app');
  mkdirSync(dataDir, { mode: 0o700 });
  mkdirSync(runtimeDir, { mode: 0o700 });
  chmodSync(runtime, 0o700);
  const dead = spawnSync('true').pid;
  const stale = [path.join(dataDir, `secrets.json.tmp-${dead}-2840017`), path.join(dataDir, `ui_language.json.tmp-${dead}-1`),
    path.join(runtimeDir, `bridge.json.tmp-${dead}-77`)];
  const kept = [path.join(dataDir, `secrets.json.tmp-${process.pid}-5`), path.join(dataDir, 'notes.tmp-x-1'), path.join(dataDir, 'analytics.json')];
  for (const file of [...stale, ...kept]) writeFileSync(file, '{"openai":"sk-old"}', { mode: 0o600 });

  await startApp(t, { dataHome, env: { XDG_RUNTIME_DIR: runtime } });
  // Registered after the start, so that it runs once the program has stopped.
  t.after(() => [dataHome, runtime].forEach((dir) => rmSync(dir, { recursive: true, force: true })));

  for (const file of stale) assert.ok(!existsSync(file), `${path.basename(file)} is still there`);
  for (const file of kept) assert.ok(existsSync(file), `${path.basename(file)} was removed`);
});
