// The online account through the browser: the release-candidate variant pointed at the online
// service stand-in, an `xdg-open` of the test's own in place of the desktop's browser.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, goOnlineInPage, openBrowser } from './browser.mjs';
import { startSignedOut } from './cloud_stand_in.mjs';
import { refused, scaled, setOnline, waitUntil } from './harness.mjs';

function filesBelow(folder) {
  return readdirSync(folder, { recursive: true })
    .map((name) => path.join(folder, name))
    .filter((file) => statSync(file).isFile());
}

test('signing in through the browser saves the account, which only the secret store holds', async (t) => {
  const { cloud, opener, app } = await startSignedOut(t, { follow: true });
  assert.equal(await refused(app.call('cloud_login')), 'cloud.netoff');
  assert.deepEqual(opener.opened(), []);
  await setOnline(app);

  assert.deepEqual(await app.call('cloud_login'), { email: 'ana@example.com' });
  const [authorization] = cloud.requestsTo('auth');
  assert.equal(authorization.query.code_challenge_method, 'S256');
  assert.equal(authorization.query.ui_locales, 'en');
  const [exchange] = cloud.requestsTo('token');
  assert.equal(exchange.form.grant_type, 'authorization_code');
  assert.equal(exchange.form.redirect_uri, authorization.query.redirect_uri);
  assert.equal(opener.opened().length, 1);
  await waitUntil(() => opener.callbackStatuses().length === 1, 5000, () => 'the browser never saw the callback page');
  assert.deepEqual(opener.callbackStatuses(), ['200']);

  const status = await app.call('cloud_status');
  assert.deepEqual(status, { account: { email: 'ana@example.com' }, consented: false, consent_version: 'cloud-summary-2026-11-27', keyring_locked: false });
  assert.equal(await refused(app.call('cloud_accept_consent', { version: 'cloud-summary-2026-01-01' })), 'cloud.consent');
  assert.equal(await app.call('cloud_accept_consent', { version: status.consent_version }), null);
  assert.equal((await app.call('cloud_status')).consented, true);

  // The refresh token lives in the secret store (here the file fall-back); no token, code or
  // ID token is in any other file of the data folder, the log included.
  const files = filesBelow(app.dataDir);
  const secrets = files.find((file) => path.basename(file) === 'secrets.json');
  assert.ok(secrets, `no secret store among ${files.join(', ')}`);
  assert.ok(cloud.issued.some((value) => readFileSync(secrets, 'utf8').includes(value)));
  for (const file of files.filter((f) => f !== secrets)) {
    const text = readFileSync(file).toString('latin1');
    for (const value of cloud.issued) assert.ok(!text.includes(value), `${file} holds ${value.slice(0, 12)}…`);
  }

  assert.equal(await app.call('cloud_logout'), null);
  assert.deepEqual(await app.call('cloud_status'), { account: null, consented: false, consent_version: 'cloud-summary-2026-11-27', keyring_locked: false });
  const [logout] = cloud.requestsTo('logout');
  assert.equal(logout.form.client_id, 'tovrinax-desktop');
  assert.ok(cloud.issued.includes(logout.form.refresh_token));
});

test('a sign-in the sign-in server no longer accepts ends as expired, and the account and the consent are forgotten', async (t) => {
  const { cloud, app, signIn } = await startSignedOut(t, { freshLibrary: true });
  assert.deepEqual(await signIn(), { email: 'ana@example.com' });
  const { consent_version: version } = await app.call('cloud_status');
  await app.call('cloud_accept_consent', { version });
  const { meeting_id: id } = await app.call('api_save_transcript', {
    meetingTitle: 'Planning',
    transcripts: [{ id: 's1', text: 'We ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 }],
  });
  // Shared beyond this computer, so it may be summarised online; its upload is done before the refusals start.
  const stream = await app.events({ window: 'main' });
  const shared = app.call('meeting_share_set', { meetingId: id, level: 2, emails: null });
  await app.call('confirm_answer', { id: (await stream.next('mirola-confirm')).payload.id, yes: true });
  await shared;
  stream.close();
  await waitUntil(async () => (await app.call('meeting_share_get', { meetingId: id })).syncedAt !== null, 20_000, () => 'the meeting was never uploaded');

  cloud.refuseRefresh = true;
  cloud.script('POST /api/v1/desktop/summarize', { status: 401, json: {} });
  const failure = JSON.parse(await refused(app.call('cloud_summarize', { meetingId: id, speakerNames: {} })));
  assert.equal(failure.code, 'cloud.expired');
  assert.ok(cloud.requestsTo('token').some((r) => r.form.grant_type === 'refresh_token'), 'the sign-in server was never asked for a new token');
  assert.deepEqual(await app.call('cloud_status'), { account: null, consented: false, consent_version: version, keyring_locked: false });
});

test('a callback with a wrong state is refused with a page that says why and the sign-in waits on for its own; a waiting sign-in ends when another starts or it is cancelled', async (t) => {
  const { cloud, opener, app } = await startSignedOut(t, { follow: false });
  await setOnline(app);
  const login = app.call('cloud_login');
  await waitUntil(() => opener.opened().length === 1, 10_000, () => 'the browser was never opened');
  const address = new URL(opener.opened()[0]);
  const redirect = new URL(address.searchParams.get('redirect_uri'));
  assert.equal((await fetch(new URL('/favicon.ico', redirect))).status, 404);

  // The browser's trip through the sign-in server; before it comes back, requests with another
  // state or none (a stray tab, or someone guessing) reach the listener: each is told what
  // happened, and none ends the sign-in the user is making.
  const answer = await fetch(address, { redirect: 'manual' });
  const back = new URL(answer.headers.get('location'));
  const forged = new URL(back);
  forged.searchParams.set('state', 'not-the-state');
  const stateless = new URL(back);
  stateless.searchParams.delete('state');
  for (const stray of [forged, stateless]) {
    const page = await fetch(stray);
    assert.equal(page.status, 400, stray.search);
    assert.match(
      await page.text(),
      /<p>This sign-in page belongs to another sign-in \(perhaps an old tab\)\. The sign-in that Mirola RC started is still waiting: finish it in the page Mirola RC opened, or go back to Mirola RC and sign in again\.<\/p>/,
    );
  }
  assert.equal(cloud.requestsTo('token').length, 0);
  assert.equal((await fetch(back)).status, 200);
  assert.deepEqual(await login, { email: 'ana@example.com' });
  await assert.rejects(fetch(back), 'the listener is closed once its sign-in ended');
  assert.equal(await app.call('cloud_logout'), null);

  // A second sign-in ends a first that waits, and asks afresh on a new port.
  const first = refused(app.call('cloud_login'));
  await waitUntil(() => opener.opened().length === 2, 10_000, () => 'the browser was never opened again');
  const second = refused(app.call('cloud_login'));
  assert.equal(await first, 'cloud.login.cancelled');
  await waitUntil(() => opener.opened().length === 3, 10_000, () => 'the second sign-in opened no browser');
  const [earlier, again] = opener.opened().slice(1).map((opened) => new URL(opened));
  assert.notEqual(again.searchParams.get('redirect_uri'), earlier.searchParams.get('redirect_uri'));
  assert.notEqual(again.searchParams.get('state'), earlier.searchParams.get('state'));

  assert.equal(await app.call('cloud_cancel_login'), null);
  assert.equal(await second, 'cloud.login.cancelled');
  assert.equal((await app.call('cloud_status')).account, null);
  assert.equal(await app.call('cloud_cancel_login'), null);
});

// The ID token counts only with the signature of a key the sign-in server publishes: an unsigned
// one, one signed with another key, an HMAC made with the public key, and a genuine one whose
// e-mail was changed are all refused, and nothing is saved. The keys are fetched once and kept,
// and fetched again once when the server signs with a key the program has not seen.
test('an ID token is taken only with a signature of the sign-in server\'s published keys', async (t) => {
  const { cloud, app } = await startSignedOut(t, { follow: true });
  await setOnline(app);
  for (const mode of ['unknown-key', 'none', 'tampered', 'hs256']) {
    cloud.idToken = mode;
    assert.equal(await refused(app.call('cloud_login')), 'cloud.login.unverified', mode);
    assert.equal((await app.call('cloud_status')).account, null, mode);
  }
  await app.waitForLog("The ID token's signature was refused");

  cloud.idToken = 'signed';
  assert.deepEqual(await app.call('cloud_login'), { email: 'ana@example.com' });
  const fetched = cloud.requestsTo('certs').length;
  assert.deepEqual(await app.call('cloud_login'), { email: 'ana@example.com' });
  assert.equal(cloud.requestsTo('certs').length, fetched, 'the kept keys are used again');
  await cloud.rotateKeys();
  assert.deepEqual(await app.call('cloud_login'), { email: 'ana@example.com' });
  assert.equal(cloud.requestsTo('certs').length, fetched + 1, 'a new key id fetches the keys once');
});

test('a refused authorization ends the sign-in as cancelled', async (t) => {
  const { cloud, app } = await startSignedOut(t, { follow: true });
  cloud.denyAuthorization = true;
  await setOnline(app);
  assert.equal(await refused(app.call('cloud_login')), 'cloud.login.cancelled');
  assert.equal(cloud.requestsTo('token').length, 0);
  assert.equal((await app.call('cloud_status')).account, null);
});

test('the Online account tab: a cancelled sign-in stays signed out, a finished one shows the account until signing out', async (t) => {
  const WAIT = { timeout: scaled(20_000) };
  const { page, consoleLines } = await openBrowser(t);
  const { cloud, opener, app } = await startSignedOut(t, { follow: false });
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  await goOnlineInPage(page, app);

  await page.goto(`${app.url}/settings?tab=account`, { waitUntil: 'domcontentloaded' });
  const signedOut = page.getByTestId('account-signed-out');
  await signedOut.waitFor(WAIT).catch(fail);
  await signedOut.getByRole('button', { name: 'Sign in' }).click();
  const dialog = page.getByTestId('sign-in-dialog');
  await dialog.waitFor(WAIT).catch(fail);
  await waitUntil(() => opener.opened().length === 1, 10_000, () => 'the browser was never opened');
  await dialog.getByRole('button', { name: 'Cancel sign-in' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT }).catch(fail);
  assert.equal(await signedOut.isVisible(), true);
  assert.equal((await app.call('cloud_status')).account, null);

  await signedOut.getByRole('button', { name: 'Sign in' }).click();
  await waitUntil(() => opener.opened().length === 2, 10_000, () => 'the second sign-in opened no browser');
  // The browser's trip through the sign-in server back to the program.
  const answer = await fetch(opener.opened()[1], { redirect: 'manual' });
  assert.equal((await fetch(answer.headers.get('location'))).status, 200);
  await page.getByTestId('account-email').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('account-email').textContent(), 'ana@example.com');
  assert.equal(await dialog.count(), 0);

  await page.getByTestId('account-signed-in').getByRole('button', { name: 'Sign out' }).click();
  await signedOut.waitFor(WAIT).catch(fail);
  assert.equal(cloud.requestsTo('logout').length, 1);
  assert.equal((await app.call('cloud_status')).account, null);
});

test('a sign-in the keyring cannot keep says what to do next and leaves the account signed out', async (t) => {
  const WAIT = { timeout: scaled(20_000) };
  const { page, consoleLines } = await openBrowser(t);
  const { app } = await startSignedOut(t, { follow: true });
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, WAIT);
  await goOnlineInPage(page, app);
  // The file that keeps the secrets where no keyring service runs, cut off half-way: nothing can be written to it.
  writeFileSync(path.join(app.dataDir, 'secrets.json'), '{"Tovrinax/openai": ');

  await page.goto(`${app.url}/settings?tab=account`, { waitUntil: 'domcontentloaded' });
  const signedOut = page.getByTestId('account-signed-out');
  await signedOut.waitFor(WAIT).catch(fail);
  await signedOut.getByRole('button', { name: 'Sign in' }).click();
  const notice = page.locator('[data-sonner-toast]', { hasText: 'keyring' });
  await notice.waitFor(WAIT).catch(fail);
  assert.match(await notice.textContent(), /could not be saved in the system keyring\. Check that the keyring is running and unlocked, then sign in again\./);
  assert.equal(await signedOut.isVisible(), true);
  assert.equal((await app.call('cloud_status')).account, null);
});
