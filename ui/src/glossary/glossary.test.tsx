// The glossary pages with the back end answered by a table: the project panel's list, search,
// editor, paste box, CSV import and suggestions; the meeting page's bar for each pass state.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { glossaryBarView, splitTermList, termMatches, type GlossaryMeetingStatus } from './terms';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));
const { ProjectGlossaryPanel } = await import('./ProjectGlossaryPanel');
const { GlossaryBar, useMeetingGlossary } = await import('./GlossaryBar');

const term = (id: string, text: string, extra: Record<string, unknown> = {}) => ({ id, term: text, misheard: [], category: 'other', note: '', pinned: false, ...extra });
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

beforeEach(() => {
  for (const f of Object.values(toasts)) f.mockReset();
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.calls = [];
  bridge.handlers.clear();
  bridge.answers = {
    llm_options_get: { glossaryAutoCorrect: true },
    llm_options_set: null,
    glossary_list: [term('t1', 'Tovrinax', { misheard: ['托瓦納', 'to var nax'], category: 'product', pinned: true }), term('t2', '嘉新', { note: 'client, English Chia Hsin', category: 'company' })],
    glossary_save: null,
    glossary_delete: null,
    glossary_import_text: { added: 2, merged: 1 },
    glossary_import_csv: null,
    glossary_suggest: [],
    glossary_import_terms: { added: 1, merged: 0 },
  };
});
afterEach(cleanup);

// A glossary pass's stored state, as the back end answers it.
const pass = (llmStatus: string, error: string | null = null) => ({
  projectId: 'p1', fingerprint: 'f', replaceCount: 0, llmStatus, llmCount: 0, error, updatedAt: '2026-01-01T00:00:00Z',
});

describe('glossary rules', () => {
  it.each([
    ['甲，乙、丙/丁;;', ['甲', '乙', '丙', '丁']],
    [' Ann , Anne；Anna ', ['Ann', 'Anne', 'Anna']],
    ['', []],
  ])('splits %j', (text, parts) => {
    expect(splitTermList(text)).toEqual(parts);
  });

  it('finds a term by its spelling, note or a misheard form, ignoring case', () => {
    const t = { term: 'Tovrinax', note: 'our product', misheard: ['托瓦納'] };
    for (const filter of ['', '  ', 'tovri', 'PRODUCT', '瓦納']) expect(termMatches(t, filter), filter).toBe(true);
    expect(termMatches(t, 'budget')).toBe(false);
  });

  it.each([
    ['Cafe\u0301 Noir', 'café', true],
    ['Café Noir', 'CAFE\u0301', true],
    ['Nguye\u0302\u0303n', 'nguyễn', true],
    ['Сергеи\u0306', 'сергей', true],
    ['Café Noir', 'cafe', true],
    ['Сергей', 'сергеи', false],
  ])('finds %j by %j, written with its accents whole, apart or left out: %s', (term, filter, found) => {
    expect(termMatches({ term, note: '', misheard: [] }, filter)).toBe(found);
  });

  const status = (over: Partial<GlossaryMeetingStatus>): GlossaryMeetingStatus => ({
    projectId: 'p1', projectName: 'Launch', termCount: 3, state: null, stale: false, corrections: [], ...over,
  });
  const fix = { id: 1, transcriptId: 's1', original: 'a', corrected: 'b', kind: 'replace' };

  it.each([
    ['no project', status({ projectId: null }), false, null],
    ['no terms', status({ termCount: 0 }), false, null],
    ['not applied', status({}), false, { line: 'glossaryBar.notApplied', running: false, failed: null, stale: false, action: 'glossaryBar.apply', undoAll: false }],
    ['nothing fixed', status({ state: pass('done') }), false, { line: 'glossaryBar.nothing', running: false, failed: null, stale: false, action: 'glossaryBar.reapply', undoAll: false }],
    ['two fixes', status({ state: pass('done'), corrections: [fix, { ...fix, id: 2 }] }), false, { line: 'glossaryBar.fixes', running: false, failed: null, stale: false, action: 'glossaryBar.reapply', undoAll: true }],
    ['running', status({ state: pass('running'), corrections: [fix] }), false, { line: undefined, running: true, failed: null, stale: false, action: null, undoAll: false }],
    ['asked here', status({ state: pass('done'), stale: true }), true, { line: undefined, running: true, failed: null, stale: false, action: null, undoAll: false }],
    ['asked here after a failure', status({ state: pass('failed', 'Model file not found'), stale: true }), true, { line: undefined, running: true, failed: null, stale: false, action: null, undoAll: false }],
    ['failed', status({ state: pass('failed', 'Model file not found') }), false, { line: 'glossaryBar.nothing', running: false, failed: 'Model file not found', stale: false, action: 'glossaryBar.retry', undoAll: false }],
    ['out of date', status({ state: pass('done'), stale: true, corrections: [fix] }), false, { line: 'glossaryBar.fixes', running: false, failed: null, stale: true, action: 'glossaryBar.reapply', undoAll: true }],
  ] as const)('the bar for a meeting: %s', (_, given, working, expected) => {
    const view = glossaryBarView(given, working);
    if (expected === null) expect(view).toBeNull();
    else expect({ line: view?.line?.key, running: view?.running, failed: view?.failed, stale: view?.stale, action: view?.action, undoAll: view?.undoAll }).toEqual(expected);
  });
});

describe('the project glossary panel', () => {
  const panel = () => render(<LanguageProvider><ProjectGlossaryPanel projectId="p1" projectName="Launch" /></LanguageProvider>);
  const openPanel = async () => {
    panel();
    fireEvent.click(await screen.findByTestId('project-glossary-toggle'));
    await screen.findByTestId('glossary-table');
  };

  it('keeps its open state, lists the terms and finds one by a misheard form', async () => {
    panel();
    expect(await screen.findByText('2 terms')).toBeTruthy();
    expect(screen.queryByTestId('glossary-table')).toBeNull();
    fireEvent.click(screen.getByTestId('project-glossary-toggle'));
    expect(localStorage.getItem('tovrinax.projectGlossary.open')).toBe('1');
    const rows = await screen.findAllByTestId('glossary-row');
    expect(rows.map((row) => row.getAttribute('data-term'))).toEqual(['Tovrinax', '嘉新']);
    expect(within(rows[0]).getByText('托瓦納, to var nax')).toBeTruthy();
    expect(within(rows[0]).getByText('Product')).toBeTruthy();
    fireEvent.change(screen.getByTestId('glossary-search'), { target: { value: 'VAR' } });
    expect(screen.getAllByTestId('glossary-row').map((row) => row.getAttribute('data-term'))).toEqual(['Tovrinax']);
    fireEvent.change(screen.getByTestId('glossary-search'), { target: { value: 'nothing like it' } });
    expect(screen.getByTestId('glossary-empty').textContent).toBe('No matching terms.');
  });

  it('saves a new term with its misheard forms split, and keeps the editor open when the save fails', async () => {
    await openPanel();
    fireEvent.click(screen.getByTestId('glossary-add'));
    const save = screen.getByTestId('glossary-save') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('glossary-term'), { target: { value: '  Mirola ' } });
    fireEvent.change(screen.getByTestId('glossary-misheard'), { target: { value: '米羅拉，咪羅拉/ Mirrola' } });
    fireEvent.change(screen.getByTestId('glossary-category'), { target: { value: 'product' } });
    bridge.answers.glossary_save = () => Promise.reject(new Error('正確寫法最多 60 字'));
    fireEvent.click(save);
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith('正確寫法最多 60 字'));
    expect(screen.getByTestId('glossary-editor')).toBeTruthy();
    bridge.answers.glossary_save = null;
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId('glossary-editor')).toBeNull());
    expect(calls(Command.glossary_save).at(-1)?.args).toEqual({
      projectId: 'p1',
      id: null,
      term: { term: 'Mirola', misheard: ['米羅拉', '咪羅拉', 'Mirrola'], category: 'product', note: '', pinned: false },
    });
  });

  it('lists the terms a package import brought while a term is being written, and keeps what was typed', async () => {
    await openPanel();
    fireEvent.click(screen.getByTestId('glossary-add'));
    fireEvent.change(screen.getByTestId('glossary-term'), { target: { value: 'Mirola' } });
    bridge.answers.glossary_list = [...(bridge.answers.glossary_list as unknown[]), term('t3', 'Kestrune')];
    emitEvent(AppEvent.meetings_imported, ['m9']);
    await waitFor(() => expect(screen.getAllByTestId('glossary-row').map((row) => row.getAttribute('data-term'))).toEqual(['Tovrinax', '嘉新', 'Kestrune']));
    expect((screen.getByTestId('glossary-term') as HTMLInputElement).value).toBe('Mirola');
  });

  it('keeps the terms an import brought when the list read at the opening answers after it', async () => {
    const before = bridge.answers.glossary_list as unknown[];
    let opening: (list: unknown[]) => void = () => {};
    const reads: Promise<unknown>[] = [new Promise((resolve) => (opening = resolve))];
    bridge.answers.glossary_list = () => reads.shift() ?? [...before, term('t3', 'Kestrune')];
    panel();
    fireEvent.click(await screen.findByTestId('project-glossary-toggle'));
    await act(async () => emitEvent(AppEvent.meetings_imported, ['m9']));
    const terms = () => screen.getAllByTestId('glossary-row').map((row) => row.getAttribute('data-term'));
    await waitFor(() => expect(terms()).toEqual(['Tovrinax', '嘉新', 'Kestrune']));
    await act(async () => opening(before));
    expect(terms()).toEqual(['Tovrinax', '嘉新', 'Kestrune']);
  });

  it('edits a term in place and deletes one after asking', async () => {
    await openPanel();
    fireEvent.click(screen.getAllByTestId('glossary-row')[1]);
    fireEvent.change(screen.getByTestId('glossary-note'), { target: { value: 'client' } });
    fireEvent.keyDown(screen.getByTestId('glossary-note'), { key: 'Enter' });
    await waitFor(() => expect(calls(Command.glossary_save)).toHaveLength(1));
    expect(calls(Command.glossary_save)[0].args).toMatchObject({ id: 't2', term: { term: '嘉新', note: 'client', category: 'company' } });

    await waitFor(() => expect(screen.queryByTestId('glossary-editor')).toBeNull());
    fireEvent.click(screen.getAllByTestId('glossary-delete')[0]);
    expect((await screen.findByTestId('glossary-delete-question')).textContent).toContain('Delete "Tovrinax"?');
    fireEvent.click(screen.getByTestId('question-yes'));
    await waitFor(() => expect(calls(Command.glossary_delete).map((c) => c.args)).toEqual([{ id: 't1' }]));
  });

  it('adds a pasted list, says nothing when the CSV dialog is closed, and adds the ticked suggestions', async () => {
    await openPanel();
    fireEvent.click(screen.getByTestId('glossary-paste'));
    expect((screen.getByTestId('glossary-paste-add') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId('glossary-paste-text'), { target: { value: '嘉新 | 佳鑫 | company\nApollo' } });
    fireEvent.click(screen.getByTestId('glossary-paste-add'));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('2 added, 1 merged'));
    expect(calls(Command.glossary_import_text)[0].args).toEqual({ projectId: 'p1', text: '嘉新 | 佳鑫 | company\nApollo' });
    expect(screen.queryByTestId('glossary-paste-box')).toBeNull();

    fireEvent.click(screen.getByTestId('glossary-import'));
    await waitFor(() => expect(calls(Command.glossary_import_csv)).toHaveLength(1));
    expect(toasts.success).toHaveBeenCalledTimes(1);

    bridge.answers.glossary_suggest = [
      { term: 'Zenith', misheard: ['Zenit'], category: 'product', note: '' },
      { term: 'Orla', misheard: [], category: 'person', note: 'designer' },
    ];
    fireEvent.click(screen.getByTestId('glossary-find'));
    const boxes = await screen.findAllByTestId('glossary-suggestion');
    expect(screen.getByText('Misheard as: Zenit')).toBeTruthy();
    fireEvent.click(boxes[0]);
    fireEvent.click(screen.getByText('Add 1'));
    await waitFor(() => expect(calls(Command.glossary_import_terms)).toHaveLength(1));
    expect(calls(Command.glossary_import_terms)[0].args).toEqual({
      projectId: 'p1',
      terms: [{ term: 'Orla', misheard: [], category: 'person', note: 'designer', pinned: false }],
    });
  });

  it('keeps the switch as turned off while the options were still read', async () => {
    let answerFirst: () => void = () => {};
    bridge.answers.llm_options_get = () =>
      calls(Command.llm_options_get).length === 1
        ? new Promise((resolve) => (answerFirst = () => resolve({ glossaryAutoCorrect: true, qaAllowThinking: true })))
        : { glossaryAutoCorrect: true, qaAllowThinking: true };
    bridge.answers.llm_options_set = (args?: Record<string, unknown>) => args?.options;
    await openPanel();
    const box = screen.getByTestId('glossary-auto') as HTMLInputElement;
    fireEvent.click(box);
    await waitFor(() => expect(calls(Command.llm_options_set)).toHaveLength(1));
    expect(calls(Command.llm_options_set)[0].args).toEqual({ options: { glossaryAutoCorrect: false, qaAllowThinking: true } });
    await act(async () => answerFirst());
    expect(box.checked).toBe(false);
  });

  it('puts the switch back when the options cannot be written', async () => {
    await openPanel();
    const box = screen.getByTestId('glossary-auto') as HTMLInputElement;
    await waitFor(() => expect(calls(Command.llm_options_get)).toHaveLength(1));
    bridge.answers.llm_options_set = () => Promise.reject(new Error('disk full'));
    fireEvent.click(box);
    await waitFor(() => expect(calls(Command.llm_options_set)).toHaveLength(1));
    expect(calls(Command.llm_options_set)[0].args).toEqual({ options: { glossaryAutoCorrect: false } });
    await waitFor(() => expect(box.checked).toBe(true));
  });
});

describe('the meeting glossary bar', () => {
  function Bar({ onRegenerate }: { onRegenerate: () => void }) {
    const glossary = useMeetingGlossary('m1', () => {});
    return <GlossaryBar glossary={glossary} onRegenerate={onRegenerate} />;
  }
  const failed: GlossaryMeetingStatus = {
    projectId: 'p1', projectName: 'Launch', termCount: 4, stale: true, corrections: [],
    // As the back end stores a provider's refusal: its kind's code in front of the sentence.
    state: pass('failed', 'serverError:503|1 段校正失敗：模型供應商回覆了錯誤（HTTP 503）。'),
  };

  it('shows a stored failure with its text, re-applies, and offers the summary again after the pass', async () => {
    bridge.answers.glossary_meeting_status = failed;
    bridge.answers.glossary_reapply = null;
    const onRegenerate = vi.fn();
    render(<LanguageProvider><Bar onRegenerate={onRegenerate} /></LanguageProvider>);
    await screen.findByTestId('glossary-bar-failed');
    expect(screen.getByTestId('glossary-bar-failed-reason').textContent).toBe('1 段校正失敗：模型供應商回覆了錯誤（HTTP 503）。');
    expect(screen.getByTestId('glossary-bar-text').textContent).toBe('Glossary of “Launch” · nothing needed fixing');
    expect(screen.getByTestId('glossary-bar-stale')).toBeTruthy();
    fireEvent.click(screen.getByTestId('glossary-bar-apply'));
    // While the pass runs the bar tells that alone: the last pass's count, its failure and the
    // change it had not caught up with are what the pass is replacing.
    await screen.findByTestId('glossary-bar-running');
    expect(screen.getByTestId('glossary-bar').textContent).toBe('Glossary of “Launch”Correcting…');
    expect(screen.queryByTestId('glossary-bar-apply')).toBeNull();

    bridge.answers.glossary_meeting_status = { ...failed, stale: false, state: pass('done'), corrections: [{ id: 7, transcriptId: 's1', original: '佳鑫', corrected: '嘉新', kind: 'llm' }] };
    emitEvent(AppEvent.glossary_applied, { meetingId: 'other', afterAssign: true });
    emitEvent(AppEvent.glossary_applied, { meetingId: 'm1', afterAssign: true });
    await waitFor(() => expect(screen.getByTestId('glossary-bar-text').textContent).toBe('Glossary of “Launch” · 1 fix in force'));
    expect(screen.queryByTestId('glossary-bar-running')).toBeNull();
    fireEvent.click(screen.getByTestId('glossary-bar-regenerate'));
    expect(onRegenerate).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('glossary-bar-regenerate')).toBeNull();

    bridge.answers.glossary_revert_all = 1;
    fireEvent.click(screen.getByTestId('glossary-bar-undo-all'));
    fireEvent.click(await screen.findByTestId('question-yes'));
    await waitFor(() => expect(calls(Command.glossary_revert_all).map((c) => c.args)).toEqual([{ meetingId: 'm1' }]));
  });

  // A pass the program's end cut off is offered again with its reason, and the mark over the
  // transcript does not say it failed: the model never answered wrong, it was not let finish.
  it.each([
    ['ko', '프로그램이 종료되어 AI 교정이 중단되었습니다. 다시 실행하려면 “다시 시도”를 선택하세요.', /실패/],
    ['fr', 'La correction par l’IA a été interrompue à la fermeture du programme. Choisissez « Réessayer » pour la relancer.', /échou/],
    ['en', 'The AI correction was cut off when the program closed. Choose “Try again” to run it once more.', /fail/i],
  ])('tells a pass cut off by the program’s end as not finished, in %s', async (language, reason, failedWord) => {
    localStorage.setItem('tovrinax.uiLanguage', language);
    bridge.answers.glossary_meeting_status = { ...failed, stale: false, state: pass('failed', reason) };
    render(<LanguageProvider><Bar onRegenerate={() => {}} /></LanguageProvider>);
    const mark = await screen.findByTestId('glossary-bar-failed');
    expect(screen.getByTestId('glossary-bar-failed-reason').textContent).toBe(reason);
    expect(mark.textContent).not.toMatch(failedWord);
    expect(screen.getByTestId('glossary-bar-apply').textContent).toBe(reason.match(/[“«] ?([^”»]+?) ?[”»]/)?.[1]);
  });

  it('shows the meeting as not corrected once a retranscription replaced its corrected lines', async () => {
    bridge.answers.glossary_meeting_status = { ...failed, stale: false, state: pass('done'), corrections: [{ id: 7, transcriptId: 's1', original: '佳鑫', corrected: '嘉新', kind: 'llm' }] };
    render(<LanguageProvider><Bar onRegenerate={() => {}} /></LanguageProvider>);
    await waitFor(() => expect(screen.getByTestId('glossary-bar-text').textContent).toBe('Glossary of “Launch” · 1 fix in force'));

    bridge.answers.glossary_meeting_status = { ...failed, stale: false, state: null, corrections: [] };
    emitEvent(AppEvent.retranscription_complete, { meeting_id: 'other', segments_count: 3, duration_seconds: 9, language: null });
    await act(async () => {});
    expect(screen.getByTestId('glossary-bar-text').textContent).toBe('Glossary of “Launch” · 1 fix in force');
    emitEvent(AppEvent.retranscription_complete, { meeting_id: 'm1', segments_count: 3, duration_seconds: 9, language: null });
    await waitFor(() => expect(screen.getByTestId('glossary-bar-text').textContent).toBe('Glossary of “Launch” · not applied to this meeting yet'));
    expect(screen.getByTestId('glossary-bar-apply').textContent).toBe('Apply');
    expect(screen.queryByTestId('glossary-bar-undo-all')).toBeNull();
  });

  it('is not shown for a meeting whose project has no terms', async () => {
    bridge.answers.glossary_meeting_status = { ...failed, termCount: 0 };
    render(<LanguageProvider><Bar onRegenerate={() => {}} /></LanguageProvider>);
    await waitFor(() => expect(calls(Command.glossary_meeting_status)).toHaveLength(1));
    expect(screen.queryByTestId('glossary-bar')).toBeNull();
  });
});
