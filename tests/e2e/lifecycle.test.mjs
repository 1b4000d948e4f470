// Starting twice, stopping, and starting where the data folder cannot be used.
import assert from 'node:assert/strict';
import { writeFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { assertInOrder, startApp, tempFolder } from './harness.mjs';

test('a second start hands over to the running instance and exits with status 0', async (t) => {
  const app = await startApp(t);

  const second = await app.runAgain(['--headless', '--minimized']);

  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
  // Acceptance bound: the hand-over must feel instant; measured loosely from spawn to exit.
  assert.ok(second.elapsedMs < 2000, `second start took ${second.elapsedMs} ms`);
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
