// The run's progress and error in the import and retranscription dialogs, for a screen reader: the
// bar is a progress bar with its value, a new stage is announced, and an error is announced when it
// appears.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { LanguageProvider } from '../i18n';
import { RunError, RunProgressView } from './RunProgress';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const show = (node: React.ReactNode, lang: string) => {
  localStorage.setItem('tovrinax.uiLanguage', lang);
  return render(<LanguageProvider>{node}</LanguageProvider>);
};

describe('a run in progress', () => {
  it.each([
    ['en', { stage: 'transcribing', message: 'segment 3 of 12', progress_percentage: 41.6 }, '42', 'Transcribing'],
    ['es', { stage: 'decoding', message: '', progress_percentage: 130 }, '100', 'Leyendo el audio'],
    ['en', null, '0', ''],
  ] as const)('in %s shows a progress bar with its value and a live stage (%#)', (lang, progress, now, stage) => {
    show(<RunProgressView progress={progress} testId="p" />, lang);
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    // The bar speaks what is being done, as the line under it shows it.
    expect(bar.getAttribute('aria-valuetext')).toBe(screen.getByTestId('p-text').textContent);
    const live = screen.getByRole('status');
    expect(live.textContent).toContain(stage);
    expect(live.contains(screen.getByTestId('p-stage'))).toBe(true);
  });
});

it("a run's error is announced when it appears", () => {
  show(<RunError text="The file could not be read." testId="e" />, 'en');
  expect(screen.getByRole('alert').textContent).toBe('The file could not be read.');
});
