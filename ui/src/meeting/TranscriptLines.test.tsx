import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({ useT: () => text, translateActiveMessage: text }));

const { translateMessage } = await import('../i18n/translate');
const { confidenceDot, displayText, isMixedSpeech, TranscriptLine, TranscriptLines } = await import('./TranscriptLines');
const { daysSinceDeleted, editedTextToSave, trashEntriesOlderThan } = await import('./transcriptEditing');
const { correctionPieces, linesWithSpeakerChip, numberUnnamedSpeakers, speakerChipColour, speakerColour, speakerPalette } = await import('./transcriptView');
const { speakerLabel } = await import('./logic');
type Editing = import('./transcriptEditing').TranscriptEditing;
type Segment = import('./logic').Segment;
type Translate = import('../i18n').Translate;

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
  return render(<TranscriptLine segment={segment(1, text)} active={false} playable editing={editing} entry={entry} onPlay={() => {}} />);
}

describe('a line with editing controls', () => {
  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' })],
    ['its cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'transcriptView.x12' }))],
    ['Enter on the unchanged text', () => fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' })],
  ])('names its editor and gives the focus back to the edit button when closed by %s', (_how, close) => {
    const editing: Editing = { editFor: () => undefined, save: vi.fn(async () => true), revert: vi.fn(async () => {}), remove: vi.fn(async () => {}) };
    line(editing);
    const edit = screen.getByTestId('segment-edit');
    edit.focus();
    fireEvent.click(edit);
    const editor = screen.getByRole('textbox', { name: 'transcriptView.x19' });
    expect(document.activeElement).toBe(editor);
    close();
    expect(screen.queryByTestId('segment-editor')).toBeNull();
    expect(document.activeElement).toBe(screen.getByTestId('segment-edit'));
  });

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

type Row = import('./TranscriptLines').TranscriptRowItem;

/** A transcript whose delete buttons take their line away once the back end has answered. */
function Deletable({ start }: { start: Row[] }) {
  const [rows, setRows] = useState(start);
  const editing: Editing = {
    editFor: () => undefined,
    save: vi.fn(async () => true),
    revert: vi.fn(async () => {}),
    remove: async (id) => {
      await Promise.resolve();
      setRows((now) => now.filter((row) => row.key !== id));
    },
  };
  return (
    <TranscriptLines
      rows={rows}
      activeId={null}
      hasMore={false}
      onLoadMore={() => {}}
      renderLine={(s) => <TranscriptLine segment={s} active={false} playable editing={editing} entry={undefined} onPlay={() => {}} />}
    />
  );
}

const lines = (count: number): Row[] => Array.from({ length: count }, (_, i) => ({ kind: 'line', key: `s${i}`, segment: segment(i) }));

describe('deleting a line', () => {
  it.each([
    ['a line in the middle', lines(3), 's1', 's2'],
    ['the last line', lines(3), 's2', 's1'],
    ['a line before the separator of a merged recording', [...lines(2), { kind: 'separator', key: 'recording-2', label: 'Second recording' }, { kind: 'line', key: 's7', segment: segment(7) }] as Row[], 's1', 's7'],
    ['a line of a long transcript', lines(40), 's5', 's6'],
  ])('gives the focus to the next line, or the one before at the end: %s', async (_name, start, gone, next) => {
    render(<Deletable start={start} />);
    const line = document.querySelector(`[data-segment-id="${gone}"]`)!;
    const button = line.querySelector<HTMLButtonElement>('[data-testid="segment-delete"]')!;
    button.focus();
    await act(async () => {
      fireEvent.click(button);
    });
    expect(document.querySelector(`[data-segment-id="${gone}"]`)).toBeNull();
    const focused = document.activeElement;
    expect(focused?.closest('[data-segment-id]')?.getAttribute('data-segment-id')).toBe(next);
    expect(focused?.getAttribute('data-testid')).toBe('segment-delete');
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

  // The trash labels a line by the local calendar day it was deleted on, not by 24-hour spans.
  const at = (day: number, hour: number, minute = 0) => new Date(2025, 2, day, hour, minute).getTime();
  const iso = (day: number, hour: number, minute = 0) => new Date(at(day, hour, minute)).toISOString();
  it.each([
    ['earlier today', 0, iso(31, 0, 5), at(31, 12)],
    ['yesterday late in the evening, read in the morning', 1, iso(30, 23), at(31, 8)],
    ['a minute before midnight, read at midnight', 1, iso(30, 23, 59), at(31, 0)],
    ['two calendar days back, under 48 hours ago', 2, iso(29, 22), at(31, 8)],
    ['two calendar days back, over 48 hours ago', 2, iso(29, 11), at(31, 12)],
    ['later than now (another computer’s clock)', 0, iso(32, 0), at(31, 12)],
    ['at a time that cannot be read', 0, 'not a time', at(31, 12)],
  ])('a line deleted %s is %i days back', (_name, days, deletedAt, now) => {
    expect(daysSinceDeleted(deletedAt, now)).toBe(days);
  });

  it('finds entries older than the limit', () => {
    const now = Date.parse('2025-03-31T12:00:00Z');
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
    // A name's letters are never a filler word's end or start.
    ['Call Mr Böhm today, uh, and Jürgen Söhm', 'Call Mr Böhm today, and Jürgen Söhm'],
    ['Señora Ñoh and Łuh came, eh', 'Señora Ñoh and Łuh came,'],
  ])('in an English meeting displayText(%j) = %j', (text, shown) => {
    expect(displayText(text, '[Silence]', 'en')).toBe(shown);
    // Transcribed as English whatever was spoken.
    expect(displayText(text, '[Silence]', 'auto-translate')).toBe(shown);
  });

  // The same words are words of these languages, or of a meeting whose language nobody knows:
  // shown as they were said.
  it.each([
    ['pt', 'de um grote de um treis'],
    ['pt', 'Eh, é um bom dia'],
    ['de', 'Er kommt um 10 Uhr, oh je'],
    ['es', 'eh, ah, vale'],
    ['nl', 'Er is een probleem'],
    ['da', 'Det er godt, hmm'],
    ['hi', 'hm log ah gaye'],
    ['zh-tw', 'OK um 我們開始'],
    ['auto', 'um, so uh we start'],
    [null, 'um, so uh we start'],
  ])('in a meeting in %j the line %j shows as said', (language, text) => {
    expect(displayText(text, '[Silence]', language)).toBe(text);
    expect(displayText(`  ${text}  `, '[Silence]', language)).toBe(text);
  });

  it('says an empty line is silence in every language', () => {
    for (const language of ['en', 'pt', null]) expect(displayText(' \n ', '[Silence]', language)).toBe('[Silence]');
  });

  it('bands the confidence and marks long lines of uncertain speakers', () => {
    const english: Translate = (key, values) => translateMessage('en', key, values);
    const french: Translate = (key, values) => translateMessage('fr', key, values);
    expect(confidenceDot(0.75, english)).toEqual({ colour: 'bg-yellow-400', title: '75% confidence - Good confidence', label: 'Transcription confidence: 75%' });
    expect(confidenceDot(0.8, english).title).toBe('80% confidence - High confidence');
    expect(confidenceDot(0.4, english).title).toBe('40% confidence - Medium confidence');
    expect(confidenceDot(0.39, english)).toMatchObject({ colour: 'bg-red-500', title: '39% confidence - Low confidence' });
    expect(confidenceDot(0.92, french)).toMatchObject({ title: 'Confiance 92 % - confiance élevée', label: 'Confiance de la transcription : 92 %' });
    const at = (endTime: number, speakerConf: number | null) => ({ ...segment(0), endTime, speakerConf });
    expect([at(2, 0.5), at(5, 0.5), at(5, 0.6), at(5, null)].map(isMixedSpeech)).toEqual([false, true, false, false]);
  });
});

describe('speakers on the lines', () => {
  const keyed = (...keys: (string | null)[]) => keys.map((speakerKey, i) => ({ id: `s${i}`, speakerKey }));

  it.each([
    ['one speaker throughout', keyed('mic', 'mic', null, 'mic'), []],
    ['each change of two speakers', keyed('mic', 'mic', 'system', 'system', 'mic'), ['s0', 's2', 's4']],
    ['a line without speaker in between', keyed('mic', null, 'mic', 'system'), ['s0', 's2', 's3']],
  ])('chips on %s', (_name, lines, ids) => {
    expect([...linesWithSpeakerChip(lines)]).toEqual(ids);
  });

  it('numbers speakers that would all be plain "Speaker", in key order, unless named or alone', () => {
    const plain = (key: string) => {
      const label = speakerLabel(key, null);
      return 'key' in label && label.key === 'speakerLib.x4';
    };
    expect([...numberUnnamedSpeakers(['other', 'unknown:x', 'unknown', 'mic', 'Speaker 2'], plain, () => false)]).toEqual([
      ['other', 1],
      ['unknown', 2],
      ['unknown:x', 3],
    ]);
    expect(numberUnnamedSpeakers(['other', 'unknown'], plain, (key) => key === 'other').size).toBe(0);
  });

  it('colours me, the others and no speaker apart, and any other key the same every time', () => {
    expect(new Set([speakerChipColour('mic'), speakerChipColour('system'), speakerChipColour(null)]).size).toBe(3);
    expect(speakerChipColour('SPEAKER_03')).toBe(speakerChipColour('SPEAKER_03'));
    // The voices of no known form are one speaker in the statistics, and one colour.
    expect(speakerChipColour('mic:unknown')).toBe(speakerChipColour('unknown'));
    const hue = (classes: string) => /bg-([a-z]+)-/.exec(classes)?.[1];
    for (const key of ['mic', 'system', 'system:1', 'system:2', 'mic:3', 'unknown', 'SPEAKER_00']) {
      const { chip, bar } = speakerColour(key);
      expect(hue(bar)).toBe(hue(chip));
    }
  });

  it('gives the speakers of one meeting colours of their own until the colours run out', () => {
    const keys = ['system:2', 'mic', 'system:1', 'unknown', 'system', 'mic:3', 'mic:4', 'mic:5', 'mic:unknown'];
    const colourOf = speakerPalette(keys);
    const numbered = ['system:1', 'system:2', 'mic:3', 'mic:4', 'mic:5'].map((key) => colourOf(key).chip);
    expect(new Set(numbered).size).toBe(5);
    expect(new Set([...numbered, colourOf('mic').chip, colourOf('system').chip, colourOf('unknown').chip]).size).toBe(8);
    expect(colourOf('mic:unknown')).toEqual(colourOf('unknown'));
    expect(colourOf('mic')).toEqual(speakerColour('mic'));
    const six = speakerPalette([...keys, 'mic:6']);
    expect(six('system:2').chip).toBe(six('mic:3').chip);
    // A key the meeting did not list still gets its steady colour.
    expect(colourOf('mic:9')).toEqual(speakerColour('mic:9'));
  });

  it('shows a suggested person with a question mark and passes the answer on; a matched one is marked auto', () => {
    const actions = { onRename: vi.fn(), onConfirm: vi.fn(), onReject: vi.fn() };
    const draw = (chip: { auto?: boolean; suggestion?: string | null }) =>
      render(
        <TranscriptLine segment={segment(1)} active={false} playable editing={null} entry={undefined} onPlay={() => {}} speaker={{ key: 'SPEAKER_00', name: 'Speaker 1', ...chip }} speakerActions={actions} />,
      );
    draw({ suggestion: 'Ann' });
    expect(screen.getByTestId('segment-speaker').textContent).toBe('Ann？');
    fireEvent.click(screen.getByTestId('segment-speaker-confirm'));
    fireEvent.click(screen.getByTestId('segment-speaker-reject'));
    fireEvent.click(screen.getByTestId('segment-speaker'));
    expect([actions.onConfirm.mock.calls, actions.onReject.mock.calls, actions.onRename.mock.calls]).toEqual([[['SPEAKER_00']], [['SPEAKER_00']], [['SPEAKER_00']]]);
    expect(screen.queryByTestId('segment-speaker-auto')).toBeNull();
    cleanup();
    draw({ auto: true });
    expect(screen.getByTestId('segment-speaker').textContent).toBe('Speaker 1');
    expect(screen.getByTestId('segment-speaker-auto').textContent).toBe('transcriptView.x6');
    expect(screen.queryByTestId('segment-speaker-confirm')).toBeNull();
  });
});

describe('glossary corrections in a line', () => {
  const fix = (id: number, corrected: string, kind = 'term') => ({ id, transcriptId: 's1', original: `was ${id}`, corrected, kind });

  it.each([
    ['in order, each at its first free place', 'Acme and Acme Corp', [fix(1, 'Acme Corp'), fix(2, 'Acme')], ['', 'Acme', ' and ', 'Acme Corp']],
    ['overlapping a piece taken before: the next place', 'Zed Zed', [fix(1, 'Zed'), fix(2, 'Zed')], ['', 'Zed', ' ', 'Zed']],
    ['no longer in the text: left out', 'plain text', [fix(1, 'gone'), fix(2, '')], ['plain text']],
  ])('%s', (_name, text, corrections, expected) => {
    const pieces = correctionPieces(text, corrections);
    expect(pieces.map((piece) => piece.text)).toEqual(expected.filter((piece) => piece !== ''));
    expect(pieces.map((piece) => piece.text).join('')).toBe(text);
  });

  it('underlines a fix with its origin and reverts it on a click without playing the line', () => {
    vi.useFakeTimers();
    const onPlay = vi.fn();
    const onRevert = vi.fn();
    render(
      <TranscriptLine
        segment={segment(1, 'um we use Kubernetes and Helm')}
        active={false}
        playable
        editing={null}
        entry={undefined}
        onPlay={onPlay}
        corrections={[fix(7, 'Kubernetes', 'llm'), fix(8, 'Helm')]}
        onRevertCorrection={onRevert}
      />,
    );
    const [ai, plain] = screen.getAllByTestId('segment-correction');
    expect(ai.title).toBe('transcriptView.x13 {"orig":"was 7"}');
    expect(plain.title).toBe('transcriptView.x14 {"orig":"was 8"}');
    // With corrections the stored text shows as it is, filler words included.
    expect(screen.getByTestId('segment-text').textContent).toBe('um we use Kubernetes and Helm');
    fireEvent.click(ai, { detail: 1 });
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(onRevert).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }));
    expect(onPlay).not.toHaveBeenCalled();
    vi.useRealTimers();
  });
});

describe('playing a line', () => {
  afterEach(() => vi.useRealTimers());

  // A screen reader names the time button by what it does; a line without a recording reads as its time.
  it('names the time button by playing from that time', () => {
    const onPlay = vi.fn();
    const line = (props: { segment: Segment; playable: boolean }) => (
      <TranscriptLine {...props} active={false} editing={null} entry={undefined} onPlay={onPlay} />
    );
    const view = render(line({ segment: segment(65), playable: true }));
    fireEvent.click(screen.getByRole('button', { name: 'transcriptView.playFrom {"time":"1:05"}' }));
    expect(onPlay).toHaveBeenCalledTimes(1);
    view.rerender(line({ segment: { ...segment(65), untimed: true }, playable: true }));
    expect(screen.getByTestId('segment-time').getAttribute('aria-label')).toBe('transcriptView.x2');
    view.rerender(line({ segment: segment(65), playable: false }));
    expect(screen.getByTestId('segment-time').getAttribute('aria-label')).toBeNull();
    expect(screen.getByTestId('segment-time').textContent).toBe('1:05');
  });

  it('plays on a single click after a moment, not on a double click or over a selection', () => {
    vi.useFakeTimers();
    const onPlay = vi.fn();
    render(<TranscriptLine segment={segment(1)} active={false} playable editing={null} entry={undefined} onPlay={onPlay} />);
    const text = screen.getByTestId('segment-text');
    fireEvent.click(text, { detail: 1 });
    act(() => {
      vi.advanceTimersByTime(249);
    });
    expect(onPlay).not.toHaveBeenCalled();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(onPlay).toHaveBeenCalledTimes(1);

    fireEvent.click(text, { detail: 1 });
    fireEvent.click(text, { detail: 2 });
    act(() => {
      vi.advanceTimersByTime(500);
    });
    expect(onPlay).toHaveBeenCalledTimes(1);

    const selection = vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => 'line' } as Selection);
    fireEvent.click(text, { detail: 1 });
    act(() => {
      vi.advanceTimersByTime(500);
    });
    expect(onPlay).toHaveBeenCalledTimes(1);
    selection.mockRestore();
  });

  it.each([
    ['playing', { active: true, playable: true }, '❚❚', 'transcriptView.x1', false],
    ['playable', { active: false, playable: true }, '▶', 'transcriptView.x2', false],
    ['without recording', { active: false, playable: false }, '▶', 'transcriptView.x3', true],
    ['with a reason', { active: false, playable: false, unavailableReason: 'The audio file is missing' }, '▶', 'The audio file is missing', true],
  ])('the play button of a line %s', (_name, state, symbol, title, disabled) => {
    render(<TranscriptLine segment={segment(1)} showPlay editing={null} entry={undefined} onPlay={() => {}} {...state} />);
    const button = screen.getByTestId('segment-play') as HTMLButtonElement;
    expect([button.textContent, button.title, button.disabled]).toEqual([symbol, title, disabled]);
  });
});

describe('a line asked for', () => {
  it('comes to the middle of a long list and is marked for a moment', async () => {
    vi.useFakeTimers();
    const rows = Array.from({ length: 500 }, (_, i) => ({ kind: 'line' as const, key: `s${i}`, segment: segment(i) }));
    const draw = (focus: { id: string; nonce: number } | null) => (
      <TranscriptLines rows={rows} activeId={null} hasMore={false} onLoadMore={() => {}} renderLine={(s) => <p data-testid="row">{s.text}</p>} focus={focus} />
    );
    const view = render(draw(null));
    const box = screen.getByTestId('transcript-lines');
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: 600 });
    view.rerender(draw({ id: 's400', nonce: 1 }));
    expect(box.scrollTop).toBe(400 * 60 + 30 - 300);
    const marked = () => [...document.querySelectorAll('[data-focused]')].map((row) => row.textContent);
    expect(marked()).toEqual(['line 400']);
    act(() => {
      vi.advanceTimersByTime(1600);
    });
    expect(marked()).toEqual([]);
    // The same line asked again is marked again.
    view.rerender(draw({ id: 's400', nonce: 2 }));
    expect(marked()).toEqual(['line 400']);
    vi.useRealTimers();
  });
});
