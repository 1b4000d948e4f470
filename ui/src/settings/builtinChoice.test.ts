// Which built-in model Settings › Summary tells of, and what it offers in its place: a chosen model
// whose file was deleted is named as gone, never replaced unsaid by another one on disk; and a
// failed Ollama pull is told by the kind of its failure, not by its words.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { DICTIONARIES } from '../i18n';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { builtinSummaryState } = await import('./SummaryTab');
const { pullFailure } = await import('./ModelForm');

const row = (name: string, type: string, extra: Record<string, unknown> = {}) => ({ name, size_mb: 2500, status: { type }, ...extra });

describe('the built-in model the summary tab tells of', () => {
  beforeEach(() => {
    bridge.calls = [];
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each([
    {
      name: 'a chosen model deleted while another is on disk: gone, the one on disk offered',
      rows: [row('gemma4:e2b', 'not_downloaded', { reason: 'deleted' }), row('qwen3.5:4b', 'available')],
      available: 'qwen3.5:4b',
      expected: { model: 'gemma4:e2b', ready: false, chosenGone: true, replacement: { model: 'qwen3.5:4b', sizeMb: 2500, ready: true } },
    },
    {
      name: 'a chosen model deleted with nothing on disk: gone, the recommended one offered',
      rows: [row('qwen3.5:2b', 'not_downloaded', { reason: 'deleted' }), row('gemma4:e2b', 'not_downloaded')],
      available: null,
      chosen: 'qwen3.5:2b',
      expected: { model: 'qwen3.5:2b', ready: false, chosenGone: true, replacement: { model: 'gemma4:e2b', sizeMb: 2500, ready: false } },
    },
    {
      name: 'a chosen model never downloaded: still to download, not replaced by the one on disk',
      rows: [row('gemma4:e2b', 'not_downloaded'), row('qwen3.5:4b', 'available')],
      available: 'qwen3.5:4b',
      expected: { model: 'gemma4:e2b', ready: false, chosenGone: false, replacement: { model: 'qwen3.5:4b', sizeMb: 2500, ready: true } },
    },
    {
      name: 'no model chosen: the one on disk',
      rows: [row('gemma4:e2b', 'not_downloaded'), row('qwen3.5:4b', 'available')],
      available: 'qwen3.5:4b',
      chosen: '',
      expected: { model: 'qwen3.5:4b', ready: true, chosenGone: false },
    },
  ])('$name', async ({ rows, available, chosen = 'gemma4:e2b', expected }) => {
    bridge.answers = {
      builtin_ai_get_recommended_model: 'gemma4:e2b',
      builtin_ai_get_available_summary_model: available,
      builtin_ai_list_models: rows,
      get_system_resources: { total_memory_mb: 16000 },
      builtin_ai_is_model_ready: (args?: { modelName?: string }) => rows.some((r) => r.name === args?.modelName && r.status.type === 'available'),
    };
    expect(await builtinSummaryState(chosen)).toMatchObject(expected);
  });
});

describe('a failed Ollama pull', () => {
  const t = (key: string, values?: Record<string, unknown>) => (DICTIONARIES.en[key] ?? key).replace('{model}', String(values?.model ?? ''));
  const refused = (message: string, kind?: string) => Object.assign(new Error(message), kind ? { kind } : {});

  it.each([
    ['in Offline mode, by its kind', refused('The program is in Offline mode.', 'offline'), { text: 'The program is in Offline mode.', kind: 'offline' }],
    ['with no network, by its kind', refused('This computer has no network connection.', 'noNetwork'), { text: 'This computer has no network connection.', kind: 'noNetwork' }],
    ['refused by a server that is not there', refused('The connection was refused.', 'refused'), { key: 'ollamaPull.notRunning' }],
    ['of a model pulled already', refused('Model llama3 is already being downloaded'), { key: 'ollamaPull.already' }],
    ['of a name Ollama does not know', refused('Failed to pull model (HTTP 500): pull model manifest: file does not exist'), { key: 'ollamaPull.failed' }],
  ])('%s', (_name, error, said) => {
    expect(pullFailure(error, t)).toEqual(said);
  });
});
