// The citation markers of an answer as the pages show them: each marker the back end reads as a
// citation is a button for its passages, and nothing else is (the cases are the back end's too).
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import SHARED_CASES from '../../../app/testdata/citation_markers.json';
import { AnswerText } from './AnswerText';
import type { Citation, SearchAnswer } from '../bridge/names';

afterEach(cleanup);

const passage = (index: number): Citation => ({
  index,
  chunkId: index,
  meetingId: 'm1',
  meetingTitle: 'Weekly',
  meetingDate: '2026-12-17T09:00:00Z',
  kind: 'transcript',
  startTime: null,
  segmentId: null,
  snippet: '',
  matchStart: null,
  matchEnd: null,
  snippetMarks: [],
});

describe('citation markers shown as the back end reads them', () => {
  it.each(SHARED_CASES.cases)('$name', ({ text, passages, cites }) => {
    const sources = Array.from({ length: passages }, (_, i) => passage(i + 1));
    const answer: SearchAnswer = { text, noMatch: false, error: null, citations: [], sources, dateRange: null, dateRangeRelaxed: false, model: null };
    render(<AnswerText answer={answer} onCite={() => {}} />);
    const shown = screen.queryAllByTestId('ask-cite-marker').map((button) => Number(button.textContent));
    expect([...new Set(shown)]).toEqual(cites);
  });
});
