// The stand-in for the makers' online service: its OpenID Connect sign-in server (authorization,
// token and sign-out endpoints below the issuer, the public client "tovrinax-desktop" with PKCE
// S256 and a loopback redirect) and its API, on one loopback port of the test process.
//
//   const cloud = await startCloudStandIn(t);
//   const app = await startApp(t, { releaseCandidate: true, env: cloud.env });  // both addresses
//   cloud.refuseRefresh = true;                    // the next refresh answers invalid_grant
//   cloud.api.set('GET /api/v1/version', (req, res, body) => { ... });   // API routes of a test
//   cloud.requests                                 // [{method, path, query, form, headers, raw}]
//   cloud.script('POST /api/v1/import/qvpkg', { status: 500 })  // the next answer of that route
//                                                  // ({status, json}, {hang: true} or {garbage: true})
//   cloud.idToken = 'unknown-key'                  // how the next ID tokens are made (below)
//   await cloud.rotateKeys()                       // a new signing key, published in place of the old
//
// ID tokens are signed (RS256) with the key the sign-in server publishes at
// `{issuer}/protocol/openid-connect/certs`; `idToken` makes them otherwise: 'unknown-key' (signed
// with a key it never publishes), 'none' (alg "none", no signature), 'tampered' (a genuine token
// whose claims were changed to another e-mail afterwards), 'hs256' (an HMAC made with the published
// key's modulus as the secret).
//
// The online service's sharing and summary endpoints answer as the service does (`cloud.service`
// holds what it stored): the version probe, the package import, share level and share link of a
// meeting, the meeting with its summaries, the summary push and the desktop summary request; and
// the collaboration of a shared meeting (comments, bookmarks, clips, action items, questions).
// `readZip(bytes)` unpacks an uploaded package and `multipartFile(request)` takes its file part.
//
// The opener stand-in (`openerEnv`) puts an `xdg-open` first on PATH that records each address in
// a file and, with follow set, behaves as a browser: it loads the address and follows its redirect
// to the program's loopback callback.

import { createHash, createHmac, randomBytes, randomUUID } from 'node:crypto';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { SignJWT, exportJWK, generateKeyPair } from 'jose';
import { setOnline, startApp, tempFolder, waitUntil } from './harness.mjs';

const REALM = '/realms/tovrinax';
const PROTOCOL = `${REALM}/protocol/openid-connect`;
const CLIENT_ID = 'tovrinax-desktop';

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

/** The entries of a ZIP archive, read from its central directory: {name: Buffer}. */
export function readZip(bytes) {
  let end = bytes.length - 22;
  while (end >= 0 && bytes.readUInt32LE(end) !== 0x06054b50) end -= 1;
  if (end < 0) throw new Error('no end of central directory');
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = {};
  for (let i = 0; i < count; i += 1) {
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const skip = nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const local = bytes.readUInt32LE(at + 42);
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const data = bytes.subarray(start, start + size);
    entries[name] = method === 8 ? inflateRawSync(data) : data;
    at += 46 + skip;
  }
  return entries;
}

/** The one file part of a multipart upload: {boundary, disposition, contentType, bytes, trailer}. */
export function multipartFile(request) {
  const boundary = /boundary=(.+)$/.exec(request.headers['content-type'] ?? '')?.[1];
  const raw = request.raw;
  const headEnd = raw.indexOf('\r\n\r\n');
  const head = raw.subarray(0, headEnd).toString('latin1').split('\r\n');
  const closing = Buffer.from(`\r\n--${boundary}--\r\n`);
  return {
    boundary,
    first: head[0],
    disposition: head[1],
    contentType: head[2],
    bytes: raw.subarray(headEnd + 4, raw.length - closing.length),
    trailer: raw.subarray(raw.length - closing.length).equals(closing),
  };
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

async function signingKey(kid) {
  const { privateKey, publicKey } = await generateKeyPair('RS256', { extractable: true });
  return { kid, privateKey, jwk: { ...(await exportJWK(publicKey)), kid, alg: 'RS256', use: 'sig' } };
}

export async function startCloudStandIn(t, options = {}) {
  let published = await signingKey('stand-in-1');
  const stranger = await signingKey('stranger');
  const codes = new Map();
  const cloud = {
    email: options.email ?? 'ana@example.com',
    /** Answer the next refresh with 400 invalid_grant. */
    refuseRefresh: false,
    /** Redirect from the authorization endpoint with error=access_denied instead of a code. */
    denyAuthorization: false,
    /** Every request: {method, path, query, form}. */
    requests: [],
    /** API routes below the API base: "METHOD /api/v1/..." -> (req, res, body) => void. */
    api: new Map(),
    /** Scripted next answers by "METHOD path": arrays of {status, json} | {hang} | {garbage}. */
    scripted: new Map(),
    /** What the online service holds: meetings by server id. */
    service: { meetings: new Map(), nextId: 1, shareLevels: true },
    refreshTokens: new Set(),
    /** Every token the stand-in handed out, to look for in the program's files. */
    issued: [],
    /** How ID tokens are made: 'signed', 'unknown-key', 'none', 'tampered' or 'hs256'. */
    idToken: 'signed',
  };
  cloud.rotateKeys = async () => {
    published = await signingKey(`stand-in-${randomBytes(4).toString('hex')}`);
  };
  const makeIdToken = async (claims) => {
    const sign = (signer) =>
      new SignJWT(claims).setProtectedHeader({ alg: 'RS256', kid: signer.kid }).setIssuer(cloud.issuer)
        .setAudience(CLIENT_ID).setIssuedAt().setExpirationTime('5m').sign(signer.privateKey);
    const [header, payload, signature] = (await sign(published)).split('.');
    const body = JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'));
    switch (cloud.idToken) {
      case 'unknown-key':
        return sign(stranger);
      case 'none':
        return `${base64url(JSON.stringify({ alg: 'none', typ: 'JWT' }))}.${payload}.`;
      case 'tampered':
        return `${header}.${base64url(JSON.stringify({ ...body, email: 'attacker@evil.test' }))}.${signature}`;
      case 'hs256': {
        const head = base64url(JSON.stringify({ alg: 'HS256', kid: published.kid }));
        const mac = createHmac('sha256', Buffer.from(published.jwk.n, 'base64url')).update(`${head}.${payload}`).digest();
        return `${head}.${payload}.${base64url(mac)}`;
      }
      default:
        return `${header}.${payload}.${signature}`;
    }
  };
  const mint = (prefix) => {
    const value = `${prefix}-${randomBytes(18).toString('hex')}`;
    cloud.issued.push(value);
    return value;
  };

  const tokensFor = async (nonce) => {
    const refresh = mint('refresh');
    cloud.refreshTokens.add(refresh);
    const answer = { access_token: mint('access'), token_type: 'Bearer', expires_in: 300, refresh_token: refresh };
    if (nonce !== undefined) {
      answer.id_token = await makeIdToken({ nonce, email: cloud.email, azp: CLIENT_ID });
      cloud.issued.push(answer.id_token);
    }
    return answer;
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, cloud.origin);
    const raw = await readBody(req);
    const body = raw.toString('utf8');
    const form = Object.fromEntries(new URLSearchParams(body));
    cloud.requests.push({
      method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), form, headers: req.headers, raw, body,
    });
    const key = `${req.method} ${url.pathname}`;
    const next = cloud.scripted.get(key)?.shift();
    if (next?.hang) return; // never answered: the program's time limit ends the request
    if (next?.garbage) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end('{"not json');
    }
    if (next) return sendJson(res, next.status, next.json ?? {});

    if (req.method === 'GET' && url.pathname === `${PROTOCOL}/auth`) {
      const q = url.searchParams;
      const redirect = q.get('redirect_uri') ?? '';
      const fine =
        q.get('client_id') === CLIENT_ID && q.get('response_type') === 'code' && q.get('scope') === 'openid' &&
        q.get('code_challenge_method') === 'S256' && /^http:\/\/127\.0\.0\.1:\d+\/callback$/.test(redirect);
      if (!fine) return sendJson(res, 400, { error: 'invalid_request' });
      const back = new URL(redirect);
      back.searchParams.set('state', q.get('state'));
      back.searchParams.set('iss', cloud.issuer);
      if (cloud.denyAuthorization) {
        back.searchParams.set('error', 'access_denied');
      } else {
        const code = mint('code');
        codes.set(code, { challenge: q.get('code_challenge'), redirect, nonce: q.get('nonce') });
        back.searchParams.set('code', code);
      }
      res.writeHead(302, { location: back.toString() });
      return res.end();
    }
    if (req.method === 'POST' && url.pathname === `${PROTOCOL}/token`) {
      if (form.client_id !== CLIENT_ID) return sendJson(res, 401, { error: 'invalid_client' });
      if (form.grant_type === 'authorization_code') {
        const grant = codes.get(form.code);
        codes.delete(form.code);
        const verified =
          grant && grant.redirect === form.redirect_uri &&
          base64url(createHash('sha256').update(form.code_verifier ?? '').digest()) === grant.challenge;
        if (!verified) return sendJson(res, 400, { error: 'invalid_grant' });
        return sendJson(res, 200, await tokensFor(grant.nonce));
      }
      if (form.grant_type === 'refresh_token') {
        if (cloud.refuseRefresh || !cloud.refreshTokens.has(form.refresh_token))
          return sendJson(res, 400, { error: 'invalid_grant', error_description: 'Token is not active' });
        cloud.refreshTokens.delete(form.refresh_token);
        return sendJson(res, 200, await tokensFor(undefined));
      }
      return sendJson(res, 400, { error: 'unsupported_grant_type' });
    }
    if (req.method === 'GET' && url.pathname === `${PROTOCOL}/certs`) return sendJson(res, 200, { keys: [published.jwk] });
    if (req.method === 'POST' && url.pathname === `${PROTOCOL}/logout`) {
      cloud.refreshTokens.delete(form.refresh_token);
      res.writeHead(204);
      return res.end();
    }
    const route = cloud.api.get(key);
    if (route) return route(req, res, body);
    if (url.pathname.startsWith('/api/')) return serveApi(cloud, req, res, url, body);
    sendJson(res, 404, { error: 'not_found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  cloud.origin = `http://127.0.0.1:${server.address().port}`;
  cloud.issuer = `${cloud.origin}${REALM}`;
  cloud.apiBase = cloud.origin;
  cloud.env = { TOVRINAX_CLOUD_ISSUER: cloud.issuer, TOVRINAX_CLOUD_API: cloud.apiBase };
  cloud.script = (route, ...answers) => cloud.scripted.set(route, [...(cloud.scripted.get(route) ?? []), ...answers]);
  /** Requests to the online service's API (everything below /api/). */
  cloud.apiRequests = (route) =>
    cloud.requests.filter((r) => r.path.startsWith('/api/') && (!route || `${r.method} ${r.path}` === route));
  /** Requests to one endpoint of the sign-in server ("auth", "token", "certs", "logout"). */
  cloud.requestsTo = (name) => cloud.requests.filter((r) => r.path === `${PROTOCOL}/${name}`);
  return cloud;
}

const bearer = (req) => /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];

/** The online service as the program sees it; an unknown token answers 401. */
function serveApi(cloud, req, res, url, body) {
  const { service } = cloud;
  if (req.method === 'GET' && url.pathname === '/api/v1/version')
    return sendJson(res, 200, { version: 'stand-in', features: { share_levels: service.shareLevels } });
  if (!cloud.issued.includes(bearer(req))) return sendJson(res, 401, { detail: 'not signed in' });
  if (req.method === 'POST' && url.pathname === '/api/v1/import/qvpkg') {
    const id = `srv-${service.nextId++}`;
    service.meetings.set(id, { level: 2, people: [], link: null, summaries: [] });
    return sendJson(res, 200, { meetings: [id] });
  }
  if (req.method === 'POST' && url.pathname === '/api/v1/desktop/summarize')
    return sendJson(res, 200, { summary: 'A summary of the stand-in.' });
  if (serveCollaboration(cloud, req, res, url, body)) return;
  const match = /^\/api\/v1\/meetings\/([A-Za-z0-9_-]+)(\/share-level|\/share-link|\/summary)?$/.exec(url.pathname);
  const meeting = match && service.meetings.get(match[1]);
  if (!meeting) return sendJson(res, 404, { detail: { code: 'not_found' } });
  const view = () => ({ level: meeting.level, can_manage: true, people: meeting.people, new_link: meeting.link });
  const sent = body ? JSON.parse(body) : {};
  switch (`${req.method} ${match[2] ?? ''}`) {
    case 'GET /share-level':
      return sendJson(res, 200, view());
    case 'PUT /share-level':
      meeting.level = sent.level;
      for (const email of sent.add_emails ?? []) meeting.people.push({ kind: 'invited', email, invitation_id: randomUUID() });
      meeting.people = meeting.people.filter((p) => !(sent.remove_invitation_ids ?? []).includes(p.invitation_id));
      if (sent.new_link) meeting.link = { url: `https://share.example/${match[1]}`, expires_at: null };
      return sendJson(res, 200, view());
    case 'GET /share-link':
      return sendJson(res, 200, { link: meeting.link, reason: meeting.link ? null : 'none' });
    case 'GET ':
      return sendJson(res, 200, { id: match[1], summaries: meeting.summaries });
    case 'PUT /summary': {
      const stored = { id: `sum-${meeting.summaries.length + 1}`, content: sent.content, template: null, created_at: new Date().toISOString() };
      meeting.summaries.push(stored);
      return sendJson(res, 200, { id: stored.id });
    }
    default:
      return sendJson(res, 404, { detail: { code: 'not_found' } });
  }
}

const refuse = (res, status, code) => sendJson(res, status, { detail: { code } });

/**
 * The collaboration of a shared meeting as the service keeps it (`cloud.service.collab`): comments
 * with replies and mentions, bookmarks, clips (made at once, ready), action items and questions.
 * The signed-in user is the member "u-ana"; the members who can be mentioned are
 * `cloud.service.members`. Answers true when the route is one of these.
 */
function serveCollaboration(cloud, req, res, url, body) {
  const { service } = cloud;
  service.collab ??= { comments: [], bookmarks: [], clips: [], actionItems: [], next: 1 };
  service.members ??= [
    { id: 'u-ana', name: 'Ana', email: cloud.email },
    { id: 'u-ann', name: 'Ann', email: 'ann@example.com' },
  ];
  const store = service.collab;
  const sent = body ? JSON.parse(body) : {};
  const id = (prefix) => `${prefix}-${store.next++}`;
  const author = { id: 'u-ana', name: 'Ana' };
  const lists = { comments: 'comments', bookmarks: 'bookmarks', clips: 'clips', 'action-items': 'actionItems' };

  const onMeeting = /^\/api\/v1\/meetings\/([A-Za-z0-9_-]+)\/(comments|mentionable|bookmarks|clips|action-items)(\/from-summary)?$/.exec(url.pathname);
  if (onMeeting) {
    const [, meetingId, what, fromSummary] = onMeeting;
    if (!service.meetings.has(meetingId)) return refuse(res, 404, 'not_found'), true;
    if (what === 'mentionable' && req.method === 'GET') return sendJson(res, 200, service.members), true;
    const list = store[lists[what]];
    if (!list) return false;
    const mine = list.filter((item) => item.meeting_id === meetingId);
    if (req.method === 'GET' && !fromSummary) return sendJson(res, 200, mine), true;
    if (req.method !== 'POST') return false;
    if (fromSummary) {
      list.push({ id: id('a'), meeting_id: meetingId, text: 'From the summary', status: 'open', assignee_user_id: null, due_date: null });
      return sendJson(res, 200, { added: 1 }), true;
    }
    let item;
    if (what === 'comments') {
      if (typeof sent.body !== 'string' || !sent.body.trim()) return refuse(res, 422, 'bad_body'), true;
      item = { id: id('c'), meeting_id: meetingId, body: sent.body, start_ms: sent.parent_id ? null : sent.start_ms ?? null, parent_id: sent.parent_id ?? null, mentions: sent.mentions ?? [], resolved: false, author };
    } else if (what === 'bookmarks') {
      item = { id: id('b'), meeting_id: meetingId, start_ms: sent.start_ms, kind: sent.kind, label: sent.label, is_private: !!sent.is_private, is_mine: true };
    } else if (what === 'clips') {
      const length = sent.end_ms - sent.start_ms;
      if (!(length >= 1000 && length <= 600_000)) return refuse(res, 422, 'bad_clip_length'), true;
      item = { id: id('k'), meeting_id: meetingId, start_ms: sent.start_ms, end_ms: sent.end_ms, title: sent.title, status: 'ready' };
    } else {
      if (sent.assignee_user_id && !service.members.some((m) => m.id === sent.assignee_user_id)) return refuse(res, 422, 'bad_assignee'), true;
      item = { id: id('a'), meeting_id: meetingId, text: sent.text, status: 'open', assignee_user_id: sent.assignee_user_id ?? null, due_date: sent.due_date ?? null };
    }
    list.push(item);
    return sendJson(res, 201, item), true;
  }

  const onItem = /^\/api\/v1\/(comments|bookmarks|clips|action-items)\/([A-Za-z0-9_-]+)(\/shares)?$/.exec(url.pathname);
  if (onItem) {
    const [, what, itemId, shares] = onItem;
    const list = store[lists[what]];
    const item = list.find((entry) => entry.id === itemId);
    if (!item) return refuse(res, 404, 'not_found'), true;
    if (shares && req.method === 'POST') return sendJson(res, 200, { url: `https://share.example/c/${itemId}` }), true;
    if (req.method === 'DELETE') {
      list.splice(list.indexOf(item), 1);
      res.writeHead(204);
      return res.end(), true;
    }
    if (req.method === 'PATCH') {
      if (sent.clear_assignee) sent.assignee_user_id = null;
      delete sent.clear_assignee;
      Object.assign(item, sent);
      return sendJson(res, 200, item), true;
    }
    return false;
  }
  if (req.method === 'GET' && url.pathname === '/api/v1/me/action-items') {
    const status = url.searchParams.get('status') ?? 'open';
    return sendJson(res, 200, store.actionItems.filter((item) => status === 'all' || item.status === status)), true;
  }
  const ask = /^\/api\/v1\/ask(?:\/meetings\/([A-Za-z0-9_-]+))?$/.exec(url.pathname);
  if (ask && req.method === 'POST') {
    const cited = ask[1] ?? [...service.meetings.keys()][0];
    return sendJson(res, 200, { thread_id: sent.thread_id ?? id('t'), content: `About “${sent.question}” [M1]`, citations: cited ? [{ meeting_id: cited, title: 'Cited' }] : [] }), true;
  }
  return false;
}

/**
 * The release-candidate program pointed at a fresh stand-in, with an empty meeting library and the
 * network switch online, before any sign-in. `signIn()` then signs in through the opener stand-in
 * as a browser would.
 */
export async function startSignedOut(t, { follow = true, freshLibrary = false } = {}) {
  const cloud = await startCloudStandIn(t);
  const opener = openerStandIn(t, { follow });
  const app = await startApp(t, { releaseCandidate: true, env: { ...cloud.env, ...opener.env } });
  if (freshLibrary) {
    await app.call('check_first_launch');
    await app.call('initialize_fresh_database');
  }
  const signIn = async () => {
    await setOnline(app);
    return app.call('cloud_login');
  };
  return { cloud, opener, app, signIn };
}

/**
 * An `xdg-open` of the test's own, first on PATH: `env` goes into the program's environment,
 * `opened()` lists the addresses it was asked to open. With `follow` it loads each address and
 * follows one redirect, as a browser would, and writes the callback page's status to a file.
 */
export function openerStandIn(t, { follow = false } = {}) {
  const folder = tempFolder('opener');
  const log = path.join(folder, 'opened.txt');
  const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
  // A follower runs on after the program's answer that it made possible (a refused sign-in ends
  // before its callback page is fully read), so its last line may come after the test: the folder
  // goes once every address opened has its line, as a folder removed under a writer is refused,
  // and a refused removal would leave the test's other clean-ups (the program's end) undone.
  t.after(async () => {
    if (follow) {
      await waitUntil(() => lines(`${log}.status`).length >= lines(log).length, 20_000, 'a follower never ended', { logs: false })
        .catch(() => {});
    }
    rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
  });
  const script = path.join(folder, 'xdg-open');
  const follower = path.join(folder, 'follow.mjs');
  writeFileSync(
    follower,
    `import { appendFileSync } from 'node:fs';
let status = 'unreachable';
try {
  const first = await fetch(process.argv[2], { redirect: 'manual' });
  const next = first.headers.get('location');
  status = (next ? await fetch(next, { redirect: 'manual' }) : first).status;
} finally {
  appendFileSync(${JSON.stringify(log + '.status')}, status + '\\n');
}
`,
  );
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >> ${JSON.stringify(log)}
${follow ? `exec ${JSON.stringify(process.execPath)} ${JSON.stringify(follower)} "$1" >/dev/null 2>&1 &` : ''}
exit 0
`,
  );
  chmodSync(script, 0o755);
  return {
    folder,
    env: { PATH: `${folder}:${process.env.PATH}` },
    opened: () => lines(log),
    callbackStatuses: () => lines(`${log}.status`),
  };
}
