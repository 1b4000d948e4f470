// The batch import dialog: the file list built from picks, the start request it sends, and the
// follow-up of the queue's updates (speaker analysis once per meeting, one notice per batch).
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, useLanguage: () => ({ lang: 'en', t: text }) }));
const toasts: [string, string][] = [];
vi.mock('../components/toast', () => ({
  toast: {
    success: (m: string) => toasts.push(['success', m]),
    warning: (m: string) => toasts.push(['warning', m]),
    error: (m: string) => toasts.push(['error', m]),
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
let config = { selectedLanguage: 'ja', transcriptModelConfig: { provider: 'localWhisper', model: 'small' } };
vi.mock('../config/ConfigContext', () => ({ useConfig: () => config }));
const refetchMeetings = vi.fn(async () => {});
const noteArrived = vi.fn();
vi.mock('../meetings/SidebarProvider', () => ({ useSidebar: () => ({ refetchMeetings, noteArrived }) }));
const navigate = vi.fn();
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigate(to) }));

const { BatchImportDialog, BatchImportHost, openBatchImport, fromLocalInputValue, toLocalInputValue, sortFilesByRecordedAt, formatDuration, formatRecordedDay } = await import(
  './BatchImportDialog'
);

const file = (name: string, recordedAt: string | null, extra: Record<string, unknown> = {}) => ({
  path: `/rec/${name}`,
  filename: name,
  title: name.replace(/\.\w+$/, ''),
  recordedAt,
  dateSource: recordedAt ? 'filename' : null,
  durationSeconds: 125,
  sizeBytes: 1000,
  error: null,
  ...extra,
});
const job = (id: number, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  path: `/rec/${id}.wav`,
  filename: `${id}.wav`,
  title: `Meeting ${id}`,
  recordedAt: '2024-03-15T06:30:00+00:00',
  projectId: null,
  status,
  progress: 0,
  message: '',
  error: null,
  meetingId: null,
  warnings: [],
  skipReason: null,
  ...extra,
});

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const onProjectsChanged = vi.fn();
const onOpenChange = vi.fn();

const dialog = (open: boolean) => (
  <BatchImportDialog open={open} onOpenChange={onOpenChange} projects={[{ id: 'p1', name: 'Finance' }]} initialProjectId={null} onProjectsChanged={onProjectsChanged} />
);
async function mount(open = true) {
  const view = render(dialog(open));
  await act(async () => {});
  return view;
}
const rows = () => screen.getAllByTestId('batch-file');
const rowTitles = () => rows().map((row) => (within(row).getByRole('textbox') as HTMLInputElement).value);
const update = async (jobs: unknown[], running: boolean) => {
  await act(async () => emitEvent(AppEvent.batch_import_updated, { jobs, running }));
};

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  localStorage.clear();
  vi.clearAllMocks();
  config = { selectedLanguage: 'ja', transcriptModelConfig: { provider: 'localWhisper', model: 'small' } };
  bridge.answers = {
    api_list_templates: [{ id: 'standard_meeting', name: 'Standard' }],
    batch_import_status: { jobs: [], running: false },
    batch_import_start: (args: { files: unknown[] }) => ({ jobs: args.files.map((_, i) => job(i, 'queued')), running: true }),
    project_create: { id: 'p-new', name: 'Q2' },
    diarization_auto_run: null,
    api_save_meeting_summary_language: { language: 'ja', storage: 'metadata' },
    batch_import_process_skipped: { jobs: [job(3, 'queued')], running: true },
    batch_import_cancel: { jobs: [job(1, 'cancelled')], running: false },
  };
});
afterEach(cleanup);

describe('batch import dialog', () => {
  // Each language puts its own spaces around the bold recording time: Spanish reads "la hora de
  // grabación: decide…", Japanese "各ファイルの録音日時を確認…", with no space the dialog adds.
  it('runs its description around the recording time with no space of its own', async () => {
    await mount();
    expect(screen.getByText('batch.s6', { selector: 'strong' }).parentElement?.textContent).toBe('batch.x2batch.s6batch.x3');
  });

  it('keeps one sorted row per picked file and sends only the readable ones', async () => {
    await mount();
    expect(calls(Command.api_list_templates)).toHaveLength(1);
    expect(calls(Command.batch_import_status)).toHaveLength(1);

    const march = file('會議_20240315_1430.wav', '2024-03-15T06:30:00+00:00');
    const broken = file('broken.wav', null, { error: 'Failed to open the file', durationSeconds: 0 });
    bridge.answers.batch_import_pick_files = [march, broken];
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    // The same file picked again, plus an older one: one row each, oldest first.
    const january = file('jan.wav', '2024-01-02T09:00:00+00:00', { dateSource: 'modified' });
    bridge.answers.batch_import_pick_files = [march, january];
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    expect(rowTitles()).toEqual(['jan', '會議_20240315_1430', 'broken']);
    // Each row's remove button is named for its file, not by its "×".
    expect(rows().map((row) => within(row).getByTestId('batch-remove').getAttribute('aria-label'))).toEqual(
      ['jan.wav', '會議_20240315_1430.wav', 'broken.wav'].map((name) => `batch.removeFile {"name":"${name}"}`),
    );
    expect(rows().map((row) => row.firstElementChild!.textContent)).toEqual(['1', '2', '–']);
    expect(within(rows()[2]).getByRole('textbox')).toHaveProperty('disabled', true);
    expect(screen.getAllByTestId('batch-date-note').map((n) => n.textContent)).toEqual(['batch.x6', 'batch.x5', 'batch.x8']);
    expect(screen.getByTestId('batch-start').textContent).toBe('batch.s20 {"n":2}');

    // Clearing a date moves the row after the dated ones.
    fireEvent.change(within(rows()[0]).getByLabelText('batch.s6'), { target: { value: '' } });
    expect(rowTitles()).toEqual(['會議_20240315_1430', 'broken', 'jan']);
    expect(screen.getAllByTestId('batch-date-note')[2].textContent).toBe('batch.x8');
    fireEvent.change(within(rows()[0]).getByRole('textbox'), { target: { value: 'Budget review' } });

    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    expect(calls(Command.batch_import_start)).toEqual([
      {
        files: [
          { path: march.path, title: 'Budget review', recordedAt: march.recordedAt },
          { path: january.path, title: 'jan', recordedAt: null },
        ],
        options: { projectId: null, language: 'ja', model: 'small', provider: 'localWhisper', templateId: 'standard_meeting', summaryLanguage: null, summarize: true },
      },
    ]);
    expect(screen.queryByTestId('batch-files')).toBeNull();
    expect(screen.getAllByTestId('batch-job')).toHaveLength(2);
  });

  // A cleared title is sent empty, and the job is then called by the batch's fallback name: the
  // field shows that name rather than standing blank. A title of blanks alone (spaces, tabs, the
  // full-width space) is one the job trims to nothing, and is shown and sent as a cleared one.
  it('shows the name a cleared or blank title falls back to', async () => {
    await mount();
    const blanks = ['', '   ', '\t', '\u3000', ' \u3000\t '];
    bridge.answers.batch_import_pick_files = [...blanks, ' Q3 '].map((_, i) => file(`${i}.wav`, null));
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    const titles = rows().map((row) => within(row).getByRole('textbox') as HTMLInputElement);
    [...blanks, ' Q3 '].forEach((typed, i) => fireEvent.change(titles[i], { target: { value: typed } }));
    for (const title of titles.slice(0, blanks.length)) {
      expect(title.value).toBe('');
      expect(title.placeholder).toBe('batch.untitled');
    }
    expect(titles[blanks.length].value).toBe(' Q3 ');
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    const sent = calls(Command.batch_import_start)[0] as { files: { title: string }[] };
    expect(sent.files.map((f) => f.title)).toEqual([
      ...blanks.map(() => ''),
      ' Q3 ',
    ]);
  });

  it("says a file's or a job's failure in the interface language, never the decoder's or the system's words", async () => {
    await mount();
    const cases = [
      // [the text the back end gave, what the row says]
      ['Failed to probe audio format: Invalid data found when processing input', 'failure.notAudio'],
      ['Failed to read audio file: Permission denied (os error 13)', 'failure.noPermission'],
      ['Diese Datei ist zu groß.', 'Diese Datei ist zu groß.'],
      ['whisper model failed to load', 'v187.err.generic'],
    ];
    bridge.answers.batch_import_pick_files = cases.map(([error], i) => file(`${i}.wav`, null, { error, durationSeconds: 0 }));
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    const shown = (row: HTMLElement) => row.querySelector('.text-red-600')?.textContent;
    expect(rows().map(shown)).toEqual(cases.map(([, sentence]) => sentence));

    await update(cases.map(([error], i) => job(i, 'failed', { error })), false);
    expect(screen.getAllByTestId('batch-job').map(shown)).toEqual(cases.map(([, sentence]) => sentence));
  });

  it('creates a new project first and refuses one without a name', async () => {
    await mount();
    bridge.answers.batch_import_pick_files = [file('a.wav', '2024-03-15T06:30:00+00:00')];
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    fireEvent.change(screen.getByTestId('batch-project'), { target: { value: '__new__' } });
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    expect(toasts).toEqual([['error', 'batch.s4']]);
    expect(calls(Command.project_create)).toEqual([]);
    expect(calls(Command.batch_import_start)).toEqual([]);

    fireEvent.change(screen.getByTestId('batch-new-project'), { target: { value: '  Q2  ' } });
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    expect(calls(Command.project_create)).toEqual([{ name: 'Q2' }]);
    expect((calls(Command.batch_import_start)[0] as { options: { projectId: string } }).options.projectId).toBe('p-new');
    expect(onProjectsChanged).toHaveBeenCalled();
  });

  it.each([
    ['a chosen language', 'ja', 'localWhisper', 'ja'],
    ['the automatic language', 'auto', 'localWhisper', null],
    ['a provider that detects the language itself', 'ja', 'parakeet', null],
  ])('sends the language for %s', async (_, selectedLanguage, provider, expected) => {
    config = { selectedLanguage, transcriptModelConfig: { provider, model: 'm' } };
    await mount();
    bridge.answers.batch_import_pick_files = [file('a.wav', null)];
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    expect((calls(Command.batch_import_start)[0] as { options: { language: unknown } }).options.language).toBe(expected);
  });

  it('shows a failed pick or start as an error notice', async () => {
    await mount();
    bridge.answers.batch_import_pick_files = () => {
      throw new Error('A problem occurred; the details are written to the log file. Try again.');
    };
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    bridge.answers.batch_import_pick_files = [file('a.wav', null)];
    bridge.answers.batch_import_start = () => {
      throw new Error('找不到這個專案');
    };
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    expect(toasts).toEqual([
      ['error', 'batch.s3'],
      ['error', 'batch.s5'],
    ]);
    expect(rowTitles()).toEqual(['a']);
  });

  it('follows finished meetings once and announces each batch started here once, also while hidden', async () => {
    localStorage.setItem('summaryLanguageDefault', 'ja');
    const view = await mount(false);
    // The user starts a batch from the dialog and closes it; the queue answers with `queue`.
    const startBatch = async (names: string[], queue: unknown[]) => {
      view.rerender(dialog(true));
      bridge.answers.batch_import_pick_files = names.map((name) => file(name, null));
      bridge.answers.batch_import_start = { jobs: queue, running: true };
      await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
      await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
      view.rerender(dialog(false));
    };
    await startBatch(['1.wav', '2.wav'], [job(1, 'queued'), job(2, 'queued')]);
    const done = job(1, 'done', { meetingId: 'm1' });
    await update([done, job(2, 'transcribing', { progress: 40 })], true);
    await update([done, job(2, 'failed', { error: 'Failed to decode' })], false);
    await update([done, job(2, 'failed')], false);
    await act(async () => {});
    expect(calls(Command.diarization_auto_run)).toEqual([{ meetingId: 'm1' }]);
    expect(calls(Command.api_save_meeting_summary_language)).toEqual([{ meetingId: 'm1', summaryLanguage: 'ja' }]);
    expect(toasts).toEqual([['warning', 'batch.s1 {"n":1}']]);
    expect(refetchMeetings).toHaveBeenCalled();

    // A later batch ends well while the earlier one's failed job is still listed: announced again,
    // as a success.
    await startBatch(['3.wav'], [done, job(2, 'failed'), job(3, 'queued')]);
    await update([done, job(2, 'failed'), job(3, 'queued')], true);
    await update([done, job(2, 'failed'), job(3, 'done', { meetingId: 'm3' })], false);
    expect(toasts.at(-1)).toEqual(['success', 'batch.s2']);

    // A watched folder's file in the same queue, after the list was cleared: its meeting is
    // followed up, but it is no batch of this window's and moves nothing in the library.
    await update([job(4, 'transcribing', { path: '/watched/4.wav' })], true);
    await update([job(4, 'failed', { path: '/watched/4.wav' }), job(5, 'done', { path: '/watched/5.wav', meetingId: 'm5' })], false);
    await act(async () => {});
    expect(toasts).toEqual([
      ['warning', 'batch.s1 {"n":1}'],
      ['success', 'batch.s2'],
    ]);
    expect(calls(Command.diarization_auto_run)).toEqual([{ meetingId: 'm1' }, { meetingId: 'm3' }, { meetingId: 'm5' }]);
    expect(noteArrived.mock.calls).toEqual([[['m1']], [['m3']]]);
  });

  it.each([
    ['the queue read when the window starts', { jobs: [job(1, 'done', { meetingId: 'm1' }), job(2, 'transcribing')], running: true }],
    ['the first update, when that read failed', new Error('Failed to read the import queue')],
  ])('leaves the meetings of jobs finished before the window first looked as they are: %s', async (_, status) => {
    // A reloaded or second window: job 1 was followed up by the window that saw it finish, and the
    // user may have chosen another summary language for its meeting since.
    localStorage.setItem('summaryLanguageDefault', 'en');
    bridge.answers.batch_import_status = status;
    render(<BatchImportHost />);
    await act(async () => {});
    const old = job(1, 'done', { meetingId: 'm1' });
    await update([old, job(2, 'transcribing')], true);
    await update([old, job(2, 'done', { meetingId: 'm2' })], false);
    await act(async () => {});
    expect(calls(Command.api_save_meeting_summary_language)).toEqual([{ meetingId: 'm2', summaryLanguage: 'en' }]);
    expect(calls(Command.diarization_auto_run)).toEqual([{ meetingId: 'm2' }]);
  });

  it("hands the library the meetings of the batch it started, once, to show them where they are dated", async () => {
    bridge.answers.batch_import_start = (args: { files: { path: string }[] }) => ({
      jobs: [job(7, 'transcribing', { path: '/watched/x.wav' }), ...args.files.map((f, i) => job(i, 'queued', { path: f.path }))],
      running: true,
    });
    bridge.answers.batch_import_pick_files = [file('a.wav', '2024-03-15T06:30:00+00:00'), file('b.wav', '2024-04-02T09:00:00+00:00')];
    await mount();
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    const finished = [
      job(7, 'done', { path: '/watched/x.wav', meetingId: 'm7' }),
      job(0, 'done', { path: '/rec/a.wav', meetingId: 'm0' }),
      job(1, 'failed', { path: '/rec/b.wav', meetingId: 'm1' }),
    ];
    await update(finished, false);
    await update(finished, true);
    await update(finished, false);
    expect(noteArrived.mock.calls).toEqual([[['m0', 'm1']]]);
  });

  it('drives the queue: process a skipped job, cancel all, open a finished meeting', async () => {
    bridge.answers.batch_import_status = {
      jobs: [
        job(1, 'transcribing', { progress: 35, message: '轉錄中' }),
        job(2, 'done', { meetingId: 'm 2', projectId: 'gone' }),
        job(3, 'skipped', { message: '太短，已跳過（會議已儲存）', meetingId: 'm3', skipReason: 'short' }),
      ],
      running: true,
    };
    await mount();
    const jobs = screen.getAllByTestId('batch-job');
    expect(within(jobs[0]).getByTestId('batch-job-message').textContent).toBe('轉錄中 35%');
    expect(jobs[1].textContent).toContain('batch.s23');
    await act(async () => fireEvent.click(within(jobs[2]).getByTestId('batch-process-anyway')));
    expect(calls(Command.batch_import_process_skipped)).toEqual([{ jobIds: [3] }]);

    await act(async () => fireEvent.click(screen.getByTestId('batch-cancel')));
    expect(calls(Command.batch_import_cancel)).toEqual([undefined]);
    expect(screen.getAllByTestId('batch-job').map((j) => j.dataset.status)).toEqual(['cancelled']);

    await update([job(2, 'done', { meetingId: 'm 2' })], false);
    fireEvent.click(screen.getByRole('button', { name: 'Meeting 2' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(navigate).toHaveBeenCalledWith('/meeting-details?id=m%202');
  });
});

describe('batch import in the frame', () => {
  it('opens with the asked project and tells the other project lists about new meetings', async () => {
    bridge.answers.project_list = [{ id: 'p1', name: 'Finance' }];
    bridge.answers.batch_import_pick_files = [file('a.wav', null)];
    render(<BatchImportHost />);
    expect(screen.queryByTestId('batch-import')).toBeNull();
    await act(async () => openBatchImport('p1'));
    expect(calls(Command.project_list)).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByTestId('batch-pick')));
    expect((screen.getByTestId('batch-project') as HTMLSelectElement).value).toBe('p1');
    await act(async () => fireEvent.click(screen.getByTestId('batch-start')));
    expect((calls(Command.batch_import_start)[0] as { options: { projectId: string } }).options.projectId).toBe('p1');

    let changed = 0;
    const listener = () => (changed += 1);
    window.addEventListener(WindowEvent.projectsChanged, listener);
    await update([job(0, 'summarizing', { meetingId: 'm0', projectId: 'p1' })], true);
    window.removeEventListener(WindowEvent.projectsChanged, listener);
    expect(changed).toBe(1);
    expect(calls(Command.project_list)).toHaveLength(2);
  });
});

describe('batch import helpers', () => {
  it('turns date-time-local values into instants and back', () => {
    const iso = fromLocalInputValue('2024-03-15T14:30');
    expect(iso).toMatch(/Z$/);
    expect(toLocalInputValue(iso)).toBe('2024-03-15T14:30');
    for (const bad of ['', '2024-03-15', '2024-02-30T10:00', 'x2024-03-15T14:30']) expect(fromLocalInputValue(bad)).toBeNull();
    expect(toLocalInputValue('not a date')).toBe('');
    expect(formatRecordedDay('garbage-text-here', 'en')).toBe('garbage-te');
    expect(formatRecordedDay('2024-03-15T14:30:00', 'en')).toBe('Mar 15, 2024');
    expect(formatRecordedDay('2024-03-15T14:30:00', 'de')).toBe('15. März 2024');
  });

  it('orders files oldest first, undated last, ties by name', () => {
    const names = sortFilesByRecordedAt([
      { filename: 'b', recordedAt: null },
      { filename: 'z', recordedAt: '2024-01-01T00:00:00Z' },
      { filename: 'a', recordedAt: 'bad' },
      { filename: 'y', recordedAt: '2024-01-01T00:00:00Z' },
      { filename: 'x', recordedAt: '2023-12-31T00:00:00Z' },
    ]).map((f) => f.filename);
    expect(names).toEqual(['x', 'y', 'z', 'a', 'b']);
  });

  it.each([
    [125.4, 'projectsLib.x13 {"m":2,"s":5}'],
    [-3, 'projectsLib.x13 {"m":0,"s":0}'],
    [3725, 'projectsLib.x12 {"h":1,"m":2}'],
  ])('formats %s seconds', (seconds, expected) => {
    expect(formatDuration(seconds, text)).toBe(expected);
  });
});
