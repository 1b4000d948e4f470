// A private PulseAudio daemon for a test (tests/support/pulse-daemon, shared with the C++ tests):
// a null sink "spk" described "Test Speakers" and a FIFO-fed source "mic" described "Test
// Microphone". Stopped, and its folder removed, when the test ends.
//
//   const pulse = await startPulse(t);            // pulse.server: "unix:/tmp/…/native"
//   await startApp(t, { env: { PULSE_SERVER: pulse.server } });

import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readyAddress, running, tempFolder } from './harness.mjs';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/pulse-daemon');
const READY_TIMEOUT_MS = 15_000;

const live = new Set();
process.on('exit', () => {
  for (const daemon of live) daemon.killNow();
});

/** Starts the daemon in `folder`; answers the child once it is ready, with the server's address. */
async function launch(folder, speakerRate) {
  const child = spawn(SCRIPT, [folder, String(speakerRate)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const server = await readyAddress(child, 'pulse-daemon', READY_TIMEOUT_MS);
  return { child, server };
}

async function end(child) {
  if (!running(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

/**
 * `daemon.halt()` ends the sound server while its clients are connected, as a crash or a restart
 * of the session's sound server does; `daemon.resume()` starts it again at the same address.
 */
export async function startPulse(t, { speakerRate = 48000 } = {}) {
  const folder = tempFolder('pulse');
  let child = null;
  const daemon = {
    folder,
    server: null,
    killNow() {
      if (child && running(child)) child.kill('SIGTERM');
      rmSync(folder, { recursive: true, force: true });
    },
    async stop() {
      live.delete(daemon);
      await end(child);
      rmSync(folder, { recursive: true, force: true });
    },
    async halt() {
      await end(child);
    },
    async resume() {
      ({ child } = await launch(folder, speakerRate));
    },
  };
  live.add(daemon);
  t?.after(() => daemon.stop());
  ({ child, server: daemon.server } = await launch(folder, speakerRate));
  return daemon;
}

