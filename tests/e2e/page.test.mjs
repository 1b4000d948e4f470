// The UI in a real browser, opened the way a user opens the printed URL.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { finishFirstRun, openBrowser, openBrowserWithPageCache } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';

test('the start page opened at the printed URL shows the first run on a fresh data folder', async (t) => {
  // Opened first so that it is closed first: the program is stopped with no browser attached.
  const { page, consoleLines } = await openBrowser(t);
  const app = await startApp(t);

  await page.goto(app.startUrl);
  await page.getByTestId('first-run').waitFor({ timeout: scaled(15_000) }).catch((error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  });

  assert.match(await page.locator('h1').first().textContent(), /Mirola/);
  assert.equal(new URL(page.url()).pathname, '/index.html');
  // The token travels in the cookie from here on, never in the page's address.
  assert.ok(!page.url().includes(app.token));
});

test('a page in the browser receives events over its cookie-authenticated stream', async (t) => {
  const { page } = await openBrowser(t);
  const app = await startApp(t);
  await page.goto(app.startUrl);

  // The stream the bridge opens, opened here by hand so the test sees what arrives.
  await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const source = new EventSource('/ipc/events?window=main');
        window.received = [];
        source.onmessage = (message) => window.received.push(JSON.parse(message.data));
        source.onopen = () => resolve();
        source.onerror = () => reject(new Error(`event stream failed, readyState ${source.readyState}`));
      }),
  );
  await app.call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 7 } });

  // The page's own policy forbids eval, so wait inside the page rather than with waitForFunction.
  const ping = await page.evaluate(
    (limit) =>
      new Promise((resolve, reject) => {
        const check = () => {
          const found = window.received.find((m) => m.event === 'e2e-ping');
          if (found) resolve(found);
          else if (Date.now() > deadline) reject(new Error(`no e2e-ping; got ${JSON.stringify(window.received)}`));
          else setTimeout(check, 50);
        };
        const deadline = Date.now() + limit;
        check();
      }),
    scaled(10_000),
  );
  assert.deepEqual(ping, { event: 'e2e-ping', payload: { n: 7 } });
});

test('after the printed URL is opened, no other local server is sent the token', async (t) => {
  const { page } = await openBrowser(t);
  const app = await startApp(t);
  // Another program's server on this machine, which a web page could send the browser to.
  const seen = [];
  const other = http.createServer((req, res) => {
    seen.push({ host: req.headers.host, url: req.url, cookie: req.headers.cookie ?? '' });
    res.end('<p>elsewhere</p>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  t.after(() => other.close());
  const port = other.address().port;

  await page.goto(app.startUrl);
  await page.getByTestId('first-run').waitFor({ timeout: scaled(15_000) });
  for (const address of [`http://127.0.0.1:${port}/`, `http://localhost:${port}/x`]) await page.goto(address);

  assert.deepEqual(seen.filter((r) => r.url !== '/favicon.ico').map((r) => r.url), ['/', '/x']);
  for (const request of seen) assert.ok(!request.cookie.includes(app.token), `${request.host} got ${request.cookie}`);
  // The pages themselves still carry it.
  await page.goto(`${app.url}/index.html`);
  await page.getByTestId('first-run').waitFor({ timeout: scaled(15_000) });
});

// A page the browser keeps in its back/forward cache lets go of its event stream: it would hold
// one of the browser's six connections to the program, and the sixth page would wait for one.
// Brought back, the page opens its stream again from the last event it had.
test('ten page loads in a row each open at once, and a page brought back asks for the events it missed', async (t) => {
  const app = await startApp(t);
  const { page, consoleLines } = await openBrowserWithPageCache(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}\nlog:\n${app.readLog().slice(-4000)}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail);
  const times = [];
  for (let load = 0; load < 10; load += 1) {
    const began = Date.now();
    await page.goto(`${app.url}/index.html?load=${load}`, { timeout: scaled(90_000) }).catch(fail);
    await page.getByTestId('nav-rail').waitFor({ timeout: scaled(90_000) }).catch(fail);
    times.push(Date.now() - began);
  }
  t.diagnostic(`the ten page loads took ${times.join(', ')} ms`);
  // A load that waits for one of the six connections waits 30 s or more for a kept page to give it
  // back; every load stays well under that, however busy the machine (idle, each takes about 0.3 s).
  assert.ok(times.every((ms) => ms < 15_000), `page loads took ${times.join(', ')} ms`);

  // The rail shows the network switch as the events tell it; while the page is away, the switch
  // is told back again.
  const rail = page.getByTestId('rail-network');
  const offline = await rail.textContent();
  // The page's event stream may still be opening after its last load on a busy machine: the switch
  // is told again each second until the page shows it.
  let told = 0;
  await waitUntil(async () => {
    if (Date.now() - told >= 1000) {
      told = Date.now();
      await app.call('plugin:event|emit', { event: 'net-mode-changed', payload: { online: true } });
    }
    return (await rail.textContent()) !== offline;
  }, 10_000, () => 'the page did not follow the switch');
  await page.goto(`${app.url}/index.html?load=away`).catch(fail);
  await page.getByTestId('nav-rail').waitFor().catch(fail);
  await app.call('plugin:event|emit', { event: 'net-mode-changed', payload: { online: false } });

  const streams = [];
  page.on('request', (request) => request.url().includes('/ipc/events') && streams.push(new URL(request.url())));
  // Restored from the cache, the page fires no load event.
  await page.goBack({ waitUntil: 'commit' });
  assert.match(page.url(), /load=9$/);
  await waitUntil(async () => (await rail.textContent()) === offline, 10_000, async () =>
    `the page brought back shows ${await rail.textContent()}; its event streams: ${streams.join(', ')}`);
  assert.equal(streams.length, 1, streams.join(', '));
  assert.match(streams[0].searchParams.get('since') ?? '', /^\d+$/, `the stream opened again at ${streams[0]}`);
});
