import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, translateActiveMessage: text }));

const { confidenceDot, displayText, isMixedSpeech, TranscriptLine, TranscriptLines } = await import('./TranscriptLines');
const { daysSinceDeleted, editedTextToSave, trashEntriesOlderThan } = await import('./transcriptEditing');
type Editing = import('./transcriptEditing').TranscriptEditing;
type Segment = import('./logic').Segment;

afterEach(cleanup);

const segment = (i: number, text = `line ${i}`): Segment => ({
  id: `s${i}`,
  timestamp: i,
  endTime: i + 1,
  text,
  confidence: null,
  speakerKey: null,
  speakerConf: null,
});

function list(count: number) {
  const rows = Array.from({ length: count }, (_, i) => ({ kind: 'line' as const, key: `s${i}`, segment: segment(i) }));
  const onLoadMore = vi.fn();
  const view = render(
    <div style={{ height: 600 }}>
      <TranscriptLines rows={rows} activeId={null} hasMore onLoadMore={onLoadMore} renderLine={(s) => <p data-testid="row">{s.text}</p>} />
    </div>,
  );
  return { view, onLoadMore };
}

describe('transcript lines', () => {
  it('draws short transcripts whole and long ones as a window that follows the scroll', async () => {
    list(9);
    expect(screen.getAllByTestId('row')).toHaveLength(9);
    expect(screen.queryByTestId('transcript-virtual')).toBeNull();
    cleanup();

    const { onLoadMore } = list(20_000);
    const virtual = screen.getByTestId('transcript-virtual');
    expect(virtual.style.height).toBe(`${20_000 * 60}px`);
    const drawn = screen.getAllByTestId('row');
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(40);
    expect(drawn[0].textContent).toBe('line 0');

    const box = screen.getByTestId('transcript-lines');
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: 600 });
    Object.defineProperty(box, 'scrollHeight', { configurable: true, value: 20_000 * 60 });
    box.scrollTop = 20_000 * 60 - 600;
    await act(async () => {
      fireEvent.scroll(box);
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    });
    const atEnd = screen.getAllByTestId('row').map((row) => row.textContent);
    expect(atEnd.length).toBeLessThan(40);
    expect(atEnd.at(-1)).toBe('line 19999');
    expect(onLoadMore).toHaveBeenCalled();
  });
});

function line(editing: Editing | null, text = 'the budge', entry?: ReturnType<Editing['editFor']>) {
  return render(<TranscriptLine segment={segment(1, text)} active={false} playable speakerName={null} editing={editing} entry={entry} onPlay={() => {}} />);
}

describe('a line with editing controls', () => {
  it('saves the trimmed text with the text the line showed, and stays open when the save fails', async () => {
    const save = vi.fn(async () => false);
    const editing: Editing = { editFor: () => undefined, save, revert: vi.fn(async () => {}), remove: vi.fn(async () => {}) };
    line(editing);
    fireEvent.click(screen.getByTestId('segment-edit'));
    const box = screen.getByTestId('segment-editor') as HTMLTextAreaElement;
    expect(box.value).toBe('the budge');
    fireEvent.change(box, { target: { value: '  the budget  ' } });
    await act(async () => {
      fireEvent.keyDown(box, { key: 'Enter' });
    });
    expect(save).toHaveBeenCalledWith('s1', 'the budget', 'the budge');
    expect((screen.getByTestId('segment-editor') as HTMLTextAreaElement).value).toBe('  the budget  ');

    save.mockResolvedValueOnce(true);
    await act(async () => {
      fireEvent.click(screen.getByTestId('segment-save'));
    });
    expect(screen.queryByTestId('segment-editor')).toBeNull();

    // The unchanged text and Escape leave without a call.
    fireEvent.click(screen.getByTestId('segment-edit'));
    fireEvent.keyDown(screen.getByTestId('segment-editor'), { key: 'Enter' });
    fireEvent.click(screen.getByTestId('segment-edit'));
    fireEvent.change(screen.getByTestId('segment-editor'), { target: { value: 'other' } });
    fireEvent.keyDown(screen.getByTestId('segment-editor'), { key: 'Escape' });
    expect(screen.queryByTestId('segment-editor')).toBeNull();
    expect(save).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['no edit row', undefined, { revert: false, mark: false }],
    ['the user edited it', { transcriptId: 's1', originalText: 'old', source: 'user', editedAt: '' }, { revert: true, mark: true }],
    ['the glossary fixed it', { transcriptId: 's1', originalText: 'old', source: 'glossary', editedAt: '' }, { revert: true, mark: false }],
  ])('shows the revert arrow and the edited mark by its edit row: %s', (_name, entry, shows) => {
    const revert = vi.fn(async () => {});
    line({ editFor: () => entry, save: vi.fn(), revert }, 'now', entry);
    expect(!!screen.queryByTestId('segment-revert')).toBe(shows.revert);
    expect(!!screen.queryByTestId('segment-edited')).toBe(shows.mark);
    if (shows.revert) {
      fireEvent.click(screen.getByTestId('segment-revert'));
      expect(revert).toHaveBeenCalledWith('s1', 'now');
    }
  });

  it('offers no controls without an editing interface and no delete without remove', () => {
    line(null);
    expect(screen.queryByTestId('segment-edit')).toBeNull();
    cleanup();
    line({ editFor: () => undefined, save: vi.fn(), revert: vi.fn() });
    expect(screen.getByTestId('segment-edit')).toBeTruthy();
    expect(screen.queryByTestId('segment-delete')).toBeNull();
  });
});

describe('editing helpers', () => {
  it.each([
    ['the budge', ' the budget ', 'the budget'],
    ['the budge', '   ', null],
    [' the budge ', 'the budge ', null],
  ])('editedTextToSave(%j, %j) = %j', (lineText, box, expected) => {
    expect(editedTextToSave(lineText, box)).toBe(expected);
  });

  it('counts whole days since deletion and finds entries older than the limit', () => {
    const now = Date.parse('2025-03-31T12:00:00Z');
    expect(daysSinceDeleted('2025-03-31T00:00:00Z', now)).toBe(0);
    expect(daysSinceDeleted('2025-03-29T11:00:00Z', now)).toBe(2);
    expect(daysSinceDeleted('not a time', now)).toBe(0);
    expect(daysSinceDeleted('2025-04-02T00:00:00Z', now)).toBe(0);
    const entry = (id: number, deletedAt: string) => ({ id, transcriptId: 't', meetingId: 'm', meetingTitle: null, text: '', audioStartTime: null, deletedAt });
    const old = trashEntriesOlderThan([entry(1, '2025-03-01T11:59:59Z'), entry(2, '2025-03-01T12:00:00Z'), entry(3, 'bad')], 30, now);
    expect(old.map((item) => item.id)).toEqual([1]);
  });
});

describe('what a line shows', () => {
  it.each([
    ['um, so uh we start', 'so we start'],
    ['um', 'um'],
    ['  ', '[Silence]'],
    ['Oh well, hmm... Humm stays', 'well, ... Humm stays'],
  ])('displayText(%j) = %j', (text, shown) => {
    expect(displayText(text)).toBe(shown);
  });

  it('bands the confidence and marks long lines of uncertain speakers', () => {
    expect(confidenceDot(0.75)).toEqual({ colour: 'bg-yellow-400', title: '75% confidence - Good confidence' });
    expect(confidenceDot(0.8).title).toBe('80% confidence - High confidence');
    expect(confidenceDot(0.39).colour).toBe('bg-red-500');
    const at = (endTime: number, speakerConf: number | null) => ({ ...segment(0), endTime, speakerConf });
    expect([at(2, 0.5), at(5, 0.5), at(5, 0.6), at(5, null)].map(isMixedSpeech)).toEqual([false, true, false, false]);
  });
});
