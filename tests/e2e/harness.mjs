// Starts `tovrinax --headless` on fresh folders and drives it through its loopback bridge.
//
//   const app = await startApp(t);          // stopped and cleaned up when test `t` ends
//   await app.call('plugin:app|version');   // -> "2.1.9", or throws Error(text of the refusal)
//   const stream = await app.events({ window: 'main' });
//   await stream.next('e2e-ping');
//
// Every instance gets its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR; the program is always
// stopped (SIGTERM, SIGKILL after 5 s) and the folders removed, even when a test fails or the
// test process dies.
//
// Every limit here is written for an idle machine and stretched by the run's slowdown
// (slowdown.mjs): the harness's own waits do it themselves; a limit handed straight to Playwright
// or a timer is written `scaled(ms)`. A wait that runs out says what it waited for and what the
// log of each program still running said meanwhile.

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync, symlinkSync, writeSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { scaled, scaledNow, slowdown } from './slowdown.mjs';

export { scaled } from './slowdown.mjs';

export const APP_ID = 'com.tovrinax.app';
// The pages' address: a host name of the run's own under .localhost, on a loopback port.
const BRIDGE_LINE = /^bridge: (http:\/\/([0-9a-f]{32}\.localhost):(\d+))\/\?token=([0-9a-f]{64})$/;
const START_TIMEOUT_MS = 20_000;
const STOP_GRACE_MS = 5_000;
const WAIT_TIMEOUT_MS = 10_000;

/** The program under test. */
export function programPath() {
  const bin = process.env.TOVRINAX_BIN;
  if (!bin) throw new Error('TOVRINAX_BIN is not set: point it at build/default/app/tovrinax');
  if (!existsSync(bin)) throw new Error(`TOVRINAX_BIN=${bin} does not exist: build the program first`);
  return bin;
}

/** The release-candidate variant, built beside the program as tovrinax-rc. */
export function releaseCandidatePath() {
  const bin = `${programPath()}-rc`;
  if (!existsSync(bin)) throw new Error(`${bin} does not exist: build the project first`);
  return bin;
}

// Anything still alive when the test process ends is killed and its folders removed.
const live = new Set();
process.on('exit', () => {
  for (const app of live) app.killNowAndClean();
});

// Whatever a test runs itself (ffmpeg, pactl, the browser, LibreOffice, the helpers' scripts) keeps
// its settings and caches in a home of this test process, removed when it ends, never in the
// user's; and reaches no desktop session or sound server of the machine's. The helpers' scripts
// stretch their own limits by the same slowdown.
const processHome = tempFolder('process-home');
process.on('exit', () => rmSync(processHome, { recursive: true, force: true }));
for (const [name, folder] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'], ['XDG_DATA_HOME', '.local/share'],
  ['XDG_STATE_HOME', '.local/state'], ['XDG_RUNTIME_DIR', 'runtime']]) {
  process.env[name] = path.join(processHome, folder);
  mkdirSync(process.env[name], { recursive: true, mode: 0o700 });
}
process.env.HOME = processHome;
for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'PULSE_SERVER']) delete process.env[name];
process.env.TOVRINAX_TEST_SLOWDOWN = String(slowdown());
// The only nvidia-smi a program finds unless its test says otherwise: the stand-in, which knows no
// card until a test names one (NVIDIA_SMI_STAND_IN_CARDS), never the machine's own.
const graphicsBin = path.join(processHome, 'bin');
mkdirSync(graphicsBin);
symlinkSync(path.resolve(import.meta.dirname, '..', 'stand_in', 'bin', 'nvidia-smi'), path.join(graphicsBin, 'nvidia-smi'));

/** Asserts that `lines` stand in `log` in this order. */
export function assertInOrder(log, lines) {
  let from = 0;
  for (const line of lines) {
    const at = log.indexOf(line, from);
    assert.ok(at !== -1, `log lacks "${line}" after position ${from}:\n${log}`);
    from = at + line.length;
  }
}

/**
 * Turns the network switch to online as a user would: the program asks in the main window
 * ("mirola-confirm") and the answer `yes` goes back through `confirm_answer`. Answers the switch's
 * position after the call.
 */
export async function setOnline(app, yes = true) {
  const stream = await app.events({ window: 'main' });
  const switched = app.call('net_mode_set', { online: true });
  const prompt = await stream.next('mirola-confirm');
  await app.call('confirm_answer', { id: prompt.payload.id, yes });
  const answer = await switched;
  stream.close();
  return { answer, prompt: prompt.payload };
}

/** A fresh temporary folder; `prefix` names what it is for. */
export function tempFolder(prefix) {
  return mkdtempSync(path.join(tmpdir(), `tovrinax-e2e-${prefix}-`));
}

/**
 * A small file system of the test's own (a tmpfs of `size`: mounting needs root, as CI has),
 * unmounted and removed when test `t` ends; null where it cannot be mounted.
 */
export function smallFileSystem(t, size = '24m') {
  const folder = tempFolder('small-disk');
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder], { stdio: 'ignore' });
  } catch {
    rmSync(folder, { recursive: true, force: true });
    return null;
  }
  t.after(() => {
    execFileSync('umount', ['-l', folder]);
    rmSync(folder, { recursive: true, force: true });
  });
  return folder;
}

/** Writes `file` until its file system is full. */
export function fillDisk(file) {
  const fd = openSync(file, 'w');
  const block = Buffer.alloc(256 * 1024, 1);
  try {
    for (;;) writeSync(fd, block);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(fd);
  }
  // The last blocks that a whole buffer no longer fits into.
  const last = openSync(file, 'a');
  try {
    for (;;) writeSync(last, Buffer.alloc(512, 1));
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(last);
  }
}

/**
 * The environment of one instance: the caller's, minus anything that would reach a desktop
 * session, the machine's sound server or graphics card or the developer's own folders, plus the
 * three fresh folders. A test gives its own sound server (PULSE_SERVER) or PATH in `extra`.
 */
function isolatedEnv(folders, extra) {
  const env = { ...process.env };
  for (const key of Object.keys(env)) {
    if (key.startsWith('XDG_') || key.startsWith('TOVRINAX_')) delete env[key];
  }
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // The program takes its first language from the system's locale: English unless a test says otherwise.
  delete env.LC_ALL;
  delete env.LC_MESSAGES;
  return {
    ...env,
    LANG: 'C.UTF-8',
    HOME: folders.home,
    XDG_DATA_HOME: folders.dataHome,
    XDG_RUNTIME_DIR: folders.runtimeDir,
    // Where a sound server of the session would listen: none does unless the test starts one.
    PULSE_SERVER: `unix:${path.join(folders.runtimeDir, 'pulse', 'native')}`,
    PATH: `${graphicsBin}:${env.PATH}`,
    ...extra,
  };
}

/**
 * Starts one instance. Pass the node:test context to have it stopped and cleaned when the test
 * ends. Options: `args` (after --headless), `env` (added to the isolated environment),
 * `dataHome` (an XDG_DATA_HOME of the test's choosing, e.g. an unusable one), `display` (an X
 * display to open the windows on instead of running headless), `releaseCandidate` (start the
 * release-candidate variant, whose data folder is named by its own identifier), `program` (run
 * this copy of the program or of that variant instead, for example one installed in a folder of
 * the test's).
 */
export async function startApp(t, options = {}) {
  const owned = [tempFolder('home'), tempFolder('runtime')];
  const folders = { home: owned[0], runtimeDir: owned[1], dataHome: options.dataHome };
  if (!folders.dataHome) {
    folders.dataHome = tempFolder('data');
    owned.push(folders.dataHome);
  }
  chmodSync(folders.runtimeDir, 0o700);
  const env = isolatedEnv(folders, { ...(options.display ? { DISPLAY: options.display } : {}), ...(options.env ?? {}) });
  const args = options.display ? (options.args ?? []) : ['--headless', ...(options.args ?? [])];
  const app = new App(folders, owned, env, args, options.releaseCandidate === true, options.program);
  live.add(app);
  t?.after(() => app.dispose());
  try {
    await app.launch();
  } catch (error) {
    await app.dispose();
    throw error;
  }
  return app;
}

class App {
  constructor(folders, owned, env, args, releaseCandidate, program) {
    this.folders = folders;
    this.owned = owned;
    this.env = env;
    this.args = args;
    this.program = program ?? (releaseCandidate ? releaseCandidatePath() : programPath());
    /** The program's data folder: store files, logs, database. */
    this.dataDir = path.join(folders.dataHome, releaseCandidate ? `${APP_ID}.rc` : APP_ID);
    this.logPath = path.join(this.dataDir, 'logs', 'tovrinax.log');
    this.child = null;
    this.streams = new Set();
  }

  launch() {
    this.stdout = '';
    this.stderr = '';
    const logFrom = this.logSize();
    const child = spawn(this.program, this.args, {
      env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        // A helper the program started may still hold our pipes; they must not keep us alive.
        child.stdout.destroy();
        child.stderr.destroy();
        resolve({ code, signal });
      });
      child.on('error', (error) => resolve({ code: null, signal: null, error }));
    });
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (this.stderr += chunk));

    return new Promise((resolve, reject) => {
      let pending = '';
      let settled = false;
      const fail = (why) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(new Error(`${why}\n--- stdout ---\n${this.stdout}\n--- stderr ---\n${this.stderr}\n${this.logMeanwhile(logFrom)}`));
      };
      const limit = scaled(START_TIMEOUT_MS);
      const timer = setTimeout(() => fail(`tovrinax printed no bridge line within ${limit / 1000} s`), limit);
      child.stdout.on('data', (chunk) => {
        this.stdout += chunk;
        if (settled) return;
        pending += chunk;
        const lines = pending.split('\n');
        pending = lines.pop();
        for (const line of lines) {
          const match = BRIDGE_LINE.exec(line.trimEnd());
          if (!match) continue;
          settled = true;
          clearTimeout(timer);
          this.url = match[1];
          this.pageHost = match[2];
          this.port = Number(match[3]);
          this.token = match[4];
          /** The printed URL, as a user would open it in a browser. */
          this.startUrl = `${this.url}/?token=${this.token}`;
          resolve(this);
          return;
        }
      });
      this.exited.then(({ code, signal, error }) =>
        fail(error ? `tovrinax could not be started: ${error.message}` : `tovrinax exited early (code ${code}, signal ${signal})`),
      );
    });
  }

  // ---- HTTP --------------------------------------------------------------------------------

  /**
   * One raw request to the bridge. By default it carries the token as a bearer header and the
   * right Host; `auth: false` leaves the token out, `headers` adds or replaces headers, `timeoutMs`
   * bounds the wait for the answer (10 s on an idle machine by default).
   */
  request(method, urlPath, { body, headers = {}, auth = true, timeoutMs = WAIT_TIMEOUT_MS } = {}) {
    const all = { host: `127.0.0.1:${this.port}`, ...lower(headers) };
    if (auth && !('authorization' in all) && !('cookie' in all)) all.authorization = `Bearer ${this.token}`;
    const payload = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    if (payload !== undefined) {
      all['content-type'] ??= 'application/json';
      all['content-length'] = Buffer.byteLength(payload);
    }
    return new Promise((resolve, reject) => {
      const req = http.request(
        { host: '127.0.0.1', port: this.port, method, path: urlPath, headers: all, agent: false },
        (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => (text += chunk));
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
          res.on('error', reject);
        },
      );
      const limit = scaled(timeoutMs);
      req.setTimeout(limit, () => req.destroy(new Error(`${method} ${urlPath}: no answer within ${limit} ms`)));
      req.on('error', reject);
      req.end(payload);
    });
  }

  /** Posts one command; answers the parsed JSON answer ({ok, value} or {ok, error}) and the status. */
  async invoke(cmd, args = {}, { window = 'main', ...request } = {}) {
    const started = Date.now();
    const logFrom = this.logSize();
    const res = await this.request('POST', '/ipc/invoke', { body: { cmd, args, window }, ...request }).catch((error) => {
      const ended = this.child?.exitCode ?? this.child?.signalCode;
      const state = ended == null ? '' : ` (the program had ended: ${ended})\n--- stderr ---\n${this.stderr.slice(-4000)}`;
      throw new Error(`${cmd}: ${error.message} after ${Date.now() - started} ms${state}\n${this.logMeanwhile(logFrom)}`);
    });
    let answer;
    try {
      answer = JSON.parse(res.body);
    } catch {
      answer = undefined;
    }
    return { status: res.status, answer, body: res.body };
  }

  /**
   * Runs one command and answers its value; a refusal throws an Error whose message is the text,
   * with the kind of failure it names, when it names one, as `kind` ("noNetwork", "busyLibrary", …)
   * and the figures that kind carries as `detail` (a server's status, …).
   */
  async call(cmd, args = {}, { window = 'main', timeoutMs } = {}) {
    const { status, answer, body } = await this.invoke(cmd, args, { window, timeoutMs });
    if (status !== 200) throw new Error(`${cmd}: HTTP status ${status}: ${body}`);
    if (typeof answer?.ok !== 'boolean') throw new Error(`${cmd}: malformed answer: ${body}`);
    if (!answer.ok)
      throw Object.assign(new Error(answer.error), answer.kind ? { kind: answer.kind } : {}, answer.detail ? { detail: answer.detail } : {});
    return answer.value;
  }

  /**
   * Opens the event stream of one window. Resolves once the server has answered, so events
   * emitted afterwards are seen.
   */
  events({ window = 'main' } = {}) {
    return new Promise((resolve, reject) => {
      const req = http.get(
        {
          host: '127.0.0.1',
          port: this.port,
          path: `/ipc/events?window=${encodeURIComponent(window)}`,
          headers: { host: `127.0.0.1:${this.port}`, authorization: `Bearer ${this.token}`, accept: 'text/event-stream' },
          agent: false,
        },
        (res) => {
          if (res.statusCode !== 200) {
            res.resume();
            reject(new Error(`event stream for window ${window}: HTTP status ${res.statusCode}`));
            return;
          }
          const stream = new EventStream(req, res, this);
          this.streams.add(stream);
          resolve(stream);
        },
      );
      req.on('error', reject);
    });
  }

  // ---- files and output --------------------------------------------------------------------

  readLog() {
    return existsSync(this.logPath) ? readFileSync(this.logPath, 'utf8') : '';
  }

  /** The log's length now, to say later what was written after this point (`logMeanwhile`). */
  logSize() {
    try {
      return statSync(this.logPath).size;
    } catch {
      return 0;
    }
  }

  /** What the log gained since it was `from` bytes long (its last 4,000 characters), as a labelled block. */
  logMeanwhile(from) {
    let text = '';
    try {
      const size = statSync(this.logPath).size;
      // A rotated log starts again from nothing.
      const start = Math.max(from <= size ? from : 0, size - 16_000);
      const buffer = Buffer.alloc(size - start);
      const fd = openSync(this.logPath, 'r');
      try {
        readSync(fd, buffer, 0, buffer.length, start);
      } finally {
        closeSync(fd);
      }
      text = buffer.toString('utf8').slice(-4000);
    } catch {
      // no log yet
    }
    return `--- log of ${this.dataDir} meanwhile ---\n${text || '(nothing)'}`;
  }

  /** Waits until the log holds `text`; the log is written by the program's own threads. */
  async waitForLog(text, timeoutMs = WAIT_TIMEOUT_MS) {
    await waitUntil(() => this.readLog().includes(text), timeoutMs, () => `log never contained ${JSON.stringify(text)}; log:\n${this.readLog().slice(-8000)}`, { logs: false });
    return this.readLog();
  }

  async waitForStderr(text, timeoutMs = WAIT_TIMEOUT_MS) {
    await waitUntil(() => this.stderr.includes(text), timeoutMs, () => `stderr never contained ${JSON.stringify(text)}; stderr:\n${this.stderr}`);
  }

  /** Runs the program once more with this instance's environment (a second start). */
  runAgain(args = ['--headless'], timeoutMs = 15_000) {
    const started = Date.now();
    return new Promise((resolve) => {
      const child = spawn(this.program, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (c) => (stdout += c));
      child.stderr.on('data', (c) => (stderr += c));
      // A hanging second start is a failure, not a reason to hang the test run.
      const guard = setTimeout(() => child.kill('SIGKILL'), scaled(timeoutMs));
      child.on('exit', (code, signal) => {
        clearTimeout(guard);
        child.stdout.destroy();
        child.stderr.destroy();
        resolve({ code, signal, stdout, stderr, elapsedMs: Date.now() - started });
      });
    });
  }

  // ---- ending --------------------------------------------------------------------------------

  /** Sends `signal` and waits for the exit; SIGKILL when it has not ended 5 s (idle machine) later. */
  async stop(signal = 'SIGTERM') {
    for (const stream of this.streams) stream.close();
    this.streams.clear();
    const child = this.child;
    if (!child) return { code: null, signal: null };
    if (running(child)) {
      child.kill(signal);
      const killer = setTimeout(() => child.kill('SIGKILL'), scaled(STOP_GRACE_MS));
      const result = await this.exited;
      clearTimeout(killer);
      return result;
    }
    return this.exited;
  }

  /** Stops the program and starts it again on the same folders. */
  async restart() {
    await this.stop();
    await this.launch();
    return this;
  }

  async dispose() {
    if (this.disposed) return;
    this.disposed = true;
    try {
      await this.stop();
    } finally {
      this.removeFolders();
      live.delete(this);
    }
  }

  killNowAndClean() {
    if (this.child && running(this.child)) this.child.kill('SIGKILL');
    this.removeFolders();
  }

  removeFolders() {
    for (const folder of this.owned) rmSync(folder, { recursive: true, force: true });
  }
}

/** A parsed server-sent event stream: `next(name)` answers the next event of that name. */
class EventStream {
  constructor(req, res, app) {
    this.req = req;
    this.app = app;
    this.received = [];
    this.waiters = [];
    this.ended = false;
    let buffer = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      buffer += chunk.replace(/\r\n?/g, '\n');
      let end;
      while ((end = buffer.indexOf('\n\n')) !== -1) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = block
          .split('\n')
          .filter((line) => line.startsWith('data:'))
          .map((line) => line.slice(5).replace(/^ /, ''))
          .join('\n');
        if (data) this.push(JSON.parse(data));
      }
    });
    const finish = () => {
      this.ended = true;
      this.settleWaiters();
    };
    res.on('end', finish);
    res.on('error', finish);
    res.on('close', finish);
  }

  push(message) {
    this.received.push(message);
    this.settleWaiters();
  }

  settleWaiters() {
    for (const waiter of [...this.waiters]) waiter();
  }

  /**
   * Answers the first not yet taken event named `name` (any event when `name` is omitted),
   * with everything that arrived before it in `skipped`.
   */
  next(name, timeoutMs = WAIT_TIMEOUT_MS) {
    let limit = scaled(timeoutMs);
    const began = Date.now();
    const logFrom = this.app.logSize();
    return new Promise((resolve, reject) => {
      const check = () => {
        const index = this.received.findIndex((m) => name === undefined || m.event === name);
        if (index !== -1) {
          const skipped = this.received.splice(0, index + 1);
          const found = skipped.pop();
          done();
          resolve({ ...found, skipped });
        } else if (this.ended) {
          done();
          reject(new Error(`event stream ended before ${name ?? 'any event'}`));
        }
      };
      const expire = () => {
        const waited = Date.now() - began;
        limit = Math.max(limit, scaledNow(timeoutMs));
        if (waited < limit) {
          timer = setTimeout(expire, limit - waited);
          return;
        }
        done();
        reject(new Error(`no ${name ?? 'event'} within ${waited} ms; received: ${JSON.stringify(this.received)}\n${this.app.logMeanwhile(logFrom)}`));
      };
      let timer = setTimeout(expire, limit);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      this.waiters.push(check);
      check();
    });
  }

  close() {
    this.req.destroy();
  }
}

function lower(headers) {
  return Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
}

/** The program with a fresh, empty meeting library, as after the first start's welcome; `options` as startApp takes them. */
export async function startWithFreshLibrary(t, env = {}, options = {}) {
  const app = await startApp(t, { ...options, env });
  // Commands wait for the start-up steps, so this answers once the library's absence is known
  // (the "first-launch-detected" event comes half a second later and may beat a slow listener).
  assert.equal(await app.call('check_first_launch'), true);
  assert.equal(await app.call('initialize_fresh_database'), null);
  return app;
}

/**
 * Asks tovrinax-mcp over the library `file` for one tool call through the MCP SDK's own client
 * (which checks the handshake and the result's form as an assistant's client does) and answers
 * the tool's parsed reply.
 */
export async function callMcpTool(file, name, args) {
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(
    new StdioClientTransport({ command: path.join(path.dirname(programPath()), 'tovrinax-mcp'), args: ['--db', file], stderr: 'pipe' }),
  );
  try {
    const reply = await client.callTool({ name, arguments: args });
    assert.notEqual(reply.isError, true, JSON.stringify(reply.content));
    return JSON.parse(reply.content[0].text);
  } finally {
    await client.close();
  }
}

/**
 * Waits for a helper process's "ready <address>" line on its standard output and answers the
 * address; its standard error goes into the error when it ends first or is not ready in time.
 */
export function readyAddress(child, name, timeoutMs = 15_000) {
  const limit = scaled(timeoutMs);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`${name} did not get ready within ${limit} ms: ${stderr}`)), limit);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /^ready (\S+)$/m.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} ended (code ${code}): ${stderr}`));
    });
  });
}

/** Saves a meeting of `texts`, one line every 5 s, each 4 s long; gives its id. */
export const saveMeeting = async (app, meetingTitle, texts) =>
  (await app.call('api_save_transcript', {
    meetingTitle,
    transcripts: texts.map((text, i) => ({
      id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: i * 5, audio_end_time: i * 5 + 4, duration: 4,
    })),
  })).meeting_id;

/** Whether a child process has neither exited nor been ended by a signal. */
export const running = (child) => child.exitCode === null && child.signalCode === null;

/**
 * Polls `condition` until it holds; the limit (`timeoutMs` on an idle machine) only keeps a broken
 * program from hanging the run. When it runs out, the error is `describe()` (a function or a text:
 * what was awaited), the time waited and, unless `logs` is false, what the log of each program
 * still running said meanwhile.
 */
export async function waitUntil(condition, timeoutMs, describe, { logs = true } = {}) {
  let limit = scaled(timeoutMs);
  const began = Date.now();
  const logFrom = new Map([...live].map((app) => [app, app.logSize()]));
  while (!(await condition())) {
    // Run out: the machine is measured again, and a machine slower than at the run's start is waited for.
    if (Date.now() - began > limit) limit = Math.max(limit, scaledNow(timeoutMs));
    if (Date.now() - began > limit) {
      const what = typeof describe === 'function' ? describe() : describe;
      const meanwhile = logs ? [...live].map((app) => `\n${app.logMeanwhile(logFrom.get(app) ?? 0)}`).join('') : '';
      throw new Error(`${what} (waited ${Date.now() - began} ms)${meanwhile}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The message of the error `promise` fails with; a promise that succeeds fails the test. */
export async function refused(promise) {
  try {
    await promise;
  } catch (error) {
    return error.message;
  }
  assert.fail('the call was expected to fail');
}
