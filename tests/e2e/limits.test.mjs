// Every limit a program-level test hands to Playwright, node:test or a child process is stretched
// by the run's slowdown (harness.mjs `scaled`), so that a busy machine waits longer instead of
// failing; a `timeout` written as a bare number would not be. The harness's own waits (`waitUntil`,
// `next`, `timeoutMs` of a call) take idle-machine numbers and stretch them themselves.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

test('no program-level test gives a timeout as a bare number', () => {
  const folder = import.meta.dirname;
  const bare = [];
  for (const file of readdirSync(folder).filter((name) => name.endsWith('.mjs')).sort()) {
    readFileSync(path.join(folder, file), 'utf8').split('\n').forEach((line, index) => {
      if (/\btimeout\s*[:=]\s*\d/.test(line)) bare.push(`${file}:${index + 1}: ${line.trim()}`);
    });
  }
  assert.deepEqual(bare, [], 'write these limits as scaled(ms)');
});
