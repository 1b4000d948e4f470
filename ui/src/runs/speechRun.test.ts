import { describe, expect, it } from 'vitest';
import { progressText, progressWidth } from './speechRun';

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const at = (stage: string, message: string, progress_percentage = 40) => ({ stage, message, progress_percentage });

describe('file transcription progress', () => {
  it.each([
    [null, 'v187.progress.working'],
    [at('transcribing', 'Transcribing segment 3 of 12 (4.2s)...'), 'v187.progress.segment {"n":3,"total":12}'],
    [at('transcribing', 'TRANSCRIBING SEGMENT 1 OF 1'), 'v187.progress.segment {"n":1,"total":1}'],
    [at('vad', 'Detecting speech segments... 40% (3 found)'), 'v187.progress.vad…'],
    [at('decoding', 'Decoding audio: 30%'), 'v187.progress.decoding…'],
    [at('warming', 'whatever'), 'warming…'],
  ])('%j reads %s', (progress, text) => {
    expect(progressText(t, progress)).toBe(text);
  });

  it('keeps the bar between 0 and 100', () => {
    expect([120, -5, 55.5, Number.NaN].map((p) => progressWidth(at('saving', '', p)))).toEqual([100, 0, 55.5, 0]);
    expect(progressWidth(null)).toBe(0);
  });
});
