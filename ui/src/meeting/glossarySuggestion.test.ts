import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
vi.mock('../i18n', () => ({ translateActiveMessage: (key: string, values?: object) => (values ? `${key} ${JSON.stringify(values)}` : key) }));
vi.mock('../lib/router', () => ({ navigate: () => {} }));
type Shown = { title: string; options?: { action?: { label: string; onClick: () => void } } };
const shown: Shown[] = [];
vi.mock('../components/toast', () => {
  const push = (title: string, options?: Shown['options']) => shown.push({ title, options });
  return { toast: { message: push, success: push, error: push }, errorText: (e: unknown) => String(e) };
});

const { correctionPairFromEdit, proposeGlossaryTerm } = await import('./glossarySuggestion');

afterEach(() => {
  bridge.calls.length = 0;
  shown.length = 0;
  bridge.answers = {};
});

describe('the corrected term of an edit', () => {
  it.each([
    ['The Color is fine', 'The Colour is fine', { from: 'Color', to: 'Colour', heard: 'Color' }],
    ['We use Kubernetis daily', 'We use Kubernetes daily', { from: 'Kubernetis', to: 'Kubernetes', heard: 'Kubernetis' }],
    ['Ship it', 'Ship it.', null],
    ['我的書', '我得書', null],
    ['會議的預算', '會議的豫算', { from: '預算', to: '豫算', heard: '' }],
    ['請找托瓦納幫忙', '請找托瓦拿幫忙', { from: '瓦納', to: '瓦拿', heard: '' }],
    ['the total is five', 'the total is 5000', null],
    ['see you then', 'see you, then', null],
    ['Ship it now', 'Ship now', null],
  ])('%j → %j', (before, after, pair) => {
    expect(correctionPairFromEdit(before, after)).toEqual(pair);
  });
});

describe('offering the term', () => {
  it('asks to add it to the project glossary and saves it as a term of that project', async () => {
    bridge.answers = { glossary_meeting_status: { projectId: 'p1', projectName: 'Launch' }, glossary_save: {} };
    await proposeGlossaryTerm('m1', { from: 'Color', to: 'Colour', heard: 'Color' });
    expect(shown[0].title).toBe('editUi.x2 {"a":"Color","b":"Colour","p":"Launch"}');
    shown[0].options?.action?.onClick();
    await vi.waitFor(() => expect(shown).toHaveLength(2));
    expect(bridge.calls.at(-1)).toEqual({
      command: Command.glossary_save,
      args: { projectId: 'p1', id: null, term: { term: 'Colour', misheard: ['Color'], category: 'other', note: '', pinned: false }, source: 'edit' },
    });
    expect(shown[1].title).toBe('editUi.x4 {"w":"Colour"}');
  });

  it('without a project offers the keyword list, and says nothing when the status cannot be read', async () => {
    bridge.answers = { glossary_meeting_status: { projectId: null }, glossary_remember_correction: { projectId: 'kw', projectName: 'My keywords' } };
    await proposeGlossaryTerm('m1', { from: '瓦納', to: '瓦拿', heard: '' });
    expect(shown[0].title).toBe('v19.keyword.ask {"a":"瓦納","b":"瓦拿"}');
    shown[0].options?.action?.onClick();
    await vi.waitFor(() => expect(shown).toHaveLength(2));
    expect(bridge.calls.at(-1)).toEqual({
      command: Command.glossary_remember_correction,
      args: { from: '', to: '瓦拿', defaultName: 'v19.keyword.listName', keywordsOnly: true },
    });
    expect(shown[1].title).toBe('v19.keyword.saved {"word":"瓦拿","list":"My keywords"}');

    shown.length = 0;
    bridge.answers = { glossary_meeting_status: new Error('no database') };
    await proposeGlossaryTerm('m1', { from: 'a', to: 'bc', heard: 'a' });
    expect(shown).toEqual([]);
  });
});
