// A private X display for the desktop tests: Xvfb with the Openbox window manager on it, both
// stopped by process id when the test ends.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { waitUntil } from './harness.mjs';

function stopLater(t, child) {
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  });
}

/** Starts Xvfb and Openbox; answers the display name (":N"). */
export async function startDisplay(t) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  stopLater(t, xvfb);
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended early with status ${code}`)));
  });
  const home = mkdtempSync(path.join(tmpdir(), 'tovrinax-e2e-wm-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display, HOME: home }, stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  wm.stderr.on('data', (chunk) => { said = (said + chunk).slice(-2000); });
  stopLater(t, wm);
  await waitUntil(() => x(display, 'wmctrl', ['-m']) !== null, 10_000, () =>
    `the window manager did not start on ${display} (${wm.exitCode === null && wm.signalCode === null ? 'still running' : `ended: ${wm.exitCode ?? wm.signalCode}`}; Xvfb ${xvfb.exitCode === null ? 'running' : `ended: ${xvfb.exitCode}`}): ${said}`);
  return display;
}

/** Runs an X client on `display`; answers its output, or null when it failed. */
export function x(display, program, args) {
  try {
    return execFileSync(program, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}

/** The number of distinct colours on the screen: 1 for an empty screen. */
export function screenColours(display, file) {
  if (x(display, 'import', ['-window', 'root', file]) === null) return 0;
  return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' }).trim());
}
