// The network switch: offline at every start, online only after the user says yes in the main
// window, and what may leave the computer in each position.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { test } from 'node:test';
import { setOnline, startApp } from './harness.mjs';

const OFFLINE_ZH_TW = '目前是離線模式：這個動作需要網路，請先切到「可同步」。';

test('the program starts offline and asks before it goes online', async (t) => {
  const app = await startApp(t);
  // The texts of the switch in Traditional Chinese, as a Taiwanese user reads them.
  await app.call('ui_language_set', { language: 'zh-TW' });
  assert.deepEqual(await app.call('net_mode_get'), { online: false });
  await assert.rejects(app.call('open_external_url', { url: 'https://example.org' }), new RegExp(`^Error: ${OFFLINE_ZH_TW}$`));

  const declined = await setOnline(app, false);
  assert.deepEqual(declined.answer, { online: false });
  assert.match(declined.prompt.body, /^要切到「可同步」嗎？\n\n程式會開始連網。.*\n\n切回離線會立刻停止連線。/s);
  assert.equal(declined.prompt.yes, '切到「可同步」');
  assert.equal(declined.prompt.cancel, '取消');

  const events = await app.events({ window: 'main' });
  const accepted = await setOnline(app, true);
  assert.deepEqual(accepted.answer, { online: true });
  assert.deepEqual((await events.next('net-mode-changed')).payload, { online: true });
  await app.waitForLog('Network switch: green (online)');
  assert.equal(await app.call('open_external_url', { url: 'https://example.org' }), null);

  // Already online: no question, no event.
  assert.deepEqual(await app.call('net_mode_set', { online: true }), { online: true });
  // Going offline needs no yes.
  assert.deepEqual(await app.call('net_mode_set', { online: false }), { online: false });
  const changed = await events.next('net-mode-changed');
  assert.deepEqual(changed.payload, { online: false });
  assert.ok(!changed.skipped.some((e) => e.event === 'net-mode-changed'), 'setting the same position sent an event');
  await app.restart();
  assert.deepEqual(await app.call('net_mode_get'), { online: false }, 'the position is never stored');
});

test('the question cannot be answered by guessing its id or from another window', async (t) => {
  const app = await startApp(t);
  const stream = await app.events({ window: 'main' });
  const switched = app.call('net_mode_set', { online: true });
  const prompt = (await stream.next('mirola-confirm')).payload;

  assert.ok(Number.isSafeInteger(prompt.id) && prompt.id > 1000, `id ${prompt.id}`);
  for (let guess = 0; guess <= 20; guess += 1) await app.call('confirm_answer', { id: guess, yes: true });
  for (const window of ['recbar', 'caption', 'detect-popup']) await app.call('confirm_answer', { id: prompt.id, yes: true }, { window });
  assert.deepEqual(await app.call('net_mode_get'), { online: false });

  await app.call('confirm_answer', { id: prompt.id, yes: true });
  assert.deepEqual(await switched, { online: true });
  // Only the answer that counted takes the question down on every page of the window.
  assert.deepEqual((await stream.next('mirola-confirm-answered')).payload, { id: prompt.id });
  stream.close();
});

// The main window's page on a busy machine: the question reaches its open event stream, and the
// page says it shows it, and the user's yes comes, only after the few seconds in which the program
// waits to hear from a page when none was open. The yes counts and nothing is told too late.
test('a question the open page shows late still takes the user\'s answer', async (t) => {
  const app = await startApp(t);
  const stream = await app.events({ window: 'main' });
  const switched = app.call('net_mode_set', { online: true });
  const prompt = (await stream.next('mirola-confirm')).payload;
  await new Promise((resolve) => setTimeout(resolve, 4000));  // the busy page, past those seconds
  await app.call('confirm_answer', { id: prompt.id, seen: true });
  assert.deepEqual(await app.call('confirm_answer', { id: prompt.id, yes: true }), { tooLate: false });
  assert.deepEqual(await switched, { online: true });
  stream.close();
});

// The user's proxy stands between the program and every server: one that wants a user name and
// password (or lets nobody through) answers the tunnel's CONNECT with its refusal, as a company
// proxy does. The user is told that it is the proxy, in their language, with where to look.
test('a proxy that refuses the way to the server is named as the cause, with its status', async (t) => {
  const catalogue = JSON.parse(readFileSync(new URL('../../app/text/catalogue/de.json', import.meta.url), 'utf8'));
  for (const [status, reason] of [[407, 'Proxy Authentication Required'], [403, 'Forbidden']]) {
    const proxy = net.createServer((socket) => {
      let asked = '';
      socket.on('data', (chunk) => {
        asked += chunk.toString('latin1');
        if (!asked.includes('\r\n\r\n')) return;
        assert.match(asked, /^CONNECT openrouter\.ai:443 HTTP\/1\.1\r\n/);
        socket.end(`HTTP/1.1 ${status} ${reason}\r\nProxy-Authenticate: Basic realm="office"\r\nContent-Length: 0\r\n\r\n`);
      });
    });
    await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    t.after(() => proxy.close());
    const address = `http://127.0.0.1:${proxy.address().port}`;
    const app = await startApp(t, { env: { HTTPS_PROXY: address, https_proxy: address } });
    await app.call('ui_language_set', { language: 'de' });
    await setOnline(app);
    await assert.rejects(app.call('get_openrouter_models'), (error) => {
      assert.equal(error.message, catalogue['net.proxyRefused'].replace('{status}', String(status)));
      assert.equal(error.kind, 'refused');
      return true;
    });
    await app.stop();
  }
});
