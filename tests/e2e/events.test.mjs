// Events from the back end to the windows' streams.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp } from './harness.mjs';

test('an event emitted from the main window reaches the main window stream', async (t) => {
  const app = await startApp(t);
  const stream = await app.events({ window: 'main' });

  await app.call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } });

  const { event, payload } = await stream.next('e2e-ping');
  assert.equal(event, 'e2e-ping');
  assert.deepEqual(payload, { n: 1 });
});

test('emit reaches every window, emit_to only its target', async (t) => {
  const app = await startApp(t);
  const main = await app.events({ window: 'main' });
  const recbar = await app.events({ window: 'recbar' });
  const second = await app.events({ window: 'main' });

  await app.call('plugin:event|emit', { event: 'to-all', payload: 'x' }, { window: 'recbar' });
  await app.call('plugin:event|emit_to', { target: 'recbar', event: 'to-recbar', payload: [1, 2] });
  await app.call('plugin:event|emit_to', { target: 'main', event: 'to-main', payload: null });

  for (const stream of [main, recbar, second]) assert.equal((await stream.next('to-all')).payload, 'x');
  assert.deepEqual((await recbar.next('to-recbar')).payload, [1, 2]);
  // Events arrive in order, so "to-recbar" would have come before "to-main" on the main streams.
  for (const stream of [main, second]) {
    const { skipped, payload } = await stream.next('to-main');
    assert.equal(payload, null);
    assert.deepEqual(skipped.filter((m) => m.event === 'to-recbar'), []);
  }
});

test('events keep their order and their payloads', async (t) => {
  const app = await startApp(t);
  const stream = await app.events({ window: 'main' });
  const payloads = [0, 'text with\nnewline\n\nand blank line', { deep: { list: [null, true] } }, '澄岫', 'data: fake'];

  for (const payload of payloads) await app.call('plugin:event|emit', { event: 'seq', payload });

  for (const payload of payloads) assert.deepEqual((await stream.next('seq')).payload, payload);
});

test('ten open streams, one of them closed, leave the bridge serving commands and events', async (t) => {
  const app = await startApp(t);
  // More streams than the server has threads by default, all of them left open but one.
  const streams = [];
  for (let i = 0; i < 10; i++) streams.push(await app.events({ window: 'main' }));
  streams.shift().close();

  await app.call('plugin:event|emit', { event: 'many', payload: 1 });

  for (const stream of streams) assert.equal((await stream.next('many')).payload, 1);
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
});
