// The user's own OpenAI-compatible server (llama.cpp's llama-server, here the stand-in speaking as
// it does) started with a short context: it refuses a longer prompt with its own count of the
// prompt's tokens and of its context, by which a question is asked again with fewer excerpts and
// a summary that never fits names the server's limit, not the one the program planned for.
// A model server on this computer that is not running (nothing listens at its port) is named, with
// the next step to start it or choose another model, not an internet connection or a firewall.

import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { saveMeeting, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { startStandIn } from './stand_in.mjs';

/** The tokens the stand-in counts for a chat body, as it counts them against its context. */
const countedTokens = (body) =>
  JSON.parse(body).messages.reduce((sum, message) => sum + 8 + Math.ceil(Buffer.byteLength(message.content) / 4), 0);

async function ownServer(t) {
  const standIn = await startStandIn(t);
  const app = await startWithFreshLibrary(t, standIn.env);
  await app.call('api_save_custom_openai_config', { endpoint: standIn.url('/v1'), apiKey: null, model: 'smollm2', maxTokens: null,
    temperature: null, topP: null });
  await app.call('api_save_model_config', { provider: 'custom-openai', model: 'smollm2', whisperModel: 'large-v3', apiKey: null,
    ollamaEndpoint: null });
  return { app, standIn };
}

/** The stored summary of `meetingId` once the run `run` started has ended. */
async function summaryRunEnd(app, meetingId, run) {
  let summary;
  await waitUntil(async () => {
    summary = await app.call('api_get_summary', { meetingId });
    return summary.start === run.process_id && summary.status !== 'pending';
  }, 20_000, () => `the end of the summary run; last answer ${JSON.stringify(summary)}`);
  return summary;
}

const chats = async (standIn) => (await standIn.requests()).filter((r) => r.path === '/v1/chat/completions');

test('a server with a short context: the question is asked again with fewer excerpts, a summary names its limit', async (t) => {
  const { app, standIn } = await ownServer(t);
  const filler = 'and the launch team went through the vendor contracts, the shipping dates and the budget lines one by one';
  for (const title of ['Launch review', 'Vendor call', 'Budget check'])
    await saveMeeting(app, title, Array.from({ length: 6 }, (_, i) => `Point ${i} about the launch: ${filler}.`));

  // The question as it comes with every excerpt, counted as the server counts it.
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', reply: 'Measured.', times: 1 });
  await waitUntil(async () => (await app.call('meeting_search_query', { query: 'launch' })).hits.length >= 3, 20_000,
    'the meetings in the search index');
  const whole = await app.call('meeting_search_ask', { question: 'What did the launch team go through?' });
  assert.equal(whole.error, null, JSON.stringify(whole));
  const full = countedTokens((await chats(standIn)).at(-1).body);

  // A server whose context holds nine tenths of that: refused once, then asked with fewer excerpts.
  await standIn.clear();
  const context = Math.floor(full * 0.9);
  await standIn.chatRule({ systemContains: 'meeting-notes assistant', contextTokens: context, reply: 'The vendor contracts [1].' });
  const answer = await app.call('meeting_search_ask', { question: 'What did the launch team go through?' });
  assert.deepEqual([answer.error, answer.text], [null, 'The vendor contracts [1].'], JSON.stringify(answer));
  assert.ok(answer.sources.length < whole.sources.length, `${answer.sources.length} of ${whole.sources.length} excerpts`);
  const asked = (await chats(standIn)).map((r) => countedTokens(r.body));
  assert.equal(asked.length, 2);
  assert.ok(asked[0] >= context && asked[1] < context, JSON.stringify({ asked, context }));

  // A summary that does not fit even in sections says the server's context, which the program
  // could not learn beforehand (it planned for 4096).
  await standIn.chatRule({ contextTokens: 300, reply: 'never' });
  const meetingId = await saveMeeting(app, 'Weekly sync', [`Ann: ${filler}.`, `Bo: ${filler}.`]);
  const run = await app.call('api_process_transcript', { text: `Ann: ${filler}.\nBo: ${filler}.`, model: 'custom-openai',
    modelName: 'smollm2', meetingId, templateId: 'standard_meeting' });
  const summary = await summaryRunEnd(app, meetingId, run);
  assert.equal(summary.status, 'failed', JSON.stringify(summary));
  assert.match(summary.error, /The model reads at most 300 tokens/);
  assert.doesNotMatch(summary.error, /4096|Bad Request/);
});

/** A port on this computer where nothing listens: every connection to it is refused. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('a model server on this computer that is not running: the summary and the question say to start it, in German', async (t) => {
  const port = await closedPort();
  const app = await startWithFreshLibrary(t);
  await app.call('ui_language_set', { language: 'de' });
  const line = 'Ann: the launch team went through the vendor contracts and the shipping dates.';
  const meetingId = await saveMeeting(app, 'Launch review', [line]);
  await waitUntil(async () => (await app.call('meeting_search_query', { query: 'launch' })).hits.length >= 1, 20_000,
    'the meeting in the search index');
  await app.call('api_save_custom_openai_config', { endpoint: `http://127.0.0.1:${port}/v1`, apiKey: null, model: 'smollm2',
    maxTokens: null, temperature: null, topP: null });
  const servers = [
    { provider: 'ollama', model: 'llama3:8b', ollamaEndpoint: `http://127.0.0.1:${port}`,
      says: /^Ollama auf diesem Computer antwortet nicht\. Starten Sie Ollama oder wählen Sie in den Einstellungen .* ein anderes Modell/ },
    { provider: 'custom-openai', model: 'smollm2', ollamaEndpoint: null,
      says: new RegExp(`^Der Modellserver unter http://127\\.0\\.0\\.1:${port} auf diesem Computer antwortet nicht\\. Starten Sie ihn`) },
  ];
  for (const server of servers) {
    await app.call('api_save_model_config', { provider: server.provider, model: server.model, whisperModel: 'large-v3', apiKey: null,
      ollamaEndpoint: server.ollamaEndpoint });

    const run = await app.call('api_process_transcript', { text: line, model: server.provider, modelName: server.model, meetingId,
      templateId: 'standard_meeting' });
    const summary = await summaryRunEnd(app, meetingId, run);
    assert.equal(summary.status, 'failed', JSON.stringify(summary));
    const answer = await app.call('meeting_search_ask', { question: 'What did the launch team go through?' });
    for (const [what, failure] of [['the summary', summary.error], ['the question', answer.error ?? '']]) {
      // The page still knows the failure as a refusal by its code before the sentence.
      const [kind, sentence] = failure.split('|');
      assert.equal(kind, 'refused', `${server.provider}, ${what}: ${failure}`);
      assert.match(sentence, server.says, `${server.provider}, ${what}`);
      assert.doesNotMatch(sentence, /Internet|Firewall|Proxy/, `${server.provider}, ${what}`);
    }
  }
});
