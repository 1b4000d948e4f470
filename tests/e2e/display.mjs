// A private X display for the desktop tests: Xvfb with the Openbox window manager on it, both
// stopped by process id when the test ends; a private session bus with the accessibility bus on
// it, and the reader of the program's windows through that bus.

import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { running, scaled, tempFolder, waitUntil } from './harness.mjs';

function stopLater(t, child) {
  t.after(() => {
    if (running(child)) child.kill('SIGTERM');
  });
}

/** Keeps the last 2,000 characters a child printed on standard error (read, so it never blocks on a full pipe). */
function tail(child) {
  const kept = { text: '' };
  child.stderr.on('data', (chunk) => {
    kept.text = (kept.text + chunk).slice(-2000);
  });
  return kept;
}

const state = (child) => (running(child) ? 'running' : `ended (${child.exitCode ?? child.signalCode})`);

async function startDisplayOnce(t) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const xvfbSaid = tail(xvfb);
  stopLater(t, xvfb);
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended early with status ${code}: ${xvfbSaid.text}`)));
  });
  const home = mkdtempSync(path.join(tmpdir(), 'tovrinax-e2e-wm-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display, HOME: home }, stdio: ['ignore', 'ignore', 'pipe'] });
  const wmSaid = tail(wm);
  stopLater(t, wm);
  try {
    await waitUntil(() => x(display, 'wmctrl', ['-m']) !== null, 10_000, () =>
      `the window manager did not start on ${display} (openbox ${state(wm)}: ${wmSaid.text.trim()}; Xvfb ${state(xvfb)}: ${xvfbSaid.text.trim()})`);
  } catch (error) {
    // Both gone before another display is tried, so it never meets their sockets or locks.
    await Promise.all([wm, xvfb].map((child) => (running(child) ? new Promise((done) => { child.once('exit', done); child.kill('SIGKILL'); }) : null)));
    throw error;
  }
  return display;
}

/**
 * Starts Xvfb and Openbox; answers the display name (":N"). A display whose window manager does
 * not come up is reported and replaced by a fresh one, up to twice: on a fully busy machine, with
 * displays of other tests starting and ending beside it, two in a row have failed.
 */
export async function startDisplay(t) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startDisplayOnce(t);
    } catch (error) {
      if (attempt === 3) throw error;
      t.diagnostic(`${error.message}; starting another display`);
    }
  }
}

/** Runs an X client on `display`; answers its output, or null when it failed. */
export function x(display, program, args) {
  try {
    return execFileSync(program, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: scaled(10_000) });
  } catch {
    return null;
  }
}

/** The number of distinct colours on the screen (or in its `region`, "WxH+X+Y"): 1 for an empty one. */
export function screenColours(display, file, region) {
  if (x(display, 'import', ['-window', 'root', file]) === null) return 0;
  const crop = region ? ['-crop', region] : [];
  return Number(execFileSync('convert', [file, ...crop, '-format', '%k', 'info:'], { encoding: 'utf8' }).trim());
}

/**
 * A private session bus for the program and the accessibility reader, with the accessibility bus
 * already started on it; answers its address. That bus starts on the first request for its
 * address, and on a busy machine the start can take longer than the accessibility library waits.
 */
export async function startSessionBus(t) {
  // The accessibility bus puts its socket in the runtime folder it is given (a fixed path under the
  // home folder without one): a folder of its own keeps the previous test's bus, which removes its
  // socket on its way out, from removing this one's.
  const runtime = tempFolder('session-bus');
  t.after(() => rmSync(runtime, { recursive: true, force: true }));
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
  });
  t.after(() => {
    if (running(bus)) bus.kill('SIGTERM');
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with status ${code}`)));
  });
  await new Promise((resolve, reject) => {
    execFile(
      'dbus-send',
      ['--session', '--dest=org.a11y.Bus', '--print-reply', `--reply-timeout=${scaled(60_000)}`, '/org/a11y/bus', 'org.a11y.Bus.GetAddress'],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, timeout: scaled(70_000) },
      (error, stdout, stderr) => (error ? reject(new Error(`the accessibility bus did not start: ${stderr || error.message}`)) : resolve(stdout)),
    );
  });
  return address;
}

/** Asks the accessibility bus about the program's windows (accessible.py); answers its JSON. */
export function accessible(bus, ...args) {
  const out = execFileSync('/usr/bin/python3', [path.join(import.meta.dirname, 'accessible.py'), 'tovrinax', ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
    encoding: 'utf8',
    timeout: scaled(20_000),
  });
  return JSON.parse(out);
}
