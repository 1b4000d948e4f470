// The desktop's keyring (tests/keyring_stand_in) on a private session bus of its own, for a test:
// a real gnome-keyring Secret Service whose unlock prompts are counted and dismissed.
//
//   const keyring = await startKeyring(t);
//   const app = await startApp(t, { env: keyring.env });   // DBUS_SESSION_BUS_ADDRESS
//   await keyring.lock();                                   // the user's keyring locks
//   keyring.prompts();                                      // prompts shown so far

import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { scaled } from './harness.mjs';
import { startOnPrivateBus } from './private_bus.mjs';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../keyring_stand_in/keyring_session.py');

export async function startKeyring(t) {
  // The bus daemon, the keyring daemon and the prompter end together; the home is the test's
  // folder, so whatever the bus starts keeps its files there.
  const { child, folder, address } = await startOnPrivateBus(t, {
    script: SCRIPT, args: (at) => [at], name: 'the keyring', folderName: 'keyring', timeoutMs: 30_000, stdin: true,
    env: (at) => ({ PATH: process.env.PATH, HOME: at, XDG_RUNTIME_DIR: at, XDG_DATA_HOME: path.join(at, 'share') }),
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
