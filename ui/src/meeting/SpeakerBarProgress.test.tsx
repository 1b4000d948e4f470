// A speaker analysis for a keyboard and screen-reader user: the running analysis is a progress bar
// with a live stage, and the focus that was on the button that started it (which gives way to the
// cancel button) is on the cancel button, then back on the start button when the analysis ends.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';
import { LanguageProvider, UI_LANGUAGE_STORAGE_KEY } from '../i18n/LanguageProvider';
import { SpeakerBar } from './SpeakerBar';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

beforeEach(() => {
  localStorage.clear();
  bridge.calls = [];
  bridge.answers = { [Command.diarization_status]: null, [Command.diarization_run]: null, ui_language_choice: null, ui_language_set: null, output_language_set: null };
});
afterEach(() => cleanup());

function renderBar(lang: string) {
  localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, lang);
  render(
    <LanguageProvider>
      <SpeakerBar meetingId="m1" hasRecording analysed={false} settings={{ meeting_mode: null, expected_speakers_min: null, expected_speakers_max: null }} onChanged={() => {}} />
    </LanguageProvider>,
  );
}
const progress = (stage: string, fraction: number) => act(() => emitEvent(AppEvent.diarization_progress, { meetingId: 'm1', stage, fraction }));

describe('a running speaker analysis', () => {
  it.each([
    ['en', 'Telling the voices apart'],
    ['es', 'Distinguiendo las voces'],
  ])('in %s is a progress bar with a live stage', async (lang, stage) => {
    renderBar(lang);
    await progress('diarizing', 0.425);
    const bar = screen.getByRole('progressbar');
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax')]).toEqual(['0', '43', '100']);
    expect(screen.getByRole('status').textContent).toContain(stage);
  });

  it.each([
    ['ends', () => act(() => emitEvent(AppEvent.diarization_complete, { meetingId: 'm1', summary: null }))],
    ['fails', () => act(() => emitEvent(AppEvent.diarization_failed, { meetingId: 'm1', code: 'cancelled', message: '' }))],
  ])('keeps the focus in the bar from its start until it %s', async (_, end) => {
    renderBar('en');
    screen.getByTestId('speaker-run').focus();
    await progress('audio', 0);
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    expect(document.activeElement).toBe(cancel);
    await progress('diarizing', 0.5);
    expect(document.activeElement).toBe(cancel);
    await end();
    expect(document.activeElement).toBe(screen.getByTestId('speaker-run'));
  });

  it('takes no focus that was elsewhere', async () => {
    renderBar('en');
    await progress('audio', 0);
    expect(document.activeElement).toBe(document.body);
  });
});
