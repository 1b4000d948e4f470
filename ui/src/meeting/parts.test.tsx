import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// The answers by command, kept as the fake bridge's answers.
let handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const argsOf = (command: string) => bridge.calls.find((call) => call.command === command)?.args;
const callsOf = (command: string) => bridge.calls.filter((call) => call.command === command);
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
let language = 'en';
vi.mock('../i18n', async (original) => ({
  joinList: (await original<typeof import('../i18n')>()).joinList,
  getActiveLanguage: () => language,
  useT: () => text,
  translateActiveMessage: text,
  useDateFormat: () => ({ date: () => '16 Jan 2027', dateTime: () => '17 Dec 2026, 09:00' }),
}));
const toasts: unknown[] = [];
vi.mock('../components/toast', () => ({
  toast: {
    error: (_title: unknown, options?: { description?: unknown }) => toasts.push(options?.description),
    success: (title: unknown) => toasts.push(title),
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));
const navigate = vi.fn();
vi.mock('../lib/router', () => ({ navigate: (to: string) => navigate(to) }));

const { formatPartDuration, MeetingPartsPanel, partSeparators, partsErrorText, priorSummaryText, ResumeRecordingButton } = await import('./parts');

const part = (partIndex: number, offsetSeconds: number, durationSeconds: number, origin = 'resume', startedAt = '') => ({
  partIndex,
  offsetSeconds,
  durationSeconds,
  startedAt,
  origin,
});

beforeEach(() => {
  bridge.answers = handlers = {};
  bridge.calls.length = 0;
  toasts.length = 0;
  sessionStorage.clear();
});
afterEach(cleanup);

describe('texts of parts', () => {
  it.each([
    [65, '1:05'],
    [3725, '1:02:05'],
    [0, '0:00'],
    [-4, '0:00'],
    [59.9, '0:59'],
  ])('shows %s s as %s', (seconds, shown) => expect(formatPartDuration(seconds)).toBe(shown));

  it.each([
    ['resume.unavailable.partFiles', 'resume.reason.partFiles'],
    ['merge.notLatest', 'merge.err.changedSince'],
    ['merge.expired', 'merge.err.expired'],
    ['資料庫尚未就緒', '資料庫尚未就緒'],
    ['merge.lostWork:speakers,transcript', 'merge.lostWork {"changes":"merge.kind.speakers, merge.kind.transcript"}'],
  ])('reads the refusal %s as %s', (error, shown) => expect(partsErrorText(new Error(error))).toBe(shown));

  it('lists the work an undo would lose as the interface language writes a list', () => {
    language = 'zh-TW';
    expect(partsErrorText(new Error('merge.lostWork:speakers,transcript'))).toBe('merge.lostWork {"changes":"merge.kind.speakers、merge.kind.transcript"}');
    language = 'en';
  });

  it.each([
    ['{"markdown":"# Notes"}', '# Notes'],
    ['{"md":"short"}', 'short'],
    ['"plain"', 'plain'],
    ['{"a":1}', '{\n  "a": 1\n}'],
    ['not json', 'not json'],
  ])('shows the prior summary %s as its text', (stored, shown) => expect(priorSummaryText(stored)).toBe(shown));
});

describe('separators', () => {
  const lines = [
    { id: 'a', start: 0 },
    { id: 'b', start: 599.96 },
    { id: 'c', start: 950 },
    { id: 'd', start: 2000 },
  ];
  it('marks the first line of each later part, a little early included', () => {
    const separators = partSeparators([part(1, 0, 600, 'record'), part(2, 600, 300), part(3, 900, 0, 'merge')], lines);
    expect([...separators.keys()]).toEqual(['b', 'c']);
    expect(separators.get('b')).toBe('parts.separatorResume {"time":"10:00"}');
    expect(separators.get('c')).toBe('parts.separatorMerge {"time":"15:00"}');
  });
  it('gives a part with no line in its stretch no separator', () => {
    expect(partSeparators([part(2, 100, 50)], lines).size).toBe(0);
    expect(partSeparators([part(1, 0, 10, 'record')], lines).size).toBe(0);
  });
});

describe('meeting page pieces', () => {
  const merge = { mergeId: 'merge-1', secondaryTitle: 'Weekly', expiresAt: 'e', canUndo: true, changedSince: ['speakers'] };

  it('undoes a merge only after the user agreed to lose the work named in the question', async () => {
    const questions: string[] = [];
    let answer = 'Cancel';
    handlers[Command.plugin_dialog_message] = (args) => {
      questions.push(String(args.message));
      return answer;
    };
    handlers.meeting_merge_info = () => merge;
    handlers.meeting_prior_summaries = () => [];
    handlers.meeting_merge_undo = () => null;
    render(<MeetingPartsPanel meetingId="m" parts={[part(1, 0, 60, 'record'), part(2, 60, 30, 'merge')]} />);
    await act(async () => {});
    expect(screen.getByTestId('merge-line').textContent).toContain('merge.mergedFrom {"title":"Weekly"}');
    expect(screen.getByTestId('merge-undo').getAttribute('title')).toBe('merge.undoHint {"date":"16 Jan 2027"}');

    await act(async () => fireEvent.click(screen.getByTestId('merge-undo')));
    expect(questions[0]).toContain('merge.undoConfirm {"title":"Weekly"}');
    expect(questions[0]).toContain('merge.lostWork {"changes":"merge.kind.speakers"}');
    expect(callsOf(Command.meeting_merge_undo).length > 0).toBe(false);

    answer = 'Ok';
    await act(async () => fireEvent.click(screen.getByTestId('merge-undo')));
    expect(argsOf(Command.meeting_merge_undo)).toEqual({ mergeId: 'merge-1', acceptLosingChanges: true });
    expect(toasts).toEqual(['merge.undone']);
  });

  it('says a merge past its days can no longer be undone, and takes the undo away', async () => {
    handlers[Command.plugin_dialog_message] = () => 'Ok';
    let info: unknown = { ...merge, changedSince: [] };
    handlers.meeting_merge_info = () => info;
    handlers.meeting_prior_summaries = () => [];
    handlers.meeting_merge_undo = () => {
      info = null;
      throw new Error('merge.expired');
    };
    render(<MeetingPartsPanel meetingId="m" parts={[part(1, 0, 60, 'record')]} />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByTestId('merge-undo')));
    expect(toasts).toEqual(['merge.err.expired']);
    await act(async () => {});
    expect(screen.queryByTestId('merge-undo')).toBeNull();
  });

  it('offers no undo once the meeting was continued after the merge', async () => {
    handlers.meeting_merge_info = () => ({ ...merge, canUndo: false, changedSince: [] });
    handlers.meeting_prior_summaries = () => [];
    render(<MeetingPartsPanel meetingId="m" parts={[part(1, 0, 60, 'record')]} />);
    await act(async () => {});
    const button = screen.getByTestId('merge-undo') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('merge.err.changedSince');
  });

  it('shows no strip for a meeting of one part without prior summaries', async () => {
    handlers.meeting_prior_summaries = () => [];
    render(<MeetingPartsPanel meetingId="m" parts={[part(1, 0, 60, 'record')]} />);
    await act(async () => {});
    expect(screen.queryByTestId('meeting-parts')).toBeNull();
  });

  it('lists the parts and opens the prior summaries', async () => {
    handlers.meeting_prior_summaries = () => [
      { id: 'p1', reason: 'resume', sourceTitle: null, summaryJson: '{"markdown":"old notes"}', createdAt: 'c' },
    ];
    render(<MeetingPartsPanel meetingId="m" parts={[part(1, 0, 65, 'record'), part(2, 65, 3660, 'crash_resume')]} />);
    await act(async () => {});
    const chips = screen.getAllByTestId('meeting-part').map((chip) => chip.textContent);
    expect(chips).toEqual(['1. 0:00–1:05', '2. 1:05–1:02:05 · parts.resumedAt {"time":""}']);
    fireEvent.click(screen.getByTestId('prior-summaries-toggle'));
    expect(screen.getByText('old notes')).toBeTruthy();
    expect(screen.getByTestId('prior-summaries-toggle').textContent).toContain('parts.priorResume');
  });

  it('continues a meeting through the home page and shows a refusal', async () => {
    handlers.recording_resume_check = () => ({ ok: true, reason: null, durationSeconds: 65 });
    render(<ResumeRecordingButton meetingId="m" />);
    await act(async () => {});
    const button = screen.getByTestId('resume-recording') as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(button.title).toBe('resume.buttonHint {"length":"1:05"}');
    handlers.recording_resume_prepare = () => new Error('resume.unavailable.noFolder');
    await act(async () => fireEvent.click(button));
    expect(toasts).toEqual(['resume.reason.noFolder']);
    expect(navigate).not.toHaveBeenCalled();

    handlers.recording_resume_prepare = () => ({ meetingId: 'm', title: 'Weekly', partIndex: 2, offsetSeconds: 65, folder: '/f' });
    await act(async () => fireEvent.click(button));
    expect(argsOf(Command.recording_resume_prepare)).toEqual({ meetingId: 'm', origin: 'resume' });
    expect(JSON.parse(sessionStorage.getItem('resume_target') ?? 'null')).toMatchObject({ title: 'Weekly', partIndex: 2 });
    expect(sessionStorage.getItem('autoStartRecording')).toBe('true');
    expect(navigate).toHaveBeenCalledWith('/');
  });

  it('is disabled with the reason while the meeting cannot be continued, and asks again until it can', async () => {
    vi.useFakeTimers();
    try {
      const answers: unknown[] = [
        { ok: false, reason: 'partFiles', durationSeconds: 0 },
        new Error('database is locked'),
        { ok: true, reason: null, durationSeconds: 3 },
      ];
      handlers.recording_resume_check = () => answers.shift();
      render(<ResumeRecordingButton meetingId="m" />);
      await act(async () => {});
      const button = screen.getByTestId('resume-recording') as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      expect(button.title).toBe('resume.reason.partFiles');
      await act(async () => vi.advanceTimersByTime(3000));
      expect(button.disabled).toBe(true);
      await act(async () => vi.advanceTimersByTime(3000));
      expect(button.disabled).toBe(false);
      await act(async () => vi.advanceTimersByTime(30_000));
      expect(callsOf(Command.recording_resume_check)).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
