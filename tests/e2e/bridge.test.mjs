// The loopback bridge: who may talk to it, and how it answers what it does not know.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';
import { startApp } from './harness.mjs';

describe('requests without the right token or Host are refused and run nothing', () => {
  test('refusals', async (t) => {
    const app = await startApp(t);
    const wrong = '0'.repeat(64);
    const cases = [
      { name: 'no token', headers: {}, auth: false, status: [401] },
      { name: 'a wrong bearer token', headers: { Authorization: `Bearer ${wrong}` }, status: [401] },
      { name: 'the token cut short', headers: { Authorization: `Bearer ${app.token.slice(0, 63)}` }, status: [401] },
      { name: 'the token with one more character', headers: { Authorization: `Bearer ${app.token}0` }, status: [401] },
      { name: 'a wrong cookie', headers: { Cookie: `tovrinax_token=${wrong}` }, status: [401] },
      { name: 'the token under another cookie name', headers: { Cookie: `token=${app.token}` }, status: [401] },
      { name: 'the token in the query only', path: `?token=${app.token}`, auth: false, headers: {}, status: [401] },
      { name: 'Host example.com', headers: { Host: 'example.com' }, status: [403] },
      { name: 'Host example.com with the cookie', headers: { Host: 'example.com', Cookie: `tovrinax_token=${app.token}` }, status: [403] },
      { name: 'Host 127.0.0.1 on another port', headers: { Host: `127.0.0.1:${app.port + 1}` }, status: [403] },
      { name: 'Host 127.0.0.1 without a port', headers: { Host: '127.0.0.1' }, status: [403] },
      { name: 'no token and a foreign Host', headers: { Host: 'example.com' }, auth: false, status: [401, 403] },
      // Pages of other local servers share the cookie (cookies ignore the port); the browser's own
      // marks of where a request comes from keep them out.
      { name: 'the cookie from a page on another port', headers: { Cookie: `tovrinax_token=${app.token}`, Origin: `http://127.0.0.1:${app.port + 1}` }, auth: false, status: [403] },
      { name: 'the token with a foreign Origin', headers: { Origin: 'http://example.com' }, status: [403] },
      { name: 'the cookie on a same-site request', headers: { Cookie: `tovrinax_token=${app.token}`, 'Sec-Fetch-Site': 'same-site' }, auth: false, status: [403] },
    ];
    const stream = await app.events({ window: 'main' });

    for (const c of cases) {
      const key = c.name.replace(/\W+/g, '-');
      const request = { headers: c.headers, auth: c.auth ?? true };
      const set = await app.request('POST', `/ipc/invoke${c.path ?? ''}`, {
        ...request,
        body: { cmd: 'plugin:store|set', args: { path: 'preferences.json', key, value: 1 }, window: 'main' },
      });
      const emit = await app.request('POST', `/ipc/invoke${c.path ?? ''}`, {
        ...request,
        body: { cmd: 'plugin:event|emit', args: { event: 'refused', payload: key }, window: 'main' },
      });
      const events = await app.request('GET', '/ipc/events?window=main', request);
      const page = await app.request('GET', '/index.html', request);
      for (const [what, res] of Object.entries({ set, emit, events, page })) {
        assert.ok(c.status.includes(res.status), `${c.name}: ${what} answered ${res.status}, want ${c.status.join(' or ')}`);
      }
    }

    // Nothing of the refused requests happened: no store file, and the first event the open
    // stream sees is the one sent after them.
    assert.equal(await app.call('plugin:store|get', { path: 'preferences.json', key: 'no-token' }), null);
    assert.ok(!existsSync(path.join(app.dataDir, 'preferences.json')), 'a refused store write created its file');
    await app.call('plugin:event|emit', { event: 'after-refusals', payload: null });
    const first = await stream.next('after-refusals');
    assert.deepEqual(first.skipped.filter((m) => m.event === 'refused'), []);
  });

  test('a command call must be JSON, so no other page can send one without asking first', async (t) => {
    const app = await startApp(t);
    const res = await app.request('POST', '/ipc/invoke', {
      headers: { 'content-type': 'text/plain' },
      body: { cmd: 'plugin:store|set', args: { path: 'preferences.json', key: 'k', value: 1 }, window: 'main' },
    });
    assert.equal(res.status, 415);
    assert.ok(!existsSync(path.join(app.dataDir, 'preferences.json')));
  });

  test('the token is accepted as bearer header with any of our Hosts, as cookie only on the pages\' host', async (t) => {
    const app = await startApp(t);
    const pages = `${app.pageHost}:${app.port}`;
    const cases = [
      { headers: { Authorization: `Bearer ${app.token}` }, status: 200 },
      { headers: { Authorization: `Bearer ${app.token}`, Host: `localhost:${app.port}` }, status: 200 },
      { headers: { Authorization: `Bearer ${app.token}`, Host: pages }, status: 200 },
      { headers: { Cookie: `tovrinax_token=${app.token}`, Host: pages, Origin: `http://${pages}` }, status: 200 },
      // Any local server shares a cookie of 127.0.0.1 or localhost: one there proves nothing.
      { headers: { Cookie: `tovrinax_token=${app.token}` }, status: 401 },
      { headers: { Cookie: `tovrinax_token=${app.token}`, Host: `localhost:${app.port}` }, status: 401 },
      { headers: { Cookie: `tovrinax_token=${app.token}`, Host: `0${app.pageHost}:${app.port}` }, status: 403 },
    ];
    for (const { headers, status } of cases) {
      const { status: got, answer } = await app.invoke('plugin:app|version', {}, { headers, auth: false });
      assert.equal(got, status, JSON.stringify(headers));
      if (status === 200) assert.deepEqual(answer, { ok: true, value: '2.1.9' });
    }
  });
});

describe('a page address opened without the run\'s token', () => {
  // A bookmark or a tab left open across a restart: the cookie is the earlier run's.
  test('shows a page in the user\'s language that says how to open the current address; the API keeps its JSON', async (t) => {
    const app = await startApp(t);
    const pages = `${app.pageHost}:${app.port}`;
    const earlier = app.token;
    await app.restart();
    assert.notEqual(app.token, earlier);
    const open = (urlPath, headers) => app.request('GET', urlPath, { auth: false, headers: { Host: pages, Cookie: `tovrinax_token=${earlier}`, ...headers } });
    const cases = [
      { urlPath: '/meeting-details?id=m1', headers: { 'Accept-Language': 'de-DE,de;q=0.9,en;q=0.8' }, lang: 'de', title: 'Öffnen Sie Mirola unter seiner aktuellen Adresse', says: 'Diese Adresse gehört zu einem früheren Start von Mirola' },
      { urlPath: '/index.html', headers: { 'Accept-Language': 'xx,ja;q=0.5' }, lang: 'ja', title: '現在のアドレスから Mirola を開いてください' },
      // The address the earlier run printed.
      { urlPath: `/?token=${earlier}`, headers: { 'Accept-Language': 'fr-CA' }, lang: 'fr', title: 'Ouvrez Mirola à son adresse actuelle' },
    ];
    for (const c of cases) {
      const res = await open(c.urlPath, c.headers);
      assert.equal(res.status, 401, c.urlPath);
      assert.match(res.headers['content-type'], /^text\/html/, c.urlPath);
      assert.match(res.body, new RegExp(`<html lang="${c.lang}">`), c.urlPath);
      assert.ok(res.body.includes(`<h1>${c.title}</h1>`), `${c.urlPath}: ${res.body}`);
      assert.ok(res.body.includes('bridge:'), c.urlPath);
      assert.equal(res.headers['set-cookie'], undefined);
      if (c.says) assert.ok(res.body.includes(c.says), `${c.urlPath}: ${res.body}`);
    }
    // A browser that brings no key at all (it never opened the printed address, or lost its
    // cookie when it closed) is not told that its address belongs to an earlier start.
    for (const [language, says, earlierStart] of [
      ['es', 'Este navegador todavía no tiene la clave de Mirola', 'inicio anterior'],
      ['zh-CN', '这个浏览器还没有 Mirola 的密钥', '之前的一次启动'],
    ]) {
      const res = await app.request('GET', '/index.html', { auth: false, headers: { Host: pages, 'Accept-Language': language } });
      assert.equal(res.status, 401);
      assert.ok(res.body.includes(says), `${language}: ${res.body}`);
      assert.ok(!res.body.includes(earlierStart), `${language}: ${res.body}`);
      assert.ok(res.body.includes('bridge:'), language);
    }
    const api = await app.request('POST', '/ipc/invoke', { auth: false, headers: { Host: pages, Cookie: `tovrinax_token=${earlier}` },
      body: { cmd: 'plugin:app|version', args: {}, window: 'main' } });
    assert.equal(api.status, 401);
    assert.deepEqual(JSON.parse(api.body), { ok: false, error: 'unauthorized' });

    // Once the pages chose a language, the page speaks it, whatever the browser asks.
    await app.call('ui_language_set', { language: 'ko' });
    const chosen = await open('/index.html', { 'Accept-Language': 'de' });
    assert.ok(chosen.body.includes('<h1>현재 주소로 Mirola를 여세요</h1>'), chosen.body);
  });
});

describe('the event stream', () => {
  // The browser's own reconnect names the last event it had; a page that opens its stream again
  // names it in the address.
  test('opened again, first gives the events the window missed since the last one it had', async (t) => {
    const app = await startApp(t);
    const first = await app.events({ window: 'main' });
    await app.call('plugin:event|emit', { event: 'before', payload: 0 });
    await first.next('before');
    first.close();
    await app.call('plugin:event|emit', { event: 'missed', payload: 1 });
    await app.call('plugin:event|emit_to', { target: 'recbar', event: 'elsewhere', payload: 2 });
    await app.call('plugin:event|emit', { event: 'missed', payload: 3 });

    // What a stream opened at `urlPath` sends until the last event.
    const read = async (urlPath, headers) => {
      const req = http.get({ host: '127.0.0.1', port: app.port, path: urlPath, agent: false,
        headers: { host: `127.0.0.1:${app.port}`, authorization: `Bearer ${app.token}`, ...headers } });
      const text = await new Promise((resolve, reject) => {
        req.on('response', (res) => {
          let got = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => {
            got += chunk;
            if (got.includes('"payload":3')) resolve(got);
          });
        });
        req.on('error', reject);
      });
      req.destroy();
      return text;
    };
    const everything = await read('/ipc/events?window=main&since=0', {});
    const lastSeen = /^id: (\d+)\ndata: .*"event":"before"/m.exec(everything)[1];
    for (const [how, urlPath, headers] of [
      ['the address', `/ipc/events?window=main&since=${lastSeen}`, {}],
      ['Last-Event-ID', '/ipc/events?window=main', { 'Last-Event-ID': lastSeen }],
    ]) {
      const text = await read(urlPath, headers);
      const events = [...text.matchAll(/^data: (.*)$/gm)].map((m) => JSON.parse(m[1]));
      assert.deepEqual(events, [{ event: 'missed', payload: 1 }, { event: 'missed', payload: 3 }], how);
    }
  });
});

describe('the printed URL', () => {
  test('names a host of the run\'s own, which no other run shares', async (t) => {
    const [one, two] = await Promise.all([startApp(t), startApp(t)]);
    assert.match(one.url, /^http:\/\/[0-9a-f]{32}\.localhost:\d+$/);
    assert.notEqual(one.pageHost, two.pageHost);
  });

  test('keeps its host and port for the same data folder, also after a crash, with a new token every run', async (t) => {
    const app = await startApp(t);
    const first = { host: app.pageHost, port: app.port, token: app.token };
    const kept = path.join(app.dataDir, 'bridge-address');
    assert.equal(statSync(kept).mode & 0o777, 0o600);
    await app.stop('SIGKILL');
    await app.launch();
    assert.deepEqual([app.pageHost, app.port], [first.host, first.port]);
    assert.notEqual(app.token, first.token);
    // A damaged file gives way to a new address, which is kept instead.
    await app.stop();
    writeFileSync(kept, 'not an address');
    await app.launch();
    assert.notEqual(app.pageHost, first.host);
    assert.equal(readFileSync(kept, 'utf8'), `${app.pageHost} ${app.port}\n`);
  });

  test('moves to a free port when its earlier one is held by another run, which keeps all its requests', async (t) => {
    const holder = await startApp(t);
    const app = await startApp(t);
    await app.stop();
    const kept = path.join(app.dataDir, 'bridge-address');
    writeFileSync(kept, `${app.pageHost} ${holder.port}\n`);
    await app.launch();
    assert.notEqual(app.port, holder.port);
    // Two listeners on one port would share its connections: some of the holder's requests would
    // reach the other run and be refused or dropped.
    for (let i = 0; i < 40; i++) assert.equal(await holder.call('get_onboarding_status').then(() => 'answered'), 'answered');
  });

  test('reached through 127.0.0.1 or localhost, leads to the pages\' host without setting a cookie', async (t) => {
    const app = await startApp(t);
    for (const host of [`127.0.0.1:${app.port}`, `localhost:${app.port}`]) {
      const res = await app.request('GET', `/?token=${app.token}`, { auth: false, headers: { Host: host } });
      assert.equal(res.status, 302, host);
      assert.equal(res.headers.location, `${app.url}/?token=${app.token}`);
      assert.equal(res.headers['set-cookie'], undefined);
    }
  });

  test('hands the token over as a strict HttpOnly cookie and redirects to the start page', async (t) => {
    const app = await startApp(t);

    const res = await app.request('GET', `/?token=${app.token}`, { auth: false, headers: { Host: `${app.pageHost}:${app.port}` } });

    assert.equal(res.status, 302);
    assert.match(res.headers.location, /^(http:\/\/(127\.0\.0\.1|localhost):\d+)?\/index\.html$/);
    const cookies = [res.headers['set-cookie'] ?? []].flat();
    const cookie = cookies.find((c) => c.startsWith('tovrinax_token='));
    assert.ok(cookie, `no tovrinax_token cookie in ${JSON.stringify(cookies)}`);
    const [pair, ...attributes] = cookie.split(';').map((s) => s.trim());
    assert.equal(pair, `tovrinax_token=${app.token}`);
    const names = attributes.map((a) => a.toLowerCase());
    assert.ok(names.includes('httponly'), cookie);
    assert.ok(names.includes('samesite=strict'), cookie);
    assert.ok(names.includes('path=/'), cookie);
  });

  test('with a wrong token sets no cookie', async (t) => {
    const app = await startApp(t);

    const res = await app.request('GET', `/?token=${'f'.repeat(64)}`, { auth: false });

    assert.equal(res.status, 401);
    assert.equal(res.headers['set-cookie'], undefined);
  });

  test('neither the token nor the pages\' host name reaches the log', async (t) => {
    const app = await startApp(t);
    await app.call('plugin:app|version');
    await app.stop();
    assert.ok(!app.readLog().includes(app.token));
    assert.ok(!app.readLog().includes(app.pageHost.split('.')[0]));
  });
});

/** One GET of a page's file as a browser sends it (the token, the right Host, `encoding`), body as bytes. */
function getFile(app, urlPath, encoding = 'gzip, deflate, br') {
  return new Promise((resolve, reject) => {
    const headers = { host: `127.0.0.1:${app.port}`, authorization: `Bearer ${app.token}`, 'accept-encoding': encoding };
    http
      .get({ host: '127.0.0.1', port: app.port, path: urlPath, headers, agent: false }, (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      })
      .on('error', reject);
  });
}

test('the pages\' files go out as the program carries them, compressed to a browser and unpacked to others; answers go out as they are', async (t) => {
  const app = await startApp(t);
  const get = (urlPath, encoding) => getFile(app, urlPath, encoding);
  const page = await get('/index.html', 'identity');
  const script = page.body.toString().match(/\/assets\/index-[^"]+\.js/)[0];
  const plain = await get(script, 'gzip, deflate');
  const packed = await get(script, 'gzip, deflate, br, zstd');
  assert.equal(plain.headers['content-encoding'], undefined);
  assert.equal(packed.headers['content-encoding'], 'br');
  assert.equal(packed.headers.vary, 'Accept-Encoding');
  assert.ok(packed.body.length < plain.body.length / 2, `${packed.body.length} bytes packed, ${plain.body.length} unpacked`);
  assert.ok(brotliDecompressSync(packed.body).equals(plain.body));
  assert.equal((await get(script, 'br;q=0, gzip')).headers['content-encoding'], undefined);

  const answer = await app.request('POST', '/ipc/invoke', {
    headers: { 'accept-encoding': 'gzip, deflate, br' },
    body: { cmd: 'plugin:app|version', args: {} },
  });
  assert.equal(answer.headers['content-encoding'], undefined);
  assert.equal(answer.headers['content-type'], 'application/json; charset=utf-8');
  assert.equal(JSON.parse(answer.body).ok, true);
});

test('the files a page loads are kept by the browser across page loads; the pages and a missing file are asked for again', async (t) => {
  const app = await startApp(t);
  const page = await getFile(app, '/meetings', 'identity');
  assert.equal(page.status, 200);
  assert.equal(page.headers['cache-control'], undefined);
  const files = [...new Set(page.body.toString().match(/\/assets\/[^"]+\.(?:js|css)/g))];
  assert.ok(files.some((file) => file.endsWith('.js')) && files.some((file) => file.endsWith('.css')), files.join(', '));
  for (const file of files) {
    for (const encoding of ['gzip, deflate, br', 'identity']) {
      const answer = await getFile(app, file, encoding);
      assert.equal(answer.status, 200, file);
      assert.equal(answer.headers['cache-control'], 'public, max-age=31536000, immutable', `${file} (${encoding})`);
    }
  }
  const missing = await getFile(app, '/assets/index-00000000.js');
  assert.equal(missing.status, 404);
  assert.equal(missing.headers['cache-control'], undefined);
});

describe('commands', () => {
  test('unknown command names are rejected with the name in backquotes', async (t) => {
    const app = await startApp(t);
    const names = ['not_a_command', 'Start_recording', 'start_recordin', 'start_recording ', '', 'get_meetings\u0000'];
    for (const name of names) {
      const { status, answer } = await app.invoke(name);
      assert.equal(status, 200, JSON.stringify(name));
      assert.equal(answer.ok, false, JSON.stringify(name));
      assert.equal(answer.error, `command \`${name}\` not found`);
    }
  });

  test('a malformed body is answered with HTTP 400 and an error text', async (t) => {
    const app = await startApp(t);
    const bodies = ['', 'not json', '{"cmd":', '[1,2]', '"plugin:app|version"', '{"args":{}}', '{"cmd":5}'];
    for (const body of bodies) {
      const res = await app.request('POST', '/ipc/invoke', { body });
      assert.equal(res.status, 400, `body ${JSON.stringify(body)}`);
      const answer = JSON.parse(res.body);
      assert.equal(answer.ok, false);
      assert.equal(typeof answer.error, 'string');
      assert.notEqual(answer.error, '');
    }
    // The server is still there after all of them.
    assert.equal(await app.call('plugin:app|version'), '2.1.9');
  });

  test('args and window default to {} and "main"', async (t) => {
    const app = await startApp(t);
    const res = await app.request('POST', '/ipc/invoke', { body: { cmd: 'plugin:app|name' } });
    assert.equal(res.status, 200);
    assert.deepEqual(JSON.parse(res.body), { ok: true, value: 'Mirola' });
    // "main" may write the store; only the default window would allow this.
    const set = await app.request('POST', '/ipc/invoke', {
      body: { cmd: 'plugin:store|set', args: { path: 'preferences.json', key: 'k', value: 1 } },
    });
    assert.deepEqual(JSON.parse(set.body), { ok: true, value: null });
  });
});

test('the bridge file in the runtime folder names the same address and token, readable by the owner only', async (t) => {
  const app = await startApp(t);
  const file = path.join(app.folders.runtimeDir, 'com.tovrinax.app', 'bridge.json');

  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { url: app.url, port: app.port, token: app.token });
  assert.equal(statSync(file).mode & 0o777, 0o600);
});
