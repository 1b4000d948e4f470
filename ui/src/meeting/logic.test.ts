import { describe, expect, it } from 'vitest';
import { translateMessage } from '../i18n';
import { UI_LANGUAGES } from '../i18n/languages';
import {
  activeSegmentIndex,
  contextLine,
  tokenCount,
  findSectionHeading,
  focusLineIndex,
  addressSeek,
  summaryFailure,
  localStats,
  mayLoadMore,
  mergeRows,
  pageStatusOf,
  seekTarget,
  showsThreeColumns,
  speakerGroup,
  speakerLabel,
  statsColumnWidth,
  summaryCopyText,
  transcriptCopyText,
  summaryFormat,
  toSegments,
  transcriptColumnWidth,
  transcriptText,
  visibleSummary,
  type Segment,
  type TranscriptRow,
} from './logic';
import { blocksToMarkdown, markdownToBlocks, type Block } from '../components/summaryMarkdown';

const row = (id: string, start: number | null, end: number | null, text: string, speaker_key?: string): TranscriptRow => ({
  id,
  text,
  timestamp: '00:00',
  audio_start_time: start ?? undefined,
  audio_end_time: end ?? undefined,
  speaker_key,
});

describe('transcript paging', () => {
  it('drops rows already loaded and keeps the list ordered by start (missing start counts as 0)', () => {
    const loaded = [row('a', 1, 2, 'one'), row('b', 5, 6, 'two')];
    const merged = mergeRows(loaded, [row('b', 5, 6, 'two again'), row('c', 3, 4, 'three'), row('d', null, null, 'no start')]);
    expect(merged.map((r) => r.id)).toEqual(['d', 'a', 'c', 'b']);
    expect(merged.find((r) => r.id === 'b')?.text).toBe('two');
    expect(toSegments(merged)[0]).toMatchObject({ id: 'd', timestamp: 0, endTime: null, speakerKey: null });
  });

  it('lets a page request out only when nothing blocks it', () => {
    const ready = { hasMore: true, inFlight: false, firstLoad: false, lastRequestAt: 1000 };
    expect(mayLoadMore(ready, 'm', 1100)).toBe(true);
    expect(mayLoadMore(ready, 'm', 1050)).toBe(false); // within 100 ms of the previous request
    expect(mayLoadMore({ ...ready, inFlight: true }, 'm', 5000)).toBe(false);
    expect(mayLoadMore({ ...ready, hasMore: false }, 'm', 5000)).toBe(false);
    expect(mayLoadMore({ ...ready, firstLoad: true }, 'm', 5000)).toBe(false);
    expect(mayLoadMore(ready, null, 5000)).toBe(false);
  });
});

describe('column arrangement', () => {
  it.each([
    [null, 1000, false],
    [null, 1100, true],
    ['split', 1000, true],
    ['split', 0, true],
    ['split', 800, false],
    ['tabs', 2000, false],
  ] as const)('stored %s at %i px: three columns %s', (stored, width, three) => {
    expect(showsThreeColumns(stored, width)).toBe(three);
  });

  it('sizes the statistics and transcript columns within the page', () => {
    expect(statsColumnWidth(1600)).toBe(280);
    expect(statsColumnWidth(1200)).toBe(250);
    expect(statsColumnWidth(500)).toBe(220);
    expect(transcriptColumnWidth(2000, 1400)).toBe(700);
    expect(transcriptColumnWidth(null, 1400)).toBe(460);
    expect(transcriptColumnWidth(null, 0)).toBe(Math.round(Math.min(620, 0.26 * 1920)));
    expect(transcriptColumnWidth(100, 1400)).toBe(320);
  });
});

describe('summary visibility and states', () => {
  it.each([
    ['Markdown', { markdown: '# Notes\n- done' }, true],
    ['Markdown as JSON text', JSON.stringify({ markdown: 'hello' }), true],
    ['unreadable text', '{not json', false],
    ['blank Markdown', { markdown: '   ' }, false],
    ['closing reasoning tag', { markdown: 'fine</think> answer' }, false],
    ['reasoning tag inside blocks', { summary_json: [{ content: [{ text: '<thinking id="1">x' }] }] }, false],
    ['blocks with text', { summary_json: [{ content: [{ type: 'text', text: 'Decided' }] }] }, true],
    ['blocks without text', { summary_json: [{ content: [], children: [] }] }, false],
    ['legacy with a block', { MeetingName: 'x', Agenda: { title: 'Agenda', blocks: [{ content: 'Budget' }] } }, true],
    ['legacy with only empty sections', { MeetingName: 'x', Agenda: { title: 'Agenda', blocks: [{ content: ' ' }] } }, false],
  ])('%s', (_name, data, visible) => {
    expect(visibleSummary(data) !== null).toBe(visible);
  });

  it('tells the formats apart', () => {
    expect(summaryFormat({ summary_json: [], markdown: 'x' })).toBe('blocks');
    expect(summaryFormat({ markdown: 'x' })).toBe('markdown');
    expect(summaryFormat({ MeetingName: 'x' })).toBe('legacy');
    expect(summaryFormat(null)).toBe('none');
  });

  it.each([
    [{ status: 'pending' }, 'processing'],
    [{ status: 'processing', data: { markdown: 'old' } }, 'processing'],
    [{ status: 'failed', error: 'no model' }, 'error'],
    [{ status: 'completed', data: { markdown: 'ok' } }, 'completed'],
    [{ status: 'completed', data: { markdown: '<think>' } }, 'error'],
    [{ status: 'cancelled', data: { markdown: 'kept' } }, 'completed'],
    [{ status: 'idle' }, 'idle'],
  ])('a stored %j shows as %s', (record, status) => {
    expect(pageStatusOf(record)).toBe(status);
  });

  it.each([
    ['the overflow marker before a text of no kind', '[context-overflow] too long', { text: 'Incomplete: too long', kind: 'other' }],
    ['a plain text', 'plain', { text: 'plain', kind: 'other' }],
    // The model's own limit says it all: no second sentence before it.
    ['a text too long for the model', '[context-overflow] tooLong:900/512|The model reads at most 512 tokens.', { text: 'The model reads at most 512 tokens.', kind: 'tooLong' }],
    ['a damaged model file', 'fileDamaged|The model file is damaged.', { text: 'The model file is damaged.', kind: 'fileDamaged' }],
  ])('says %s', (_name, message, expected) => {
    expect(summaryFailure(message, 'Incomplete:')).toEqual(expected);
  });
});

describe('text for the summary model', () => {
  const names = (key: string) => ({ mic: 'Ann', system: 'Bo' })[key] ?? key;

  it('joins short lines of one speaker; a comma joins without a space, a full stop keeps them apart', () => {
    const comma = [row('1', 0.2, 1.2, 'we agreed,', 'mic'), row('2', 1.8, 2.5, 'then left', 'mic'), row('3', 3, 4, 'ok', 'system')];
    expect(transcriptText(comma, names)).toBe('[00:00] Ann：we agreed,then left\n[00:03] Bo：ok');
    const stop = [row('1', 0.2, 1.2, 'we agreed.', 'mic'), row('2', 1.8, 2.5, 'then left', 'mic'), row('3', 3, 4, 'ok', 'system')];
    expect(transcriptText(stop, names).split('\n')).toHaveLength(3);
  });

  it('does not wrap minutes, skips empty rows, and names no one with a single speaker', () => {
    const rows = [row('1', 3725, 3726, 'late', 'mic'), row('2', 3727, 3728, '  ', 'mic')];
    expect(transcriptText(rows, names)).toBe('[62:05] late');
    expect(transcriptText([row('1', null, null, 'x')], names, '\n\nnotes')).toBe('[00:00] x\n\nnotes');
  });

  it.each([
    ['Speaker 3', { key: 'speakerLib.x1', n: 3 }],
    ['speaker_0', { key: 'speakerLib.x1', n: 1 }],
    ['mic:2', { key: 'speakerLib.x1', n: 2 }],
    ['system', { key: 'speakerLib.x3' }],
    ['unknown', { key: 'speakerLib.x4' }],
  ])('labels %s', (key, label) => {
    expect(speakerLabel(key, null)).toEqual(label);
  });

  it('labels "mic" with the user name when there is one', () => {
    expect(speakerLabel('mic', ' Ann ')).toEqual({ text: 'Ann' });
    expect(speakerLabel('mic', '')).toEqual({ key: 'speakerLib.x2' });
  });
});

describe('player', () => {
  it('focuses the last line starting at most half a second after the time, else the first', () => {
    const starts = [0, 4, 9, 15];
    expect(focusLineIndex(starts, 8.6)).toBe(2);
    expect(focusLineIndex(starts, 8.4)).toBe(1);
    expect(focusLineIndex([3, 6], 1)).toBe(0);
    expect(focusLineIndex([], 1)).toBe(-1);
  });

  const seg = (timestamp: number, endTime: number | null): Segment => ({
    id: String(timestamp),
    timestamp,
    endTime,
    text: '',
    confidence: null,
    speakerKey: null,
    speakerConf: null,
  });

  it('marks the line being heard, keeping one for 0.6 s after its end', () => {
    expect(activeSegmentIndex([seg(10, 11), seg(11.2, 13)], 12)).toBe(1);
    const gap = [seg(10, 11), seg(12.5, 13)];
    expect(activeSegmentIndex(gap, 11.5)).toBe(0);
    expect(activeSegmentIndex(gap, 11.7)).toBe(-1);
    expect(activeSegmentIndex([seg(5, null), seg(5, null)], 5)).toBe(1); // a tie goes to the later line
  });

  it('seeks a little before the line, never beyond the recording', () => {
    expect(seekTarget(0.1, 600)).toBe(0);
    expect(seekTarget(10, 600)).toBeCloseTo(9.85);
    expect(seekTarget(605, 600)).toBeNull();
    expect(seekTarget(600.5, 600)).toBe(600);
    expect(seekTarget(50, null)).toBeCloseTo(49.85);
    expect(addressSeek(9999, 600)).toBe(599.5);
  });
});

describe('speaking statistics', () => {
  it('caps a row without an end at 300 s and counts turns per change of speaker', () => {
    const stats = localStats([row('1', 0, null, 'a', 'mic'), row('2', 400, 410, 'b', 'system'), row('3', 410, 415, 'c', 'mic')]);
    expect(stats.speakers.map((s) => [s.speakerKey, s.talkSeconds, s.turns])).toEqual([
      ['mic', 305, 2],
      ['system', 10, 1],
    ]);
    expect(stats.lengthSeconds).toBe(415);
    expect(stats.speakers[0].share).toBeCloseTo(305 / 315);
  });

  it('lines of no known speaker are one speaker, whatever key they carry', () => {
    const stats = localStats([row('1', 0, 2, 'a', 'mic:unknown'), row('2', 2, 4, 'b'), row('3', 4, 6, 'c', 'Speaker 1'), row('4', 6, 9, 'd', '')]);
    expect(stats.speakers.map((s) => [s.speakerKey, s.talkSeconds])).toEqual([
      ['unknown', 7],
      ['Speaker 1', 2],
    ]);
    expect(['mic:unknown', null, undefined, '', 'unknown', 'Speaker 1', 'mic'].map(speakerGroup)).toEqual([
      'unknown', 'unknown', 'unknown', 'unknown', 'unknown', 'Speaker 1', 'mic',
    ]);
  });
});

describe('editor blocks', () => {
  it('round-trips headings, list items and paragraphs through Markdown', () => {
    const markdown = '# Decisions\n- Budget approved\nPlain line';
    const blocks = markdownToBlocks(markdown);
    expect(blocks.map((b) => b.type)).toEqual(['heading', 'bulletListItem', 'paragraph']);
    expect(blocksToMarkdown(blocks)).toBe(markdown);
  });

  it('writes the editor’s check items back as to-do lines', () => {
    const item = (checked: boolean, text: string): Block => ({ id: text, type: 'checkListItem', props: { checked }, content: [{ type: 'text', text }], children: [] });
    expect(blocksToMarkdown([item(false, 'Send the offer'), item(true, 'Book the room')])).toBe('- [ ] Send the offer\n- [x] Book the room');
  });
});

describe('section deep link', () => {
  it('finds a heading written with "**" markers, preferring an exact match', () => {
    const headings = [{ textContent: 'Next steps and owners' }, { textContent: '**Next steps**' }];
    expect(findSectionHeading(headings, '## Next steps')).toBe(headings[1]);
    expect(findSectionHeading([headings[0]], 'Next steps')).toBe(headings[0]);
    expect(findSectionHeading(headings, 'Budget')).toBeNull();
  });
});

describe('context line', () => {
  it('formats token counts for the interface language', () => {
    const wan = (n: number) => `${n}万`;
    expect(tokenCount(15420, 'en', wan)).toBe('15.4K');
    expect(tokenCount(999, 'fr', wan)).toBe('999');
    expect(tokenCount(15420, 'zh-TW', wan)).toBe('1.5万');
    expect(tokenCount(9999, 'zh-CN', wan)).toBe('9,999');
    // Thousands with the language's own decimal sign, as the sizes on the same page are written.
    expect(tokenCount(15420, 'fr', wan)).toBe('15,4K');
    expect(tokenCount(15420, 'de', wan)).toBe('15,4K');
    expect(tokenCount(15420, 'ko', wan)).toBe('15.4K');
  });

  it.each([
    [{ mode: 'single', tokens: 900 }, 'ctx.single', null, null, 'ok'],
    [{ mode: 'chunked', tokens: 9e4, reason: 'ollama', source: 'ollama' }, 'ctx.chunked', 'ctx.reason.ollama', 'ctx.howTo.ollama', 'warn'],
    [{ mode: 'chunked', tokens: 9e4, reason: 'manual', source: 'lmstudio' }, 'ctx.chunked', 'ctx.reason.manual', null, 'info'],
    [{ mode: 'chunked', tokens: 9e4, reason: 'gpu', incomplete: true }, 'ctx.chunked', 'ctx.reason.gpu', null, 'warn'],
  ])('%j', (info, key, reasonKey, howToKey, level) => {
    expect(contextLine(info)).toEqual({ key, reasonKey, howToKey, level });
  });

  // The built-in model on a computer without a graphics card splits a long meeting for the same
  // reason as one whose graphics memory is short, and a server's short context says it too: the
  // sentence must be true of all three.
  it.each(UI_LANGUAGES)('names no graphics memory as the reason of a run in parts, in %s', (code) => {
    const line = contextLine({ mode: 'chunked', tokens: 9e4, reason: 'gpu', source: 'builtin-ai' });
    expect(translateMessage(code, line!.reasonKey!)).not.toMatch(/graphic|gpu|グラフィック|그래픽|顯示卡|显卡|grafik|gráfica|graphique|ग्राफ़िक्स/i);
  });

  it('is ignored without a mode text and a token number', () => {
    expect(contextLine({ mode: 'chunked', tokens: '12' })).toBeNull();
    expect(contextLine(null)).toBeNull();
  });
});

describe('copied texts', () => {
  const meeting = { id: 'm1', title: 'Budget', date: '12/27/2026', copiedAt: '12/28/2026, 09:00' };

  it.each([
    ['en', '# Meeting Summary: Budget\n\n**Meeting ID:** m1\n**Date:** 12/27/2026\n**Copied on:** 12/28/2026, 09:00\n\n---\n\n- Point'],
    ['de', '# Zusammenfassung der Besprechung: Budget\n\n**Besprechungs-ID:** m1\n**Datum:** 12/27/2026\n**Kopiert am:** 12/28/2026, 09:00\n\n---\n\n- Point'],
    ['zh-TW', '# 會議摘要：Budget\n\n**會議 ID：** m1\n**日期：** 12/27/2026\n**複製時間：** 12/28/2026, 09:00\n\n---\n\n- Point'],
  ])('a summary copied in %s is labelled in that language', (code, text) => {
    const t = (key: string, values?: Record<string, unknown>) => translateMessage(code, key, values);
    expect(summaryCopyText(t, meeting, '- Point')).toBe(text);
  });

  it.each([
    ['en', '# Transcript of the Meeting: m1 - Budget\n\n## Date: 12/27/2026\n\n[00:01] Hi  \n[00:02] Bye  '],
    ['fr', '# Transcription de la réunion : m1 - Budget\n\n## Date : 12/27/2026\n\n[00:01] Hi  \n[00:02] Bye  '],
    ['ja', '# 会議の文字起こし：m1 - Budget\n\n## 日付：12/27/2026\n\n[00:01] Hi  \n[00:02] Bye  '],
  ])('a transcript copied in %s is headed in that language', (code, text) => {
    const t = (key: string, values?: Record<string, unknown>) => translateMessage(code, key, values);
    expect(transcriptCopyText(t, meeting, ['[00:01] Hi  ', '[00:02] Bye  '])).toBe(text);
  });
});
