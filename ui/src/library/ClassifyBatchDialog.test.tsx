// Auto-filing: the review rules (order and first ticks, the short threshold, rows once the extras
// are in, what applying sends) and the dialog with the back end answered by a table.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { durationText, filingRows, firstRows, groupsInUse, rowsWithExtras, shortThreshold, type Proposal, type ReviewRow } from './classifyBatch';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));
const { ClassifyBatchDialog } = await import('./ClassifyBatchDialog');

const proposal = (meetingId: string, title: string, confidence: string, projectId: string | null = null): Proposal => ({ meetingId, title, projectId, confidence, reason: `why ${title}` });
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

describe('the review rules', () => {
  it('puts sure proposals first, then likely ones, each by title, and ticks only sure ones with a project', () => {
    const rows = firstRows(
      [proposal('m1', 'Zeta', 'low'), proposal('m2', 'Beta', 'medium', 'p1'), proposal('m3', 'Alpha', 'high', 'p1'), proposal('m4', 'Gamma', 'high'), proposal('m5', 'Aardvark', 'medium')],
      'en',
    );
    expect(rows.map((r) => [r.title, r.checked])).toEqual([
      ['Alpha', true],
      ['Gamma', false],
      ['Aardvark', false],
      ['Beta', false],
      ['Zeta', false],
    ]);
  });

  it.each([
    ['0', 1],
    ['75', 60],
    ['', 5],
    ['ten', 5],
    [' 12 ', 12],
  ])('reads the short threshold %j as %d', (text, minutes) => {
    expect(shortThreshold(text)).toBe(minutes);
  });

  const row = (meetingId: string, projectId: string | null = null, checked = false): ReviewRow => ({ meetingId, title: meetingId, projectId, confidence: 'low', reason: '', checked });
  it('drops short meetings, sends a group member to its new project, and brings back first rows on a re-check', () => {
    const first = [row('a', 'p1', true), row('b'), row('c'), row('d')];
    const extras = { short: [{ meetingId: 'b', title: 'b', seconds: 20, reason: 'short' }], groups: [{ name: 'Hiring', meetingIds: ['c', 'd'], reason: 'same people' }], llmUnavailable: false };
    const withModel = rowsWithExtras(first, first, extras, true);
    expect(withModel.map((r) => [r.meetingId, r.projectId, r.checked])).toEqual([
      ['a', 'p1', true],
      ['c', 'new:0', true],
      ['d', 'new:0', true],
    ]);
    // A lower threshold no longer counts "b" as short: it comes back from the first list.
    const again = rowsWithExtras(withModel, first, { ...extras, short: [] }, false);
    expect(again.map((r) => r.meetingId)).toEqual(['a', 'c', 'd', 'b']);
  });

  it('creates each used group once, in order, and files the ticked rows only', () => {
    const rows = [row('a', 'new:1', true), row('b', 'new:0', true), row('c', 'new:1', true), row('d', 'p9', false), row('e', 'new:2', false)];
    expect(groupsInUse(rows)).toEqual([0, 1]);
    expect(filingRows(rows, new Map([[0, 'P0'], [1, 'P1']]))).toEqual([
      { meetingId: 'a', projectId: 'P1' },
      { meetingId: 'b', projectId: 'P0' },
      { meetingId: 'c', projectId: 'P1' },
    ]);
  });

  it.each([
    [null, null],
    [0, null],
    [20, { key: 'dur.lt1' }],
    [150, { key: 'dur.m', values: { m: 3 } }],
    [3 * 3600 + 5 * 60, { key: 'dur.hm', values: { h: 3, m: 5 } }],
  ])('writes %j seconds as %j', (seconds, text) => {
    expect(durationText(seconds)).toEqual(text);
  });
});

describe('the auto-filing dialog', () => {
  const projects = [{ id: 'p1', name: 'Apollo' }];
  const done = {
    running: false,
    done: 3,
    total: 3,
    proposals: [proposal('m1', 'Apollo sync', 'high', 'p1'), proposal('m2', 'Interview Ann', 'low'), proposal('m3', 'Interview Bo', 'low')],
  };
  beforeEach(() => {
    for (const f of Object.values(toasts)) f.mockReset();
    localStorage.clear();
    localStorage.setItem('tovrinax.uiLanguage', 'en');
    bridge.calls = [];
    bridge.handlers.clear();
    bridge.answers = {
      classify_batch_start: 3,
      classify_batch_cancel: null,
      classify_batch_extras: { short: [{ meetingId: 'm4', title: 'Pocket dial', seconds: 12, reason: 'silent' }], groups: [{ name: 'Hiring', meetingIds: ['m2', 'm3'] }], llmUnavailable: false },
      auto_title_batch_suggest: [{ meetingId: 'm2', title: '3/2 Interview with Ann' }],
      auto_title_apply: null,
      trash_meetings: 1,
      project_create: { id: 'p-new' },
      classify_apply: { applied: 3, batchId: 'b1' },
      classify_undo: 3,
    };
  });
  afterEach(cleanup);
  const onProjectsChanged = vi.fn();
  const open = (meetingIds: string[] = []) =>
    render(<LanguageProvider><ClassifyBatchDialog open meetingIds={meetingIds} projects={projects} onClose={() => {}} onProjectsChanged={onProjectsChanged} /></LanguageProvider>);
  /** The batch's end, reported once the dialog listens. */
  const finish = async (state: typeof done) => {
    await waitFor(() => expect(bridge.handlers.get(AppEvent.classify_progress)?.size).toBe(1));
    emitEvent(AppEvent.classify_progress, state);
  };

  it('starts on every unfiled meeting, shows the progress and reviews the finished batch', async () => {
    open();
    await waitFor(() => expect(calls(Command.classify_batch_start)).toEqual([{ command: Command.classify_batch_start, args: { meetingIds: null } }]));
    expect((await screen.findByTestId('classify-batch-running')).textContent).toContain('Analyzing 0/3...');
    emitEvent(AppEvent.classify_progress, { running: true, done: 2, total: 3, proposals: [] });
    await waitFor(() => expect(screen.getByTestId('classify-batch-running').textContent).toContain('Analyzing 2/3...'));
    emitEvent(AppEvent.classify_progress, done);

    await screen.findByTestId('classify-batch-rows');
    await waitFor(() => expect(calls(Command.classify_batch_extras)[0]?.args).toEqual({ meetingIds: ['m2', 'm3'], shortMinutes: 5, useLlm: true }));
    await waitFor(() => expect(screen.getAllByTestId('classify-row-title')).toHaveLength(1));
    const rows = screen.getAllByTestId('classify-batch-row');
    expect(rows.map((r) => within(r).getByTestId<HTMLSelectElement>('classify-row-project').value)).toEqual(['p1', 'new:0', 'new:0']);
    expect(within(screen.getByTestId('classify-batch-short')).getByText('Nearly silent')).toBeTruthy();
    expect(within(screen.getByTestId('classify-batch-short')).getByText('under 1 min')).toBeTruthy();
    // Three rows with a project and one short recording.
    expect(screen.getByTestId('classify-batch-apply').textContent).toBe('Apply (4)');
  });

  it('applies titles, the trash, one new project for the group and the filing, and undoes the filing', async () => {
    const listsTold = vi.fn();
    window.addEventListener(WindowEvent.meetingsChanged, listsTold);
    open(['m1', 'm2', 'm3']);
    await finish(done);
    await waitFor(() => expect(screen.getAllByTestId('classify-row-title')).toHaveLength(1));
    fireEvent.change(screen.getByTestId('classify-batch-group-name'), { target: { value: '  Hiring 2027 ' } });
    fireEvent.click(screen.getByTestId('classify-batch-apply'));

    await waitFor(() => expect(calls(Command.classify_apply)).toHaveLength(1));
    expect(calls(Command.classify_batch_start)[0].args).toEqual({ meetingIds: ['m1', 'm2', 'm3'] });
    expect(calls(Command.auto_title_apply).map((c) => c.args)).toEqual([{ meetingId: 'm2', title: '3/2 Interview with Ann' }]);
    expect(calls(Command.trash_meetings).map((c) => c.args)).toEqual([{ meetingIds: ['m4'] }]);
    // The recording moved to the trash leaves the library's lists.
    expect(listsTold).toHaveBeenCalledTimes(1);
    window.removeEventListener(WindowEvent.meetingsChanged, listsTold);
    expect(calls(Command.project_create).map((c) => c.args)).toEqual([{ name: 'Hiring 2027' }]);
    expect(calls(Command.classify_apply)[0].args).toEqual({
      rows: [
        { meetingId: 'm1', projectId: 'p1' },
        { meetingId: 'm2', projectId: 'p-new' },
        { meetingId: 'm3', projectId: 'p-new' },
      ],
    });
    await waitFor(() => expect(toasts.success).toHaveBeenCalled());
    const [text, options] = toasts.success.mock.calls[0];
    expect([text, options.description, options.duration, options.action.label]).toEqual(['3 meetings filed', '1 recording moved to the trash', 15_000, 'Undo']);
    // The undo takes the new project back with the filing: left, it stood empty in the library.
    // A project that was there before stays, emptied or not.
    expect(calls(Command.project_delete)).toEqual([]);
    bridge.answers.project_list = [{ id: 'p1', name: 'Apollo', meetingIds: [] }, { id: 'p-new', name: 'Hiring 2027', meetingIds: [] }];
    bridge.answers.project_delete = 0;
    options.action.onClick();
    await waitFor(() => expect(calls(Command.classify_undo)).toEqual([{ command: Command.classify_undo, args: { batchId: 'b1' } }]));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('3 meetings moved back'));
    await waitFor(() => expect(calls(Command.project_delete).map((c) => c.args)).toEqual([{ projectId: 'p-new' }]));
  });

  it('keeps a new project after the undo when a meeting was filed into it meanwhile', async () => {
    open(['m1', 'm2', 'm3']);
    await finish(done);
    await waitFor(() => expect(screen.getAllByTestId('classify-row-title')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('classify-batch-apply'));
    await waitFor(() => expect(toasts.success).toHaveBeenCalled());
    bridge.answers.project_list = [{ id: 'p1', name: 'Apollo', meetingIds: [] }, { id: 'p-new', name: 'Hiring', meetingIds: ['m9'] }];
    bridge.answers.project_delete = 0;
    const listed = calls(Command.project_list).length;
    toasts.success.mock.calls[0][1].action.onClick();
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('3 meetings moved back'));
    await waitFor(() => expect(calls(Command.project_list)).toHaveLength(listed + 1));
    expect(calls(Command.project_delete)).toEqual([]);
  });

  // The projects an application made for its groups hold its meetings or go again: a filing that
  // failed (nothing is filed then) or that found the group's meetings gone meanwhile left empty
  // projects in the library, and each try again made the same names once more.
  it.each([
    ['the filing fails', () => Promise.reject(new Error('database is locked')), [], 'error'],
    ['the group’s meetings went meanwhile', { applied: 1, batchId: 'b1' }, [], 'success'],
    ['the group is filed', { applied: 3, batchId: 'b1' }, ['m2', 'm3'], 'success'],
  ] as const)('keeps a new project only with meetings in it: %s', async (_, applied, meetingIds, toast) => {
    bridge.answers.classify_apply = applied;
    bridge.answers.project_list = [{ id: 'p1', name: 'Apollo', meetingIds: ['m1'] }, { id: 'p-new', name: 'Hiring', meetingIds }];
    bridge.answers.project_delete = 0;
    open(['m1', 'm2', 'm3']);
    await finish(done);
    await waitFor(() => expect(screen.getAllByTestId('classify-row-title')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('classify-batch-apply'));
    await waitFor(() => expect(toasts[toast]).toHaveBeenCalled());
    expect(calls(Command.project_create)).toHaveLength(1);
    await waitFor(() => expect(calls(Command.project_delete).map((c) => c.args)).toEqual(meetingIds.length ? [] : [{ projectId: 'p-new' }]));
  });

  it('applies title suggestions alone without filing anything', async () => {
    bridge.answers.classify_batch_extras = { short: [], groups: [], llmUnavailable: true };
    open();
    await finish({ ...done, proposals: [proposal('m2', 'Interview Ann', 'low')] });
    await waitFor(() => expect(screen.getAllByTestId('classify-row-title')).toHaveLength(1));
    expect(screen.getByText('No language model is available, so meetings are grouped by their shared tags only.')).toBeTruthy();
    const tick = screen.getByTestId<HTMLInputElement>('classify-row-tick');
    expect([tick.checked, tick.disabled, tick.title]).toEqual([false, true, 'Choose a project first']);
    fireEvent.click(screen.getByTestId('classify-batch-apply'));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith('1 title changed'));
    expect(calls(Command.classify_apply)).toEqual([]);
    expect(calls(Command.project_create)).toEqual([]);
  });

  it('keeps the ticks and projects changed while the model still groups the rest', async () => {
    let answerExtras: () => void = () => {};
    const extras = bridge.answers.classify_batch_extras;
    bridge.answers.classify_batch_extras = () => new Promise((resolve) => (answerExtras = () => resolve(extras)));
    open();
    await finish(done);
    await screen.findByTestId('classify-batch-rows');
    await waitFor(() => expect(calls(Command.classify_batch_extras)).toHaveLength(1));
    const row = (title: string) => screen.getAllByTestId('classify-batch-row').find((r) => r.textContent?.includes(title))!;
    fireEvent.click(within(row('Apollo sync')).getByTestId('classify-row-tick'));
    fireEvent.change(within(row('Interview Bo')).getByTestId('classify-row-project'), { target: { value: 'p1' } });
    await act(async () => answerExtras());
    await waitFor(() => expect(screen.getByTestId('classify-batch-groups')).toBeTruthy());
    expect(within(row('Apollo sync')).getByTestId<HTMLInputElement>('classify-row-tick').checked).toBe(false);
    expect(within(row('Interview Bo')).getByTestId<HTMLSelectElement>('classify-row-project').value).toBe('p1');
    expect(within(row('Interview Ann')).getByTestId<HTMLSelectElement>('classify-row-project').value).toBe('new:0');
  });

  it('checks the short list again with the typed threshold, without the model', async () => {
    open();
    await finish(done);
    await screen.findByTestId('classify-batch-short');
    bridge.answers.classify_batch_extras = { short: [], groups: [], llmUnavailable: false };
    fireEvent.change(screen.getByTestId('classify-batch-threshold'), { target: { value: '90' } });
    fireEvent.click(screen.getByTestId('classify-batch-recheck'));
    await waitFor(() => expect(calls(Command.classify_batch_extras)).toHaveLength(2));
    expect(calls(Command.classify_batch_extras)[1].args).toEqual({ meetingIds: ['m2', 'm3', 'm4'], shortMinutes: 60, useLlm: false });
    expect(screen.getByTestId<HTMLInputElement>('classify-batch-threshold').value).toBe('60');
    // The earlier groups stay.
    await waitFor(() => expect(screen.queryAllByTestId('classify-batch-short-row')).toHaveLength(0));
    expect(screen.getByTestId('classify-batch-groups')).toBeTruthy();
  });

  // Recordings that heard nothing have no lines for the batch to weigh: they still come up as
  // short or silent, as do unfiled meetings the batch made no proposal for.
  it('offers the unfiled meetings the batch could not weigh as short or silent', async () => {
    bridge.answers.classify_batch_start = 0;
    bridge.answers.classify_batch_state = { running: false, done: 0, total: 0, proposals: [], unfiled: ['m5', 'm6', 'm7'] };
    bridge.answers.classify_batch_extras = (args?: { meetingIds?: string[] }) => ({
      short: (args?.meetingIds ?? []).map((meetingId) => ({ meetingId, title: `Import ${meetingId}`, seconds: 10, reason: 'short' })),
      groups: [],
      llmUnavailable: false,
    });
    open();
    await waitFor(() => expect(calls(Command.classify_batch_extras)[0]?.args).toEqual({ meetingIds: ['m5', 'm6', 'm7'], shortMinutes: 5, useLlm: true }));
    expect(within(await screen.findByTestId('classify-batch-short')).getByText('Short or silent recordings (3)')).toBeTruthy();
    expect(screen.getAllByTestId('classify-batch-short-row')).toHaveLength(3);
  });

  it('keeps the end of a short batch that was reported before the start answered', async () => {
    let answer: (n: number) => void = () => {};
    bridge.answers.classify_batch_start = () => new Promise<number>((resolve) => (answer = resolve));
    open();
    await finish(done);
    answer(3);
    expect(await screen.findByTestId('classify-batch-rows')).toBeTruthy();
    expect(screen.queryByTestId('classify-batch-running')).toBeNull();
  });

  it('says there is nothing to file, and a refused start shows its text and the current state', async () => {
    bridge.answers.classify_batch_start = () => Promise.reject(new Error('資料庫尚未就緒'));
    bridge.answers.classify_batch_state = { running: false, done: 0, total: 0, proposals: [] };
    open();
    await waitFor(() => expect(toasts.info).toHaveBeenCalledWith('資料庫尚未就緒'));
    expect((await screen.findByTestId('classify-batch-nothing')).textContent).toBe('Nothing to file: no unfiled meeting fits a project.');
    expect(calls(Command.classify_batch_extras)).toEqual([]);
  });
});
