// The stand-in for the makers' online service: its OpenID Connect sign-in server (authorization,
// token and sign-out endpoints below the issuer, the public client "tovrinax-desktop" with PKCE
// S256 and a loopback redirect) and its API, on one loopback port of the test process.
//
//   const cloud = await startCloudStandIn(t);
//   const app = await startApp(t, { releaseCandidate: true, env: cloud.env });  // both addresses
//   cloud.refuseRefresh = true;                    // the next refresh answers invalid_grant
//   cloud.api.set('GET /api/v1/version', (req, res, body) => { ... });   // API routes of a test
//   cloud.requests                                 // [{method, path, form}] in arrival order
//
// The opener stand-in (`openerEnv`) puts an `xdg-open` first on PATH that records each address in
// a file and, with follow set, behaves as a browser: it loads the address and follows its redirect
// to the program's loopback callback.

import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { SignJWT, generateKeyPair } from 'jose';
import { tempFolder } from './harness.mjs';

const REALM = '/realms/tovrinax';
const PROTOCOL = `${REALM}/protocol/openid-connect`;
const CLIENT_ID = 'tovrinax-desktop';

function readBody(req) {
  return new Promise((resolve) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => resolve(body));
  });
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

export async function startCloudStandIn(t, options = {}) {
  const { privateKey } = await generateKeyPair('RS256');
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
    refreshTokens: new Set(),
    /** Every token the stand-in handed out, to look for in the program's files. */
    issued: [],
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
      answer.id_token = await new SignJWT({ nonce, email: cloud.email, azp: CLIENT_ID })
        .setProtectedHeader({ alg: 'RS256', kid: 'stand-in' })
        .setIssuer(cloud.issuer)
        .setAudience(CLIENT_ID)
        .setIssuedAt()
        .setExpirationTime('5m')
        .sign(privateKey);
      cloud.issued.push(answer.id_token);
    }
    return answer;
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, cloud.origin);
    const body = await readBody(req);
    const form = Object.fromEntries(new URLSearchParams(body));
    cloud.requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), form });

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
    if (req.method === 'POST' && url.pathname === `${PROTOCOL}/logout`) {
      cloud.refreshTokens.delete(form.refresh_token);
      res.writeHead(204);
      return res.end();
    }
    const route = cloud.api.get(`${req.method} ${url.pathname}`);
    if (route) return route(req, res, body);
    sendJson(res, 404, { error: 'not_found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  cloud.origin = `http://127.0.0.1:${server.address().port}`;
  cloud.issuer = `${cloud.origin}${REALM}`;
  cloud.apiBase = cloud.origin;
  cloud.env = { TOVRINAX_CLOUD_ISSUER: cloud.issuer, TOVRINAX_CLOUD_API: cloud.apiBase };
  /** Requests to one endpoint of the sign-in server ("auth", "token", "logout"). */
  cloud.requestsTo = (name) => cloud.requests.filter((r) => r.path === `${PROTOCOL}/${name}`);
  return cloud;
}

/**
 * An `xdg-open` of the test's own, first on PATH: `env` goes into the program's environment,
 * `opened()` lists the addresses it was asked to open. With `follow` it loads each address and
 * follows one redirect, as a browser would, and writes the callback page's status to a file.
 */
export function openerStandIn(t, { follow = false } = {}) {
  const folder = tempFolder('opener');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const log = path.join(folder, 'opened.txt');
  const script = path.join(folder, 'xdg-open');
  const follower = path.join(folder, 'follow.mjs');
  writeFileSync(
    follower,
    `import { appendFileSync } from 'node:fs';
const first = await fetch(process.argv[2], { redirect: 'manual' });
const next = first.headers.get('location');
const last = next ? await fetch(next, { redirect: 'manual' }) : first;
appendFileSync(${JSON.stringify(log + '.status')}, last.status + '\\n');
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
  const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
  return {
    folder,
    env: { PATH: `${folder}:${process.env.PATH}` },
    opened: () => lines(log),
    callbackStatuses: () => lines(`${log}.status`),
  };
}
