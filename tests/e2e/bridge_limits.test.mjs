// The loopback bridge against clients that break the rules of HTTP or try to wear it out: slow
// headers, many connections, huge bodies, ambiguous heads. The program's own client keeps its
// answers throughout.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { test } from 'node:test';
import { scaled, startApp, waitUntil } from './harness.mjs';

/** Opens a raw connection to the bridge; `received` collects what comes back, `ended` resolves at its close. */
function connect(app) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(app.port, '127.0.0.1');
    const connection = { socket, received: '', closed: false };
    connection.ended = new Promise((done) => {
      socket.on('close', () => {
        connection.closed = true;
        done(connection.received);
      });
    });
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => (connection.received += chunk));
    socket.on('error', () => {});
    socket.once('connect', () => resolve(connection));
    socket.once('error', reject);
  });
}

/** Sends `bytes` on a fresh connection and answers everything the bridge sent until it closed (or `waitMs` passed). */
async function exchange(app, bytes, waitMs = 5_000) {
  const connection = await connect(app);
  connection.socket.write(bytes, 'latin1');
  const timer = new Promise((resolve) => setTimeout(resolve, waitMs));
  await Promise.race([connection.ended, timer]);
  connection.socket.destroy();
  return { text: connection.received, closed: connection.closed };
}

function statuses(text) {
  return [...text.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => Number(m[1]));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('clients that trickle their headers in neither hold the bridge nor keep their connections', async (t) => {
  const app = await startApp(t);
  // More than the bridge has server threads, each sending one header line now and then.
  const slow = await Promise.all(Array.from({ length: 130 }, () => connect(app)));
  for (const connection of slow) connection.socket.write(`GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n`);

  for (let round = 0; round < 3; round += 1) {
    const started = Date.now();
    assert.equal(await app.call('plugin:app|version'), '2.1.9');
    const elapsed = Date.now() - started;
    assert.ok(elapsed < 2_000, `the program's own call took ${elapsed} ms while slow clients were connected`);
    for (const connection of slow) if (!connection.closed) connection.socket.write('X-Slow: 1\r\n');
    await sleep(1_500);
  }

  // A head that has not arrived within a few seconds ends its connection.
  await Promise.race([Promise.all(slow.map((c) => c.ended)), sleep(scaled(8_000))]);
  assert.deepEqual(slow.filter((c) => !c.closed).length, 0, 'slow connections still open');
  for (const connection of slow) connection.socket.destroy();
});

test('a flood of idle connections from one address gives way to the program\'s own client', async (t) => {
  const app = await startApp(t);
  const idle = await Promise.all(Array.from({ length: 400 }, () => connect(app)));
  t.after(() => idle.forEach((c) => c.socket.destroy()));

  const started = Date.now();
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
  const elapsed = Date.now() - started;
  assert.ok(elapsed < 2_000, `the program's own call took ${elapsed} ms behind idle connections`);
  // A connection that has sent nothing a second or two after it was made is let go.
  await Promise.race([Promise.all(idle.map((c) => c.ended)), sleep(scaled(6_000))]);
  assert.equal(idle.filter((c) => !c.closed).length, 0, 'idle strangers were kept');
});

// Another program on the computer, with no token, opening connections as fast as it can and
// sending nothing: each of `workers` processes keeps up to `held` of them open at once.
function startFlood(t, port, { workers = 4, held = 2_000 } = {}) {
  const script = `
    const net = require('node:net');
    const open = [];
    let made = 0;
    const more = () => {
      for (let i = 0; i < 16; i += 1) {
        const socket = net.connect(${port}, '127.0.0.1');
        socket.on('error', () => {});
        socket.on('connect', () => { made += 1; });
        socket.on('close', () => { const at = open.indexOf(socket); if (at >= 0) open.splice(at, 1); });
        open.push(socket);
        while (open.length > ${held}) open.shift().destroy();
      }
      setImmediate(more);
    };
    more();
    setInterval(() => process.stdout.write(made + '\\n'), 250);
  `;
  const flooders = Array.from({ length: workers }, () => {
    const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'ignore'] });
    child.made = 0;
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => (child.made = Number(text.trim().split('\n').pop()) || child.made));
    return child;
  });
  t.after(() => flooders.forEach((child) => child.kill('SIGKILL')));
  return { made: () => flooders.reduce((sum, child) => sum + child.made, 0) };
}

/** One call of a client with the token on a connection of its own, its request sent `delayMs` after connecting. */
function callAfter(app, delayMs) {
  const body = JSON.stringify({ cmd: 'plugin:app|version', args: {}, window: 'main' });
  const request = `POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nAuthorization: Bearer ${app.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
  return new Promise((resolve) => {
    let received = '';
    const socket = net.connect(app.port, '127.0.0.1', () => setTimeout(() => socket.write(request), delayMs));
    const done = (answered) => {
      clearTimeout(guard);
      socket.destroy();
      resolve(answered);
    };
    const guard = setTimeout(() => done(false), scaled(10_000));
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      received += chunk;
      if (received.includes('"2.1.9"')) done(/^HTTP\/1\.1 200 /.test(received));
    });
    socket.on('close', () => done(false));
    socket.on('error', () => done(false));
  });
}

test('the program\'s own client is answered on new connections while a stranger floods the bridge with silent ones', async (t) => {
  const app = await startApp(t);
  const flood = startFlood(t, app.port);
  // The flood is under way before the first call.
  await waitUntil(() => flood.made() > 5_000, 20_000, () => `the flood made only ${flood.made()} connections`, { logs: false });
  const began = { made: flood.made(), at: Date.now() };
  const answered = {};
  for (const delayMs of [0, 1, 5, 20, 200]) {
    let count = 0;
    for (let call = 0; call < 50; call += 1) if (await callAfter(app, delayMs)) count += 1;
    answered[delayMs] = count;
  }
  const rate = Math.round(((flood.made() - began.made) * 1000) / (Date.now() - began.at));
  t.diagnostic(`answered of 50 by the delay before the request (ms): ${JSON.stringify(answered)}; the flood made ${rate} connections a second`);
  assert.deepEqual(answered, { 0: 50, 1: 50, 5: 50, 20: 50, 200: 50 });
});

test('a crowd of strangers whose requests are refused never costs the program\'s own client its answer', async (t) => {
  const app = await startApp(t);
  const stranger = `POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nCookie: other=run\r\nContent-Length: 2\r\n\r\n{}`;
  const failures = [];
  for (let round = 0; round < 40; round += 1) {
    // More strangers at once than one address may keep, arriving together with our own calls.
    const crowd = Array.from({ length: 60 }, () => {
      const socket = net.connect(app.port, '127.0.0.1', () => socket.write(stranger));
      socket.on('error', () => {});
      socket.resume();
      return socket;
    });
    const calls = Array.from({ length: 5 }, () => app.call('plugin:app|version').catch((error) => failures.push(error.message)));
    await Promise.all(calls);
    crowd.forEach((socket) => socket.destroy());
  }
  assert.deepEqual(failures, []);
});

test('request heads that break the rules are refused and their connection closed', async (t) => {
  const app = await startApp(t);
  const host = `127.0.0.1:${app.port}`;
  const auth = `Authorization: Bearer ${app.token}\r\n`;
  const next = `GET /index.html HTTP/1.1\r\nHost: ${host}\r\n${auth}\r\n`;
  const cases = [
    // Which Host counts would depend on who reads the request.
    { name: 'two Host headers', head: `GET /index.html HTTP/1.1\r\nHost: ${host}\r\nHost: example.com\r\n${auth}\r\n`, status: 400 },
    { name: 'two Host headers, ours second', head: `GET /index.html HTTP/1.1\r\nHost: example.com\r\nHost: ${host}\r\n${auth}\r\n`, status: 400 },
    { name: 'a malformed request line', head: `GARBAGE\r\nHost: ${host}\r\nConnection: keep-alive\r\n\r\n`, status: 400 },
    { name: 'an unknown HTTP version', head: `GET / HTTP/2.7\r\nHost: ${host}\r\n\r\n`, status: 400 },
    { name: 'a header line without a colon', head: `GET / HTTP/1.1\r\nHost: ${host}\r\nno colon here\r\n\r\n`, status: 400 },
    { name: 'a folded header line', head: `GET / HTTP/1.1\r\nHost: ${host}\r\n${auth} folded\r\n\r\n`, status: 400 },
    { name: 'bare LF line ends', head: `GET / HTTP/1.1\nHost: ${host}\n\n`, status: 400 },
    { name: 'two different lengths', head: `POST /ipc/invoke HTTP/1.1\r\nHost: ${host}\r\n${auth}Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}`, status: 400 },
    // Read by its leading digits, "2abc" would pass for 2.
    { name: 'a length with letters after its digits', head: `POST /ipc/invoke HTTP/1.1\r\nHost: ${host}\r\n${auth}Content-Length: 2abc\r\n\r\n{}`, status: 400 },
    { name: 'a request line beyond the limit', head: `GET /${'a'.repeat(9000)} HTTP/1.1\r\nHost: ${host}\r\n${auth}\r\n`, status: 414 },
    { name: 'a header line beyond the limit', head: `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Long: ${'b'.repeat(9000)}\r\n\r\n`, status: 431 },
    { name: 'a head beyond the limit', head: `GET / HTTP/1.1\r\nHost: ${host}\r\n${'X-Many: c\r\n'.repeat(7000)}\r\n`, status: 431 },
  ];
  for (const c of cases) {
    const { text, closed } = await exchange(app, c.head + next);
    assert.deepEqual(statuses(text), [c.status], `${c.name}: ${text.slice(0, 200)}`);
    assert.match(text, /\r\nConnection: close\r\n/i, c.name);
    assert.ok(closed, `${c.name}: the connection stayed open`);
  }
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
});

// A connection that has shown the token is watched a moment on the thread that answered it, for a
// next call at once; every later request on it is still judged on its own, whenever it comes.
test('each request on a connection that showed the token is held to the rules, at once or later, whole or in pieces', async (t) => {
  const app = await startApp(t);
  const host = `127.0.0.1:${app.port}`;
  const auth = `Authorization: Bearer ${app.token}\r\n`;
  const invoke = (call, headers = auth) => {
    const body = JSON.stringify({ window: 'main', args: {}, ...call });
    return `POST /ipc/invoke HTTP/1.1\r\nHost: ${host}\r\n${headers}Content-Type: application/json\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  };
  const version = invoke({ cmd: 'plugin:app|version' });
  const store = (key) => invoke({ cmd: 'plugin:store|set', args: { path: 'preferences.json', key, value: 1 } }, '');
  const cases = [
    { name: 'the next call without the token', next: [store('no-token')], statuses: [200, 401], closes: true },
    { name: 'the next call with a foreign Host',
      next: [version.replace(`Host: ${host}`, 'Host: example.com')], statuses: [200, 403], closes: true },
    { name: 'the next head with two Host headers',
      next: [`GET /index.html HTTP/1.1\r\nHost: ${host}\r\nHost: example.com\r\n${auth}\r\n`], statuses: [200, 400], closes: true },
    { name: 'the next head with bare LF line ends', next: [`GET / HTTP/1.1\nHost: ${host}\n\n`], statuses: [200, 400], closes: true },
    { name: 'the next call in three pieces', next: [version.slice(0, 20), version.slice(20, 90), version.slice(90)], statuses: [200, 200] },
    // The answer to HEAD announces a body it does not send; the next answer follows its head.
    { name: 'HEAD, then a call', next: [`HEAD /index.html HTTP/1.1\r\nHost: ${host}\r\n${auth}\r\n`, version],
      statuses: [200, 200, 200], headAlone: true },
  ];
  for (const c of cases) {
    // Sent as soon as the first answer is in, and again after a pause longer than the watch.
    for (const pauseMs of [0, 50]) {
      const what = `${c.name}, ${pauseMs} ms after the first answer`;
      const connection = await connect(app);
      connection.socket.write(version);
      await waitUntil(() => connection.received.includes('"2.1.9"'), 5_000, `${what}: the first call`);
      await sleep(pauseMs);
      for (const [i, piece] of c.next.entries()) {
        if (i > 0) await sleep(20);
        connection.socket.write(piece, 'latin1');
      }
      const settled = () => statuses(connection.received).length >= c.statuses.length && connection.received.endsWith('}') &&
        (!c.closes || connection.closed);
      await waitUntil(settled, 5_000, what, { logs: false }).catch(() => {});
      assert.deepEqual(statuses(connection.received), c.statuses, `${what}: ${connection.received.slice(0, 400)}`);
      assert.equal(connection.closed, Boolean(c.closes), `${what}: closed`);
      if (c.headAlone) {
        const answers = connection.received.split(/(?=HTTP\/1\.1 )/);
        assert.match(answers[1], /^HTTP\/1\.1 200 [^]*\r\nContent-Length: [1-9]\d*\r\n[^]*\r\n\r\n$/i, `${what}: ${answers[1]}`);
      }
      connection.socket.destroy();
    }
  }
  // The calls refused ran nothing.
  assert.equal(await app.call('plugin:store|get', { path: 'preferences.json', key: 'no-token' }), null);
});

test('request bodies beyond the limit are refused before they are read', async (t) => {
  const app = await startApp(t);
  const host = `127.0.0.1:${app.port}`;
  const head = (length) =>
    `POST /ipc/invoke HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${app.token}\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n`;

  // Declared, not sent: the answer comes at once.
  for (const length of [100 * 1024 * 1024, '99999999999999999999999']) {
    const { text, closed } = await exchange(app, head(length));
    assert.deepEqual(statuses(text), [413], text.slice(0, 200));
    assert.ok(closed);
    assert.match(text, /"ok":false/);
  }

  // A body of unknown length could not be refused before it is read.
  const chunked = await exchange(app,
    `POST /ipc/invoke HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${app.token}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n`);
  assert.deepEqual(statuses(chunked.text), [411], chunked.text.slice(0, 200));

  // A large transcript of a real meeting is well within the limit.
  const big = { cmd: 'plugin:event|emit', args: { event: 'big', payload: 'x'.repeat(4 * 1024 * 1024) }, window: 'main' };
  const res = await app.request('POST', '/ipc/invoke', { body: big });
  assert.equal(res.status, 200);
});
