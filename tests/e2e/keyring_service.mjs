// The desktop's keyring (tests/keyring_stand_in) on a private session bus of its own, for a test:
// a real gnome-keyring Secret Service whose unlock prompts are counted and dismissed.
//
//   const keyring = await startKeyring(t);
//   const app = await startApp(t, { env: keyring.env });   // DBUS_SESSION_BUS_ADDRESS
//   await keyring.lock();                                   // the user's keyring locks
//   keyring.prompts();                                      // prompts shown so far

import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readyAddress, running, scaled, tempFolder } from './harness.mjs';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../keyring_stand_in/keyring_session.py');
const READY_TIMEOUT_MS = 30_000;

const live = new Set();
process.on('exit', () => {
  for (const child of live) if (running(child)) process.kill(-child.pid, 'SIGKILL');
});

export async function startKeyring(t) {
  const folder = tempFolder('keyring');
  // A process group of its own, so the bus daemon, the keyring daemon and the prompter end together;
  // the home is the test's folder, so whatever the bus starts keeps its files there.
  const child = spawn('dbus-run-session', ['--', '/usr/bin/python3', SCRIPT, folder], {
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
    env: { PATH: process.env.PATH, HOME: folder, XDG_RUNTIME_DIR: folder, XDG_DATA_HOME: path.join(folder, 'share') },
  });
  live.add(child);
  const address = await readyAddress(child, 'the keyring', READY_TIMEOUT_MS);
  t.after(async () => {
    live.delete(child);
    if (running(child)) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      process.kill(-child.pid, 'SIGTERM');
      await exited;
    }
    rmSync(folder, { recursive: true, force: true });
  });
  let answers = '';
  child.stdout.on('data', (chunk) => (answers += chunk));
  const steer = (command) =>
    new Promise((resolve, reject) => {
      const limit = scaled(20_000);
      const started = Date.now();
      const expected = `done ${command}\n`;
      const before = answers.split(expected).length;
      child.stdin.write(`${command}\n`);
      const check = () => {
        if (answers.split(expected).length > before) return resolve();
        if (Date.now() - started > limit) return reject(new Error(`the keyring did not ${command} within ${limit} ms`));
        setTimeout(check, 20);
      };
      check();
    });
  const prompts = path.join(folder, 'prompts.txt');
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    /** Locks the keyring, as the desktop does after a while or on the user's request. */
    lock: () => steer('lock'),
    /** Unlocks it with its password, as the user would in another program's prompt. */
    unlock: () => steer('unlock'),
    /** How many unlock prompts were shown (each was dismissed). */
    prompts: () => (existsSync(prompts) ? readFileSync(prompts, 'utf8').split('\n').filter(Boolean).length : 0),
  };
}
