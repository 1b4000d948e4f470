// Language models a user brings: real instruct models placed in LM Studio's folder, as a user places
// a download there, found by a look at the model list and chosen with no catalogue row. SmolLM2 is
// of architecture "llama" but writes ChatML, as its file's own chat template says: the program
// prompts it in that format, so its answers end where the model ends them and show none of the
// template's markers. They summarize the scripted meeting of the real-speech tests (both write the
// built-in template's parts back instead, which is then said and never kept as a summary), title
// and tag it from a summary they wrote, and the 360M answers a question about it. DistilGPT2 stands
// for a file of another architecture with no chat format of its own and a context of 1,024 tokens:
// prompted in ChatML, which its vocabulary spells in ordinary pieces, its answers end where it
// writes a marker, and a question over more text than it reads is asked with fewer excerpts. The
// models come from scripts/test-models.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary, waitUntil } from './harness.mjs';
import { sleep } from './speech_recording.mjs';
import { MEETING, realModels, summaryWritten, TEMPLATE_TEXT } from './real_models.mjs';

const models = realModels('smollm2-135m-instruct', 'smollm2-360m-instruct');
const gpt2 = realModels('distilgpt2');

/** `file` where LM Studio keeps a download: its models folder, the publisher, the repository. */
function placeInLmStudio(app, file, repository) {
  const folder = path.join(app.folders.home, '.lmstudio', 'models', 'HuggingFaceTB', repository);
  mkdirSync(folder, { recursive: true });
  const placed = path.join(folder, path.basename(file));
  copyFileSync(file, placed);
  return placed;
}

/** The placed file as the model list names it once the program has seen it arrive (no rescan asked for), chosen as the summary model. */
async function choose(app, placed) {
  let model;
  await waitUntil(async () => (model = (await app.call('builtin_ai_list_models')).find((m) => m.gguf_file === placed && m.status.type === 'available')),
    60_000, () => `${placed} is not listed without a restart`);
  assert.deepEqual([model.external, model.source, model.supported, model.status.type], [true, 'lm_studio', true, 'available']);
  await app.call('api_save_model_config', { provider: 'builtin-ai', model: model.name, whisperModel: 'base', apiKey: null });
  return model;
}

/** The scripted meeting's lines (`times` over) as a meeting of its own, under the title the recorder gives an unnamed one. */
async function scriptedMeeting(app, times = 1) {
  const lines = Array.from({ length: times }, () => MEETING).flat();
  const { meeting_id: meetingId } = await app.call('api_save_transcript', { meetingTitle: 'Untitled meeting',
    transcripts: lines.map((text, index) => ({ id: `s${index}`, text: `${index % 2 ? 'Bo' : 'Ann'}: ${text}`,
      timestamp: '2026-12-27T09:00:00Z', audio_start_time: 5 * index, audio_end_time: 5 * index + 4, duration: 4 })) });
  return meetingId;
}

/** The summary run's end: the stored record once it is no longer pending. */
async function summarize(app, model, meetingId) {
  const started = Date.now();
  const run = await app.call('api_process_transcript', { text: MEETING.join('\n'), model: 'builtin-ai', modelName: model.name,
    meetingId, templateId: 'standard_meeting' });
  for (const deadline = Date.now() + scaled(900_000); Date.now() < deadline; await sleep(1000)) {
    const answer = await app.call('api_get_summary', { meetingId });
    if (answer.start !== run.process_id || answer.status === 'pending') continue;
    console.log(`summary by ${model.display_name}: ${answer.status} in ${Math.round((Date.now() - started) / 1000)} s`);
    console.log(answer.data?.markdown ?? answer.error);
    return answer;
  }
  throw new Error(`the summary did not end\n${app.readLog().slice(-3000)}`);
}

/** The title and tags the steps after a summary ask the same model for. */
async function titleAndTags(app, model, meetingId) {
  await waitUntil(() => app.readLog().includes(`After-summary step tags finished for meeting ${meetingId}`), 600_000,
    () => `the tags after the summary did not end:\n${app.readLog().slice(-3000)}`);
  const { title } = await app.call('api_get_meeting', { meetingId });
  const tags = (await app.call('classify_get', { meetingId })).tags.map((tag) => tag.name);
  console.log(`title by ${model.display_name}: ${title}; tags: ${JSON.stringify(tags)}`);
  assert.doesNotMatch(title, /[<>]/);
  for (const tag of tags) assert.doesNotMatch(tag, /[<>]/);
  return { title, tags };
}

/**
 * The tasks the summary gives under a heading or bold line naming the action items: each list item,
 * and each row of a table there that names one (the template asks for the columns Owner, Task, Due
 * and Time), or the task of the table written as labelled list lines. The words for no task ("Not mentioned", "None noted in this section.", a dash) are none.
 */
function actionItemTasks(markdown) {
  const tasks = [];
  let inItems = false;
  let columns = null;
  const labelledRows = /^\s*(?:[-*•]|\d+[.)])\s+(?:\*\*)?task(?:\*\*)?\s*:/im.test(markdown);
  const take = (task) => {
    if (task && !/^(not mentioned\.?|none|none noted in this section\.|n\/a|tbd|[-–—])$/i.test(task)) tasks.push(task);
  };
  for (const line of markdown.split('\n').map((text) => text.trim())) {
    if (/^(#+\s|\*\*.*\*\*$)/.test(line)) {
      inItems = /action items|to-?dos?/i.test(line);
      columns = null;
      continue;
    }
    if (!inItems) continue;
    if (!line.startsWith('|')) {
      columns = null;
      const item = /^(?:[-*•]|\d+[.)])\s+(?:\[[ xX]\]\s+)?(.*)$/.exec(line);
      if (!item) continue;
      const text = item[1].replace(/\*\*/g, '').trim();
      // The table's columns written as labelled lines ("Owner: …", "Task: …", "Due: …", "Time: …"):
      // the task line names the to-do, the others belong to it.
      const labelled = labelledRows ? /^(task|owner|due|time)\s*:\s*(.*)$/i.exec(text) : null;
      if (labelled) {
        if (labelled[1].toLowerCase() === 'task') take(labelled[2]);
        continue;
      }
      take(text);
      continue;
    }
    const cells = line.replace(/^\||\|$/g, '').split('|').map((cell) => cell.replace(/\*\*/g, '').trim());
    if (cells.every((cell) => /^:?-+:?$/.test(cell))) continue;
    if (!columns) columns = cells.map((cell) => cell.toLowerCase());
    else take(cells[columns.indexOf('task')]);
  }
  return tasks;
}

/** The to-dos the steps after the summary took from its action items, one for each task its list or table names. */
async function importedTodos(app, model, meetingId, markdown) {
  const items = await app.call('action_items_list', { meetingId, status: null });
  console.log(`to-dos from the summary by ${model.display_name}: ${JSON.stringify(items.map((item) => [item.ownerName, item.text, item.dueDate]))}`);
  for (const task of actionItemTasks(markdown))
    assert.ok(items.some((item) => item.source === 'ai' && item.text.includes(task)), `"${task}" of the summary is a to-do`);
}

async function ask(app, model, meetingId) {
  await waitUntil(async () => (await app.call('meeting_search_query', { query: 'laptops' })).hits.some((hit) => hit.meetingId === meetingId),
    60_000, () => 'the meeting is not in the search index');
  const answer = await app.call('meeting_search_ask', { question: 'When can we order the new laptops?' }, { timeoutMs: 600_000 });
  console.log(`answer by ${model.display_name}: ${answer.text ?? answer.error}`);
  // SmolLM2 360M may only write the excerpts it read back, or go on repeating them to the answer's
  // limit, on some runs (a busy machine gave the second): said as no answer (in the interface
  // language, with what to do) rather than shown as one. Any other model answers.
  const noAnswer = ['The model did not answer: it only gave back the passages it was given.',
    'The model began repeating itself and went on until the most it may write in one answer'];
  if (model.display_name === 'SmolLM2 360M Instruct' && noAnswer.some((said) => answer.error?.startsWith(said))) {
    assert.equal(answer.text ?? null, null);
    return;
  }
  assert.deepEqual([answer.error, answer.noMatch, answer.model], [null, false, model.display_name]);
  assert.ok(answer.text?.trim(), JSON.stringify(answer));
  assert.doesNotMatch(answer.text, TEMPLATE_TEXT);
}

test('SmolLM2 placed in LM Studio\'s folder answers in its own chat format', { skip: models.skip }, async (t) => {
  // One processor thread for the language model: the program-level tests run beside each other.
  const app = await startWithFreshLibrary(t, { OMP_NUM_THREADS: '1' });

  /** The summary holds no template text, nor do the title and tags made from it; its action items are to-dos. */
  async function summaryTitleAndTags(model, meetingId) {
    const record = await summarize(app, model, meetingId);
    if (!summaryWritten(record)) return;
    const { title } = await titleAndTags(app, model, meetingId);
    assert.notEqual(title, 'Untitled meeting', 'the model titled the meeting');
    await importedTodos(app, model, meetingId, record.data.markdown);
  }

  // Its answers to a question go on repeating themselves to the answer's limit without the
  // repetition penalty that a catalogue row may give it: minutes that the 360M's answer below
  // spares, on the same road.
  await t.test('135M: a summary, a title and tags without template text', async () => {
    const model = await choose(app, placeInLmStudio(app, models.path('smollm2-135m-instruct'), 'SmolLM2-135M-Instruct-GGUF'));
    await summaryTitleAndTags(model, await scriptedMeeting(app));
  });

  await t.test('360M: a summary, a title and tags without template text, and an answer', async () => {
    const model = await choose(app, placeInLmStudio(app, models.path('smollm2-360m-instruct'), 'SmolLM2-360M-Instruct'));
    const meetingId = await scriptedMeeting(app);
    await summaryTitleAndTags(model, meetingId);
    await ask(app, model, meetingId);
  });
});

test('DistilGPT2, with no chat format and a short context, answers without template text', { skip: gpt2.skip }, async (t) => {
  const app = await startWithFreshLibrary(t, { OMP_NUM_THREADS: '1' });
  const model = await choose(app, placeInLmStudio(app, gpt2.path('distilgpt2'), 'distilgpt2'));
  assert.equal(model.display_name, 'distilgpt2');
  const meetingId = await scriptedMeeting(app);
  // The summary ends, with or without a summary, and never keeps template text.
  summaryWritten(await summarize(app, model, meetingId));
  // Twelve times the meeting: more matching text than 1,024 tokens hold.
  const longer = await scriptedMeeting(app, 12);
  await waitUntil(async () => (await app.call('meeting_search_query', { query: 'laptops' })).hits.some((hit) => hit.meetingId === longer),
    60_000, () => 'the longer meeting is not in the search index');
  await ask(app, model, meetingId);
  assert.match(app.readLog(), /longer than the model's context of 1024; asking again with \d+ excerpts/);
});
