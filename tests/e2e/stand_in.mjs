// The stand-in for model servers and online providers (tests/stand_in, built as
// provider-stand-in beside the program): started per test, stopped when it ends.
//
//   const standIn = await startStandIn(t);
//   const app = await startApp(t, { env: standIn.env });   // outside names now reach the stand-in
//   await standIn.answer({ method: 'GET', path: '/v1/models', host: 'api.openai.com', body: '{"data":[]}' });
//   (await standIn.requests()).length
//
// `env` sends the provider host names (api.openai.com, api.anthropic.com, api.groq.com,
// openrouter.ai, outside.example, huggingface.co) to the stand-in and makes the program trust its
// certificate, through the program's own connect-to and CA settings.

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { programPath } from './harness.mjs';

export function standInPath() {
  const bin = path.resolve(path.dirname(programPath()), '..', 'tests', 'stand_in', 'provider-stand-in');
  if (!existsSync(bin)) throw new Error(`${bin} does not exist: build the project first`);
  return bin;
}

/**
 * Starts a stand-in program for the test `t` (stopped with SIGTERM when the test ends) and answers
 * what `ready` makes of the first line it prints.
 */
export async function startHelperProgram(t, bin, args, ready) {
  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(
    () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.on('exit', resolve);
        child.kill('SIGTERM');
      }),
  );
  return new Promise((resolve, reject) => {
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      const newline = pending.indexOf('\n');
      if (newline !== -1) resolve(ready(pending.slice(0, newline)));
    });
    child.on('exit', (code) => reject(new Error(`${path.basename(bin)} ended early (code ${code})`)));
  });
}

export async function startStandIn(t) {
  const info = await startHelperProgram(t, standInPath(), [], (line) => JSON.parse(line));
  const control = (method, name, body) =>
    new Promise((resolve, reject) => {
      const payload = body === undefined ? undefined : JSON.stringify(body);
      const req = http.request(
        { host: '127.0.0.1', port: info.port, method, path: `/_stand_in/${name}`, agent: false,
          headers: payload ? { 'content-type': 'application/json', 'content-length': Buffer.byteLength(payload) } : {} },
        (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => (text += chunk));
          res.on('end', () => resolve(JSON.parse(text)));
        },
      );
      req.on('error', reject);
      req.end(payload);
    });
  return {
    info,
    /** "http://127.0.0.1:<port><path>": the plain loopback side (Ollama, LM Studio, local servers). */
    url: (urlPath = '') => `http://127.0.0.1:${info.port}${urlPath}`,
    env: { TOVRINAX_HTTP_CONNECT_TO: info.connectTo, TOVRINAX_HTTP_CA_FILE: info.caFile },
    /**
     * Replaces the answer to one method and path: { method, path, host?, status?, body?, contentType?, floodBytes?, gzip? };
     * the path "*" answers every path of the method that no other answer or served file names.
     */
    answer: (spec) => control('POST', 'answer', spec),
    /** Every request so far: { method, host, path, query, headers, body, tls }. */
    requests: () => control('GET', 'requests'),
    clear: () => control('POST', 'clear', {}),
    /** Adds a chat rule (see tests/stand_in/provider_stand_in.hpp): { systemContains?, reply?, chunks?, ... }. */
    chatRule: (rule) => control('POST', 'chat', rule),
    clearChatRules: () => control('POST', 'chat/clear', {}),
    /** How many event streams their client left before the end. */
    streamCloses: async () => (await control('GET', 'closes')).count,
    /**
     * Serves a file of `size` bytes starting with `prefix` (default "GGUF") at `path`, on every host,
     * or the file the test wrote at `source`: { path, size | source, prefix?, dropAt?, stallAt?,
     * stallMs?, ignoreRange?, hub? }; the faults hit the first request only. At a hub address a HEAD
     * answers as the model hub does, which `hub` changes: { largeFile?: false (a plain file without
     * published digest), commit?, sha256?, size? (what is published) }. Answers { sha256, size,
     * commit? } of the file, the commit where it is served at a hub address.
     */
    serveFile: (file) => control('POST', 'file', file),
  };
}
