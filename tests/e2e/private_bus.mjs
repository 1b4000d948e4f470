// A stand-in of a desktop service started under dbus-run-session on a private session bus of its
// own, for a test: its script prints the bus address once it serves, and the whole process group
// (the bus daemon, the service and what the bus started) ends with the test or the test run.
//
//   const { child, folder, address } = await startOnPrivateBus(t, { script, args, name: 'the keyring' });

import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { readyAddress, running, tempFolder } from './harness.mjs';

const live = new Set();
process.on('exit', () => {
  for (const child of live) if (running(child)) process.kill(-child.pid, 'SIGKILL');
});

/**
 * Runs `/usr/bin/python3 script ...args(folder)` on a private bus; `folder` is a fresh folder of the
 * test's (named after `folderName`), removed at its end. `stdin` keeps the service's input open for
 * commands; `env` replaces the inherited environment. Answers the child, the folder and the bus's
 * address once the service is ready (within `timeoutMs`).
 */
export async function startOnPrivateBus(t, { script, args, name, folderName, timeoutMs, stdin = false, env }) {
  const folder = tempFolder(folderName);
  const child = spawn('dbus-run-session', ['--', '/usr/bin/python3', script, ...args(folder)], {
    stdio: [stdin ? 'pipe' : 'ignore', 'pipe', 'pipe'],
    detached: true,
    ...(env ? { env: env(folder) } : {}),
  });
  live.add(child);
  const address = await readyAddress(child, name, timeoutMs);
  t.after(async () => {
    live.delete(child);
    if (running(child)) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      process.kill(-child.pid, 'SIGTERM');
      await exited;
    }
    rmSync(folder, { recursive: true, force: true });
  });
  return { child, folder, address };
}
