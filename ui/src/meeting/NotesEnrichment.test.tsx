// The enrichment section under the summary against a table of status records: when it shows,
// which new pass it offers, the items with their AI lines, and the re-read on the event.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { DICTIONARIES } from '../i18n';
import { clockText, NotesEnrichmentSection, retryOffer, type EnrichStatus } from './NotesEnrichment';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const shown: unknown[] = [];
vi.mock('../components/toast', async (original) => ({
  ...(await original<typeof import('../components/toast')>()),
  toast: { success: () => {}, error: (title: unknown) => shown.push(title) },
}));

const zh = DICTIONARIES['zh-TW'];
const record = (extra: Partial<EnrichStatus> = {}): EnrichStatus => ({
  status: 'completed',
  items: [
    { text: '# 議程', timeSec: null, heading: true, additions: [], status: 'skipped' },
    { text: '- 報價', timeSec: 65, heading: false, additions: [{ text: '含稅 120 萬', t: 3725 }], status: 'ok' },
    { text: '交期', timeSec: null, heading: false, additions: [], status: 'failed' },
  ],
  error: null,
  updatedAt: '2026-12-18T09:00:00Z',
  hasNotes: true,
  stale: false,
  ...extra,
});

let current: EnrichStatus;
beforeEach(() => {
  current = record();
  bridge.answers = { notes_enrich_get: () => current, notes_enrich_retry: null };
  bridge.calls.length = 0;
  shown.length = 0;
});
afterEach(cleanup);

describe('the notes enrichment section', () => {
  it('offers a new pass for a first run, a failure and changed notes, and none while running', () => {
    const cases: [Partial<EnrichStatus>, string | null][] = [
      [{ status: 'none', items: [] }, 'add'],
      [{ status: 'none', items: [], hasNotes: false }, null],
      [{ status: 'failed' }, 'retry'],
      [{ status: 'partial', stale: true }, 'retry'],
      [{ status: 'completed', stale: true }, 'again'],
      [{ status: 'completed' }, null],
      [{ status: 'running', stale: true }, null],
    ];
    for (const [extra, offer] of cases) expect(retryOffer(record(extra))).toBe(offer);
    expect([clockText(65), clockText(3725.9), clockText(-1)]).toEqual(['01:05', '1:02:05', '00:00']);
  });

  it('shows the note lines with their AI lines once the summary is ready', async () => {
    const { rerender } = render(<NotesEnrichmentSection meetingId="m1" summaryReady={false} />);
    expect(bridge.calls).toHaveLength(0);
    rerender(<NotesEnrichmentSection meetingId="m1" summaryReady />);
    const section = await screen.findByTestId('notes-enrichment');
    expect(section.textContent).toContain(zh['enrich.s3']);
    expect(section.textContent).toContain('議程');
    expect(section.textContent).not.toContain('#');
    expect(screen.getAllByTestId('notes-enrichment-item')[0].textContent).toMatch(/^\[01:05\]報價AI\[1:02:05\]含稅 120 萬$/);
    expect(section.textContent).toContain(zh['enrichUi.x2']);
    expect(screen.queryByTestId('notes-enrichment-retry')).toBeNull();
  });

  it('stays hidden without notes or items', async () => {
    current = record({ status: 'none', items: [], hasNotes: false });
    render(<NotesEnrichmentSection meetingId="m1" summaryReady />);
    await waitFor(() => expect(bridge.calls).toHaveLength(1));
    expect(screen.queryByTestId('notes-enrichment')).toBeNull();
  });

  it('asks for a new pass, shows it running and reads again on the event of its meeting only', async () => {
    current = record({ stale: true });
    render(<NotesEnrichmentSection meetingId="m1" summaryReady />);
    fireEvent.click(await screen.findByTestId('notes-enrichment-retry'));
    expect(screen.getByTestId('notes-enrichment-running')).toBeTruthy();
    expect(bridge.calls.filter((c) => c.command === Command.notes_enrich_retry)).toEqual([{ command: Command.notes_enrich_retry, args: { meetingId: 'm1' } }]);

    current = record();
    act(() => emitEvent(AppEvent.notes_enrich_updated, { meetingId: 'other' }));
    expect(bridge.calls.filter((c) => c.command === Command.notes_enrich_get)).toHaveLength(1);
    act(() => emitEvent(AppEvent.notes_enrich_updated, { meetingId: 'm1' }));
    await waitFor(() => expect(screen.queryByTestId('notes-enrichment-running')).toBeNull());
    expect(screen.queryByTestId('notes-enrichment-retry')).toBeNull();
  });

  it('tells the user when the retry is refused', async () => {
    current = record({ status: 'failed', error: 'no model' });
    bridge.answers.notes_enrich_retry = () => {
      throw new Error('資料庫尚未就緒');
    };
    render(<NotesEnrichmentSection meetingId="m1" summaryReady />);
    const retry = await screen.findByTestId('notes-enrichment-retry');
    expect(retry.getAttribute('title')).toBe('no model');
    fireEvent.click(retry);
    await waitFor(() => expect(shown).toHaveLength(1));
    expect(String(shown[0])).toContain('資料庫尚未就緒');
  });

  it('says why the last pass failed by its kind, in the language of the page, without its code', async () => {
    current = record({ status: 'failed', error: `refused|${DICTIONARIES.de['failure.refused']}` });
    render(<NotesEnrichmentSection meetingId="m1" summaryReady />);
    expect((await screen.findByTestId('notes-enrichment-retry')).getAttribute('title')).toBe(DICTIONARIES['zh-TW']['failure.refused']);
  });
});
