// The notification service stand-in (tests/notification_stand_in) on a private session bus of its
// own, for a test. It records every Notify call; `calls()` reads them back.
//
//   const notices = await startNotificationService(t);
//   const app = await startApp(t, { env: notices.env });   // DBUS_SESSION_BUS_ADDRESS
//   await waitUntil(() => notices.calls().length === 1, 10_000, 'one notification');

import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readyAddress, running, tempFolder } from './harness.mjs';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../notification_stand_in/notification_service.py');
const READY_TIMEOUT_MS = 15_000;

const live = new Set();
process.on('exit', () => {
  for (const child of live) if (running(child)) process.kill(-child.pid, 'SIGKILL');
});

export async function startNotificationService(t) {
  const folder = tempFolder('notices');
  const file = path.join(folder, 'calls.jsonl');
  // A process group of its own, so the bus daemon and the service end together.
  const child = spawn('dbus-run-session', ['--', '/usr/bin/python3', SCRIPT, file], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  live.add(child);
  const address = await readyAddress(child, 'the notification service', READY_TIMEOUT_MS);
  t.after(async () => {
    live.delete(child);
    if (running(child)) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      process.kill(-child.pid, 'SIGTERM');
      await exited;
    }
    rmSync(folder, { recursive: true, force: true });
  });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    /** The Notify calls so far: [{app_name, summary, body}]. */
    calls: () =>
      existsSync(file)
        ? readFileSync(file, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line))
        : [],
  };
}
