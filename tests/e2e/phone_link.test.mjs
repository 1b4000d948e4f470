// The phone link through the running program, in a network namespace of its own: loopback up and
// one interface of its own with 10.77.0.1/8, no other address (a dummy interface, or a bridge
// with no ports where the kernel has no dummy driver). A small phone client pins the server's
// certificate by the fingerprint the QR code carries, pairs, reads and uploads.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';
import { scaled, startWithFreshLibrary, tempFolder, waitUntil } from './harness.mjs';
import { installSyntheticRecogniser } from './speech_models.mjs';

const HOST = '10.77.0.1';

if (!process.env.PHONE_LINK_NAMESPACE) {
  test('the phone link, run in its own network namespace', () => {
    const script = [
      'ip link set lo up',
      '(ip link add mirola0 type dummy 2>/dev/null || ip link add mirola0 type bridge)',
      'ip link set mirola0 addrgenmode none',
      `ip addr add ${HOST}/8 dev mirola0`,
      'ip link set mirola0 up',
      'exec node --test "$0"',
    ].join(' && ');
    const unshare = process.getuid() === 0 ? ['-n'] : ['-rn'];
    // The inner run is a test run of its own, not a child of this one.
    const { NODE_TEST_CONTEXT: _outer, ...env } = process.env;
    const run = spawnSync('unshare', [...unshare, 'sh', '-c', script, fileURLToPath(import.meta.url)], {
      env: { ...env, PHONE_LINK_NAMESPACE: '1' },
      stdio: 'inherit',
    });
    assert.equal(run.status, 0, 'the tests inside the namespace failed');
  });
} else {
  /**
   * One request on its own TLS connection; refuses a server whose key is not the pinned one. The
   * client keeps its side open until the answer, as a phone does: a phone that hangs up is gone.
   */
  function phoneRequest(port, pin, { method = 'GET', path: target, headers = {}, body, from = HOST, host = HOST }) {
    return new Promise((resolve, reject) => {
      const socket = tls.connect({ host, port, localAddress: from, rejectUnauthorized: false, minVersion: 'TLSv1.3' });
      const chunks = [];
      socket.on('secureConnect', () => {
        const spki = socket.getPeerX509Certificate().publicKey.export({ type: 'spki', format: 'der' });
        if (createHash('sha256').update(spki).digest('base64url') !== pin || socket.getProtocol() !== 'TLSv1.3') {
          socket.destroy();
          reject(new Error('the server is not the paired computer'));
          return;
        }
        const payload = body === undefined ? Buffer.alloc(0) : Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
        const lines = [`${method} ${target} HTTP/1.1`, `Host: ${host}:${port}`, 'Connection: close'];
        if (!('content-length' in headers)) lines.push(`Content-Length: ${payload.length}`);
        for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
        socket.write(`${lines.join('\r\n')}\r\n\r\n`);
        socket.write(payload);
      });
      socket.on('data', (chunk) => chunks.push(chunk));
      socket.on('error', reject);
      socket.on('close', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        const cut = text.indexOf('\r\n\r\n');
        if (cut < 0) return reject(new Error(`no answer: ${JSON.stringify(text)}`));
        const head = text.slice(0, cut).split('\r\n');
        const status = Number(head[0].split(' ')[1]);
        const fields = Object.fromEntries(head.slice(1).map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
        resolve({ status, headers: fields, json: JSON.parse(text.slice(cut + 4)) });
      });
    });
  }

  /** Renders the rows as a PBM image with a quiet zone and reads it back with zbarimg. */
  function readQr(rows, dir) {
    const scale = 4;
    const size = (rows.length + 8) * scale;
    const bits = [];
    for (let y = 0; y < size; y += 1) {
      const row = rows[Math.floor(y / scale) - 4] ?? '';
      const line = [];
      for (let x = 0; x < size; x += 1) line.push(row[Math.floor(x / scale) - 4] === '1' ? '1' : '0');
      bits.push(line.join(' '));
    }
    const file = path.join(dir, 'pairing.pbm');
    writeFileSync(file, `P1\n${size} ${size}\n${bits.join('\n')}\n`);
    return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  }

  function payloadParts(link) {
    const url = new URL(link.replace('tovrinax://', 'https://'));
    return { hosts: url.searchParams.get('h').split(','), port: Number(url.searchParams.get('p')),
      pin: url.searchParams.get('f'), code: url.searchParams.get('c') };
  }

  /** Pairs a phone: the client waits while the test allows it on the desktop. */
  async function pair(app, stream, port, pin, code, deviceId) {
    const answer = phoneRequest(port, pin, { method: 'POST', path: '/v1/pair',
      body: { code, device_id: deviceId, device_name: ` ${deviceId}\u200b ` } });
    const request = await stream.next('phone-pair-request');
    assert.equal(request.payload.name, deviceId);
    assert.equal(request.payload.seconds, 60);
    await app.call('phone_link_answer', { requestId: request.payload.id, allow: true });
    const closed = await stream.next('phone-pair-closed');
    assert.equal(closed.payload, request.payload.id);
    return answer;
  }

  function recording(dir, words = 'The phone recorded this short meeting about the budget.', name = 'speech') {
    const wav = path.join(dir, `${name}.wav`);
    execFileSync('espeak-ng', ['-v', 'en', '-w', wav, words]);
    const m4a = path.join(dir, `${name}.m4a`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '64k', m4a]);
    return readFileSync(m4a);
  }

  test('a phone pairs by QR code, reads and uploads; others and strangers are kept out', async (t) => {
    const dir = tempFolder('phone');
    t.after(() => execFileSync('rm', ['-rf', dir]));
    const app = await startWithFreshLibrary(t);
    installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
    await app.call('api_save_transcript_config', { model: 'firered2-ctc-fp32', provider: 'sherpa' });
    assert.equal(await app.call('phone_link_set_summary_options', { autoSummary: false, summaryLanguage: null }), null);
    await assert.rejects(app.call('phone_link_new_code'), /off/);

    const status = await app.call('phone_link_set_enabled', { enabled: true });
    assert.equal(status.enabled, true);
    assert.equal(status.running, true);
    assert.ok(status.port >= 49152 && status.port <= 65535, `port ${status.port}`);
    assert.ok(status.hosts.includes(HOST));
    assert.equal(await app.call('phone_link_test'), true);

    const offer = await app.call('phone_link_new_code');
    assert.equal(offer.expiresInSeconds, 120);
    assert.equal(readQr(offer.rows, dir), offer.link);
    const { hosts, port, pin, code } = payloadParts(offer.link);
    assert.ok(hosts.includes(HOST));
    assert.equal(port, status.port);
    assert.equal((await app.call('phone_link_status')).pairingOpen, true);

    // The loopback address is no phone: the connection closes before any TLS.
    await assert.rejects(phoneRequest(port, pin, { path: '/v1/hello', host: '127.0.0.1', from: '127.0.0.1' }),
      /socket disconnected|ECONNRESET|no answer/);

    const stream = await app.events({ window: 'main' });
    const paired = await pair(app, stream, port, pin, code, 'phone-0001');
    assert.equal(paired.status, 200);
    assert.equal(paired.headers['cache-control'], 'no-store');
    assert.equal(paired.json.device_key.length, 43);
    const key = `phone-0001.${paired.json.device_key}`;
    const state = JSON.parse(readFileSync(path.join(app.dataDir, 'phone-link', 'state.json'), 'utf8'));
    assert.equal(state.devices[0].key_sha256, createHash('sha256').update(paired.json.device_key).digest('hex'));
    assert.ok(!JSON.stringify(state).includes(paired.json.device_key));

    const hello = await phoneRequest(port, pin, { path: '/v1/hello', headers: { Authorization: `Bearer ${key}` } });
    assert.equal(hello.status, 200);
    assert.equal(hello.json.pc_id, paired.json.pc_id);
    assert.equal(hello.json.max_bytes, 1073741824);
    const wrong = await phoneRequest(port, pin, { path: '/v1/hello', headers: { Authorization: `Bearer ${key}x` } });
    assert.deepEqual([wrong.status, wrong.json], [401, { code: 'unauthorized' }]);

    const audio = recording(dir);
    const digest = createHash('sha256').update(audio).digest('hex');
    const meta = Buffer.from(JSON.stringify({ title: 'Budget call', started_at: '2026-03-01T10:00:00Z', language: 'en', duration_seconds: 3.4 })).toString('base64url');
    const upload = (recordingId, sha) => phoneRequest(port, pin, { method: 'POST', path: '/v1/recordings', body: audio,
      headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'audio/mp4', 'X-Recording-Id': recordingId, 'X-Sha256': sha, 'X-Meta': meta } });
    const first = await upload('rec-00000001', digest.toUpperCase());
    assert.equal(first.status, 201, JSON.stringify(first.json));
    const meetingId = first.json.meeting_id;
    assert.match(meetingId, /^meeting-[0-9a-f-]{36}$/);
    const again = await upload('rec-00000001', digest);
    assert.deepEqual([again.status, again.json], [200, { meeting_id: meetingId }]);
    const corrupt = await upload('rec-00000002', '0'.repeat(64));
    assert.deepEqual([corrupt.status, corrupt.json], [400, { code: 'hash' }]);

    const inbox = path.join(app.dataDir, 'phone-link', 'inbox');
    await waitUntil(async () => (await app.call('api_get_meetings')).some((m) => m.id === meetingId), 600_000, () => 'the imported meeting');
    await waitUntil(() => !existsSync(path.join(inbox, `${meetingId}.m4a`)), 60_000, () => 'the received file to go');
    assert.deepEqual(readdirSync(inbox), []);
    const detail = await phoneRequest(port, pin, { path: `/v1/meetings/${meetingId}`, headers: { Authorization: `Bearer ${key}` } });
    assert.equal(detail.status, 200);
    assert.equal(detail.json.title, 'Budget call');
    const list = await phoneRequest(port, pin, { path: '/v1/meetings', headers: { Authorization: `Bearer ${key}` } });
    assert.deepEqual(list.json.map((m) => m.id), [meetingId]);

    // Random bytes with their own hash are taken in; their import fails, which the phone sees.
    const noise = Buffer.from(Array.from({ length: 51200 }, (_, i) => (i * 7919 + (i >> 3) * 104729) % 251));
    const noiseUpload = await phoneRequest(port, pin, { method: 'POST', path: '/v1/recordings', body: noise,
      headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'audio/mp4', 'X-Recording-Id': 'rec-00000003',
        'X-Sha256': createHash('sha256').update(noise).digest('hex'), 'X-Meta': meta } });
    assert.equal(noiseUpload.status, 201, JSON.stringify(noiseUpload.json));
    const failedId = noiseUpload.json.meeting_id;
    await waitUntil(async () => {
      const now = await phoneRequest(port, pin, { path: '/v1/meetings', headers: { Authorization: `Bearer ${key}` } });
      return now.json.some((m) => m.id === failedId && m.status === 'failed');
    }, 120_000, () => 'the failed import on the phone');
    assert.ok(!(await app.call('api_get_meetings')).some((m) => m.id === failedId));

    // A second phone sees only what it sent itself.
    const second = await app.call('phone_link_new_code');
    const other = await pair(app, stream, port, pin, payloadParts(second.link).code, 'phone-0002');
    const otherKey = `phone-0002.${other.json.device_key}`;
    const hidden = await phoneRequest(port, pin, { path: `/v1/meetings/${meetingId}`, headers: { Authorization: `Bearer ${otherKey}` } });
    assert.deepEqual([hidden.status, hidden.json], [404, { code: 'notFound' }]);
    const devices = (await app.call('phone_link_status')).devices;
    assert.deepEqual(devices.map((d) => [d.id, d.seeAll]), [['phone-0001', false], ['phone-0002', false]]);

    const off = await app.call('phone_link_set_enabled', { enabled: false });
    assert.deepEqual([off.running, off.error], [false, null]);
    await assert.rejects(phoneRequest(port, pin, { path: '/v1/hello', headers: { Authorization: `Bearer ${key}` } }), /ECONNREFUSED/);
  });
  test('a phone removed and paired again, also after a restart, is told of the recording it sent before; other audio is a meeting of its own', async (t) => {
    const dir = tempFolder('phone-again');
    t.after(() => execFileSync('rm', ['-rf', dir]));
    const app = await startWithFreshLibrary(t);
    installSyntheticRecogniser(t, path.join(app.dataDir, 'models'));
    await app.call('api_save_transcript_config', { model: 'firered2-ctc-fp32', provider: 'sherpa' });
    await app.call('phone_link_set_summary_options', { autoSummary: false, summaryLanguage: null });
    const { port } = await app.call('phone_link_set_enabled', { enabled: true });
    const deviceId = 'phone-0004';
    const pairPhone = async () => {
      const { pin, code } = payloadParts((await app.call('phone_link_new_code')).link);
      const stream = await app.events({ window: 'main' });
      const paired = await pair(app, stream, port, pin, code, deviceId);
      stream.close();
      assert.equal(paired.status, 200, JSON.stringify(paired.json));
      return { pin, authorization: `Bearer ${deviceId}.${paired.json.device_key}` };
    };
    const meta = Buffer.from(JSON.stringify({ title: 'Budget call', started_at: '2026-03-01T10:00:00Z', language: 'en' })).toString('base64url');
    const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
    const send = (phone, recordingId, audio, digest = sha256(audio)) => phoneRequest(port, phone.pin, { method: 'POST',
      path: '/v1/recordings', body: audio,
      headers: { Authorization: phone.authorization, 'Content-Type': 'audio/mp4', 'X-Recording-Id': recordingId, 'X-Sha256': digest, 'X-Meta': meta } });
    const listed = async (phone) => (await phoneRequest(port, phone.pin, { path: '/v1/meetings', headers: { Authorization: phone.authorization } }))
      .json.map((m) => [m.id, m.status]);
    const library = async () => (await app.call('api_get_meetings')).map((m) => m.id).sort();

    const audio = recording(dir);
    let phone = await pairPhone();
    const first = await send(phone, 'rec-00000010', audio);
    assert.equal(first.status, 201, JSON.stringify(first.json));
    const meetingId = first.json.meeting_id;
    await waitUntil(async () => (await library()).includes(meetingId), 600_000, () => 'the imported meeting');
    await waitUntil(async () => (await listed(phone)).some(([, status]) => status === 'ready'), 120_000, () => 'the meeting ready on the phone');

    for (const restart of [false, true]) {
      await app.call('phone_link_remove_device', { deviceId });
      if (restart) {
        await app.restart();
        await waitUntil(async () => (await app.call('phone_link_status')).running, 60_000, () => 'the server to start');
      }
      phone = await pairPhone();
      assert.deepEqual(await listed(phone), [], 'a removed phone takes none of its recordings with it');
      // Naming the digest is not enough: bytes that differ from it are refused and show the phone nothing.
      const damaged = Buffer.from(audio);
      damaged[damaged.length - 1] ^= 1;
      const claimed = await send(phone, 'rec-00000010', damaged, sha256(audio));
      assert.deepEqual([claimed.status, claimed.json], [400, { code: 'hash' }]);
      assert.deepEqual(await listed(phone), []);
      const again = await send(phone, 'rec-00000010', audio);
      assert.deepEqual([again.status, again.json], [200, { meeting_id: meetingId }], `sent again, restart ${restart}`);
      assert.deepEqual(await library(), [meetingId]);
      assert.deepEqual(await listed(phone), [[meetingId, 'ready']]);
    }

    // Other audio is a recording, and a meeting, of its own.
    const other = recording(dir, 'The phone recorded a second meeting about the schedule.', 'other');
    const second = await send(phone, 'rec-00000011', other);
    assert.equal(second.status, 201, JSON.stringify(second.json));
    assert.notEqual(second.json.meeting_id, meetingId);
    await waitUntil(async () => (await library()).length === 2, 600_000, () => 'the second meeting');
  });

  test('five wrong codes close the pairing window, and a sixth try is over the limit', async (t) => {
    const app = await startWithFreshLibrary(t);
    const { port } = await app.call('phone_link_set_enabled', { enabled: true });
    const { pin, code } = payloadParts((await app.call('phone_link_new_code')).link);
    const stream = await app.events({ window: 'main' });
    const attempt = (presented) => phoneRequest(port, pin, { method: 'POST', path: '/v1/pair',
      body: { code: presented, device_id: 'phone-0003', device_name: 'Guess' } });
    for (let i = 0; i < 5; i += 1) {
      const refused = await attempt(`wrong${i}`);
      assert.deepEqual([refused.status, refused.json], [401, { code: 'unauthorized' }]);
    }
    await stream.next('phone-link-changed');
    assert.equal((await app.call('phone_link_status')).pairingOpen, false);
    const sixth = await attempt(code);
    assert.deepEqual([sixth.status, sixth.json], [429, { code: 'rate' }]);
    assert.deepEqual((await app.call('phone_link_status')).devices, []);
  });

  /**
   * curl as the phone: pins the key the QR code names (curl wants it in standard base64) and
   * answers the status and the parsed body; `--expect100-timeout` is long, so a server that never
   * says "100 Continue" keeps the body back until curl gives up.
   */
  function curlPhone(port, pin, target, args) {
    const pinned = `sha256//${Buffer.from(pin, 'base64url').toString('base64')}`;
    return new Promise((resolve, reject) => {
      execFile('curl', ['-sS', '-k', '--pinnedpubkey', pinned, '--expect100-timeout', '300', '--max-time', String(Math.ceil(scaled(60_000) / 1000)),
        '-w', '\n%{http_code}', ...args, `https://${HOST}:${port}${target}`], { encoding: 'utf8' }, (error, stdout, stderr) => {
        if (error) return reject(new Error(`curl: ${stderr || error.message}`));
        const cut = stdout.lastIndexOf('\n');
        resolve({ status: Number(stdout.slice(cut + 1)), json: JSON.parse(stdout.slice(0, cut)) });
      });
    });
  }

  test('curl as a phone pairs with a chunked body and uploads a recording after asking to continue', async (t) => {
    const dir = tempFolder('phone-curl');
    t.after(() => execFileSync('rm', ['-rf', dir]));
    const app = await startWithFreshLibrary(t);
    const { port } = await app.call('phone_link_set_enabled', { enabled: true });
    const { pin, code } = payloadParts((await app.call('phone_link_new_code')).link);
    const stream = await app.events({ window: 'main' });
    // A body of unknown length goes in chunks, as a phone streaming its request sends it.
    const body = path.join(dir, 'pair.json');
    writeFileSync(body, JSON.stringify({ code, device_id: 'phone-curl-01', device_name: 'Curl' }));
    const answer = curlPhone(port, pin, '/v1/pair', ['-H', 'Transfer-Encoding: chunked', '-H', 'Content-Type: application/json',
      '--data-binary', `@${body}`]);
    const asked = await stream.next('phone-pair-request');
    await app.call('phone_link_answer', { requestId: asked.payload.id, allow: true });
    const paired = await answer;
    assert.equal(paired.status, 200, JSON.stringify(paired.json));
    const key = `phone-curl-01.${paired.json.device_key}`;

    const audio = recording(dir);
    const file = path.join(dir, 'speech.m4a');
    const meta = Buffer.from(JSON.stringify({ title: 'Curl upload', started_at: '2026-03-01T10:00:00Z' })).toString('base64url');
    const upload = await curlPhone(port, pin, '/v1/recordings', ['-H', 'Expect: 100-continue', '-H', `Authorization: Bearer ${key}`,
      '-H', 'Content-Type: audio/mp4', '-H', 'X-Recording-Id: rec-curl-0001', '-H', `X-Meta: ${meta}`,
      '-H', `X-Sha256: ${createHash('sha256').update(audio).digest('hex')}`, '--data-binary', `@${file}`]);
    assert.equal(upload.status, 201, JSON.stringify(upload.json));
    assert.match(upload.json.meeting_id, /^meeting-[0-9a-f-]{36}$/);
  });

  test('a restart brings the link back on its port and clears what the last run left in the inbox', async (t) => {
    const app = await startWithFreshLibrary(t);
    const { port } = await app.call('phone_link_set_enabled', { enabled: true });
    await app.stop();
    const inbox = path.join(app.dataDir, 'phone-link', 'inbox');
    mkdirSync(path.join(inbox, 'folder'), { recursive: true });
    for (const name of ['junk.wav', 'meeting-unknown.m4a', 'meeting-x.M4A']) writeFileSync(path.join(inbox, name), 'x');
    await app.restart();
    await waitUntil(async () => (await app.call('phone_link_status')).running, 60_000, () => 'the server to start');
    assert.equal((await app.call('phone_link_status')).port, port);
    await waitUntil(() => readdirSync(inbox).length === 1, 60_000, () => `the inbox to be swept: ${readdirSync(inbox)}`);
    assert.deepEqual(readdirSync(inbox), ['folder']);  // a folder cannot be deleted as a file

    // Another program holds the stored port: the link stays off with "portBusy" and keeps its port.
    await app.call('phone_link_set_enabled', { enabled: false });
    const holder = net.createServer();
    await new Promise((resolve) => holder.listen(port, HOST, resolve));
    const busy = await app.call('phone_link_set_enabled', { enabled: true });
    holder.close();
    assert.deepEqual([busy.enabled, busy.running, busy.error, busy.port], [true, false, 'portBusy', port]);
  });
}
