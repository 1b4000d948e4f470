// The citation markers of an answer as the pages show them: each marker the back end reads as a
// citation is a button for its passages, and nothing else is (the cases are the back end's too).
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import SHARED_CASES from '../../../app/testdata/citation_markers.json';
import { AnswerText } from './AnswerText';
import type { SearchAnswer } from '../bridge/names';
import { citation } from './citation.testkit';

afterEach(cleanup);

describe('citation markers shown as the back end reads them', () => {
  it.each(SHARED_CASES.cases)('$name', ({ text, passages, cites }) => {
    const sources = Array.from({ length: passages }, (_, i) => citation(i + 1));
    const answer: SearchAnswer = { text, noMatch: false, error: null, citations: [], sources, dateRange: null, dateRangeRelaxed: false, model: null };
    render(<AnswerText answer={answer} onCite={() => {}} />);
    const shown = screen.queryAllByTestId('ask-cite-marker').map((button) => Number(button.textContent));
    expect([...new Set(shown)]).toEqual(cites);
  });
});
