// The stand-in for the product's release server: an HTTPS server on a loopback port with a
// certificate of a test CA made here (openssl), serving the release manifest and the release
// archive, signed with a minisign key made here. The program reaches it under the release host's
// own name (curl's connect-to entries send the name to the loopback port), so that its requests
// are bound by the network switch as those to the real server are; a loopback address is not.
//
//   const releases = await startReleaseStandIn(t);
//   const app = await startApp(t, { releaseCandidate: true, env: releases.env });  // CA and address
//   await app.call('update_config_set', { config: { pubkey: releases.pubkey, checkOnStartup: true } });
//   releases.publish({ version: '99.0.0', changelog: {...}, badSignature: true });
//   releases.publish({ version: '99.0.0', plainHttp: true });  // the archive's address is http://
//   releases.publish({ version: '99.0.0', hugeArchive: 512 << 20 });  // an archive of 512 MiB that its signature does not sign
//   releases.hugeArchiveSent                          // how much of it the connection took
//   releases.stall('manifest');                       // a server that no longer answers
//   releases.requests                                 // paths in arrival order ("http /…" without TLS)

import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { tempFolder } from './harness.mjs';

const MANIFEST_PATH = '/releases/desktop/latest.json';
const ARCHIVE_PATH = '/releases/desktop/tovrinax-linux-x86_64.tar.gz';
const HOST = 'download.tovrinax.com';

function run(program, args, cwd) {
  execFileSync(program, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A CA and a server certificate for the release host signed by it.
function makeCertificates(folder) {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=Release stand-in test CA'], folder);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], folder);
  writeFileSync(path.join(folder, 'server.ext'), `subjectAltName=DNS:${HOST}\n`);
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
    '-days', '2', '-extfile', 'server.ext'], folder);
}

/** The release package of the files in `folder`: a gzip-compressed tar of them, as the release build makes it. */
export function releaseArchive(folder) {
  return execFileSync('tar', ['-czf', '-', '-C', folder, '.'], { stdio: ['ignore', 'pipe', 'pipe'] });
}

export async function startReleaseStandIn(t) {
  const folder = tempFolder('releases');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  makeCertificates(folder);
  run('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key'], folder);
  run('minisign', ['-G', '-W', '-p', 'other.pub', '-s', 'other.key'], folder);

  let manifest = null;
  let archive = Buffer.alloc(0);
  let huge = 0;
  let sent = 0;
  let stall = null;
  const requests = [];
  // Requests are noted by their path; those that came without TLS as "http " and the path.
  const answer = (plainHttp) => (req, res) => {
    requests.push(plainHttp ? `http ${req.url}` : req.url);
    if (stall === 'manifest' && req.url === MANIFEST_PATH) return; // the connection stays open, unanswered
    if (stall === 'archive' && req.url === ARCHIVE_PATH) {
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': archive.length });
      res.write(archive.subarray(0, archive.length >> 1)); // half of it, and then nothing more
      return;
    }
    if (req.url === MANIFEST_PATH && manifest) {
      const text = JSON.stringify(manifest);
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    } else if (req.url === ARCHIVE_PATH && huge > 0) {
      // Sent a mebibyte at a time as the connection takes it, never held whole here.
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': huge });
      const block = Buffer.alloc(1 << 20);
      let left = huge;
      const more = () => {
        while (left > 0 && !res.destroyed) {
          const chunk = block.subarray(0, Math.min(left, block.length));
          left -= chunk.length;
          const flowing = res.write(chunk, (error) => { if (!error) sent += chunk.length; });
          if (!flowing) return res.once('drain', more);
        }
        res.end();
      };
      more();
    } else if (req.url === ARCHIVE_PATH) {
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': archive.length });
      res.end(archive);
    } else {
      res.writeHead(404).end();
    }
  };
  const server = https.createServer(
    { key: readFileSync(path.join(folder, 'server.key')), cert: readFileSync(path.join(folder, 'server.pem')) }, answer(false));
  // The same files without TLS, where anyone on the way could answer instead.
  const plain = http.createServer(answer(true));
  for (const listening of [server, plain]) {
    await new Promise((resolve) => listening.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => {
      listening.close(resolve);
      listening.closeAllConnections();
    }));
  }
  const base = `https://${HOST}`;
  const plainBase = `http://${HOST}`;
  const connectTo = `${HOST}:443:127.0.0.1:${server.address().port},${HOST}:80:127.0.0.1:${plain.address().port}`;

  /** A signature (base64 of the .minisig file) of `bytes` by the release key, or by another key. */
  const sign = (bytes, key) => {
    const file = path.join(folder, 'archive.bin');
    writeFileSync(file, bytes);
    run('minisign', ['-S', '-s', `${key}.key`, '-m', file, '-t', 'test release'], folder);
    return readFileSync(`${file}.minisig`).toString('base64');
  };

  return {
    env: { TOVRINAX_HTTP_CA_FILE: path.join(folder, 'ca.pem'), TOVRINAX_HTTP_CONNECT_TO: connectTo, TOVRINAX_UPDATE_ENDPOINT: `${base}${MANIFEST_PATH}` },
    pubkey: readFileSync(path.join(folder, 'release.pub')).toString('base64'),
    requests,
    /**
     * Offers a release; `archive` is its package (bytes; by default a text that is no archive),
     * `badSignature` signs it with a key the program does not know, `plainHttp` gives its address
     * as http:// (a server without TLS that serves the same files); `hugeArchive` serves that
     * many zero bytes in place of the archive its signature signs.
     */
    publish({ version, notes = null, pubDate = null, changelog, badSignature = false, plainHttp = false, archive: bytes, hugeArchive = 0 }) {
      archive = bytes ?? Buffer.from(`release ${version}`);
      huge = hugeArchive;
      manifest = {
        version,
        ...(notes === null ? {} : { notes }),
        ...(pubDate === null ? {} : { pub_date: pubDate }),
        platforms: { 'linux-x86_64': { url: `${plainHttp ? plainBase : base}${ARCHIVE_PATH}`, signature: sign(archive, badSignature ? 'other' : 'release') } },
        ...(changelog === undefined ? {} : { changelog }),
      };
    },
    /**
     * A server that stops answering: for 'manifest' it takes the request for the manifest and
     * never answers; for 'archive' it sends half of the archive and then nothing more; null
     * answers again.
     */
    stall(what) {
      stall = what;
    },
    /** The bytes of a `hugeArchive` the connection has taken so far. */
    get hugeArchiveSent() {
      return sent;
    },
    /** No manifest at all: the server answers 404. */
    withdraw() {
      manifest = null;
    },
  };
}
