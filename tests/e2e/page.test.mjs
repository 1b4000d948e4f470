// The UI in a real browser, opened the way a user opens the printed URL.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { scaled, startApp } from './harness.mjs';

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
