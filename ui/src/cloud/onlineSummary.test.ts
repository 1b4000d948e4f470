// What the meeting page offers about online summaries: where a summary was made, whether the model
// runs here, the count of failed runs here, and the button and card of each state.
import { afterEach, describe, expect, it } from 'vitest';
import {
  addSummaryAttempts,
  isLocalProvider,
  onlineButton,
  onlineCard,
  onlineSummaryView,
  summaryAttempts,
  summaryProvider,
  summarySource,
  type OnlineSummaryFacts,
} from './onlineSummary';

afterEach(() => localStorage.clear());

describe('summary facts', () => {
  it.each<[string, unknown, 'cloud' | 'device' | 'provider' | null, string | null]>([
    ['an object made online', { markdown: '# x', source: 'cloud' }, 'cloud', null],
    ['a text made here', '{"markdown":"x","source":"device"}', 'device', null],
    ['one made by a provider', { source: 'provider', provider: 'openai' }, 'provider', 'openai'],
    ['a text made by a provider', '{"provider":"groq","source":"provider"}', 'provider', 'groq'],
    ['a provider name without its source', { provider: 'openai' }, null, null],
    ['another source', { source: 'phone' }, null, null],
    ['no source', { markdown: 'x' }, null, null],
    ['a text that is not JSON', 'plain summary', null, null],
    ['nothing', null, null, null],
  ])('summarySource and summaryProvider of %s', (_name, result, source, provider) => {
    expect(summarySource(result)).toBe(source);
    expect(summaryProvider(result)).toBe(provider);
  });

  it.each<[string, string | null, string | null, boolean]>([
    ['the built-in model', 'builtin-ai', null, true],
    ['Ollama without an address', 'ollama', '', true],
    ['Ollama on localhost with port, no scheme', 'ollama', 'localhost:11434', true],
    ['Ollama on 127.0.0.1 with a path', 'ollama', 'http://127.0.0.1:11434/api', true],
    ['Ollama on [::1] over https', 'ollama', 'https://[::1]:8080', true],
    ['Ollama on another computer', 'ollama', 'http://192.168.1.20:11434', false],
    ['Ollama on a name that only starts like localhost', 'ollama', 'http://localhost.example.com', false],
    ['an online provider', 'openai', null, false],
  ])('isLocalProvider: %s', (_name, provider, ollamaEndpoint, expected) => {
    expect(isLocalProvider({ provider, ollamaEndpoint })).toBe(expected);
  });

  it('counts runs here: a stop takes one back, 0 forgets, and the count never goes below nothing', () => {
    expect(summaryAttempts('m1')).toBe(0);
    addSummaryAttempts('m1', 1);
    addSummaryAttempts('m1', 1);
    expect(summaryAttempts('m1')).toBe(2);
    addSummaryAttempts('m1', -1);
    expect(summaryAttempts('m1')).toBe(1);
    addSummaryAttempts('m1', 0);
    expect(localStorage.getItem('summaryAttempts:m1')).toBeNull();
    addSummaryAttempts('m1', -1);
    expect(localStorage.getItem('summaryAttempts:m1')).toBeNull();
    localStorage.setItem('summaryAttempts:m1', 'many');
    expect(summaryAttempts('m1')).toBe(0);
  });
});

const facts = (extra: Partial<OnlineSummaryFacts> = {}): OnlineSummaryFacts => ({
  available: true,
  level: 2,
  online: true,
  sendingId: null,
  meetingId: 'm1',
  source: null,
  madeBy: null,
  failure: null,
  running: false,
  completed: false,
  localModel: true,
  attempts: 0,
  ...extra,
});

describe('the online summary button', () => {
  it.each<[string, Partial<OnlineSummaryFacts>, boolean, ReturnType<typeof onlineButton>]>([
    ['ready', {}, false, { kind: 'button', label: 'v1810.sum.cloudButton', disabled: false }],
    ['without the account context', { available: false }, false, { kind: 'hidden' }],
    ['while the sharing level is unknown', { level: null }, false, { kind: 'hidden' }],
    ['for a meeting that stays here', { level: 1 }, false, { kind: 'note', sentTo: null }],
    // Kept off the online service, but its summary came from a provider that received the transcript.
    ['for a meeting kept here whose summary a provider made', { level: 1, source: 'provider', madeBy: 'openai' }, false, { kind: 'note', sentTo: 'openai' }],
    ['for a meeting kept here whose summary was made here', { level: 1, source: 'device', madeBy: 'openai' }, false, { kind: 'note', sentTo: null }],
    ['for a meeting that stays here but was summarised online', { level: 1, source: 'cloud' }, false, { kind: 'button', label: 'v1810.sum.cloudDone', disabled: true }],
    ['offline', { online: false }, false, { kind: 'button', label: 'v1811.cloud.switchFirst', disabled: true }],
    ['once done', { source: 'cloud' }, false, { kind: 'button', label: 'v1810.sum.cloudDone', disabled: true }],
    ['while another meeting is sent', { sendingId: 'm2' }, false, { kind: 'button', label: 'v1810.sum.cloudButton', disabled: true }],
    ['while this meeting is sent', { sendingId: 'm1' }, false, { kind: 'button', label: 'v1810.sum.cloudButton', disabled: true }],
    ['while a summary runs here', {}, true, { kind: 'button', label: 'v1810.sum.cloudButton', disabled: true }],
  ])('%s', (_name, extra, localRunning, expected) => {
    expect(onlineButton(onlineSummaryView(facts(extra)), localRunning)).toEqual(expected);
  });
});

describe('the online summary card', () => {
  const card = (extra: Partial<OnlineSummaryFacts>) => onlineCard(onlineSummaryView(facts(extra)));

  it.each<[string, Partial<OnlineSummaryFacts>, ReturnType<typeof onlineCard>]>([
    ['nothing to say', {}, { kind: 'none' }],
    ['this meeting being sent', { sendingId: 'm1' }, { kind: 'sending' }],
    [
      'a failure to retry',
      { failure: { code: 'cloud.server' } },
      { kind: 'problem', message: { key: 'v1810.err.server', action: 'retry' }, action: { label: 'v1810.err.retry', disabled: false } },
    ],
    [
      'a failure to retry while offline',
      { failure: { code: 'cloud.offline' }, online: false },
      { kind: 'problem', message: { key: 'v1810.err.offline', action: 'retry' }, action: { label: 'v1810.err.retry', disabled: true } },
    ],
    [
      'a failure to summarise here, offline',
      { failure: { code: 'cloud.toolong' }, online: false },
      { kind: 'problem', message: { key: 'v1810.err.toolong', action: 'useLocal' }, action: { label: 'v1810.err.useLocal', disabled: false } },
    ],
    [
      'a failure to summarise here while another meeting is sent',
      { failure: { code: 'cloud.toolong' }, sendingId: 'm2' },
      { kind: 'problem', message: { key: 'v1810.err.toolong', action: 'useLocal' }, action: { label: 'v1810.err.useLocal', disabled: true } },
    ],
    [
      'a meeting that stays here is not offered another try',
      { failure: { code: 'cloud.server' }, level: 1 },
      { kind: 'problem', message: { key: 'v1810.err.server', action: 'retry' }, action: null },
    ],
    [
      'a meeting that stays here is still offered a summary here',
      { failure: { code: 'cloud.localonly' }, level: 1 },
      { kind: 'problem', message: { key: 'v1811.cloud.localOnly', action: 'useLocal' }, action: { label: 'v1810.err.useLocal', disabled: false } },
    ],
    ['a failure without advice', { failure: { code: 'cloud.running' } }, { kind: 'problem', message: { key: 'v1810.err.running' }, action: null }],
    ['one failed run here, no summary shown', { attempts: 1 }, { kind: 'offer' }],
    ['one failed run here while a summary is shown', { attempts: 1, completed: true }, { kind: 'none' }],
    ['two failed runs here while a summary is shown', { attempts: 2, completed: true }, { kind: 'offer' }],
    ['failed runs of a model elsewhere', { attempts: 3, localModel: false }, { kind: 'none' }],
    ['failed runs here, the shown summary made online', { attempts: 3, source: 'cloud' }, { kind: 'none' }],
    ['failed runs here while a run goes on', { attempts: 3, running: true }, { kind: 'none' }],
    ['failed runs here of a meeting that stays here', { attempts: 3, level: 1 }, { kind: 'none' }],
    ['without the account context', { available: false, sendingId: 'm1' }, { kind: 'none' }],
  ])('%s', (_name, extra, expected) => {
    expect(card(extra)).toEqual(expected);
  });
});
