// A failed speaker analysis as the user reads it, in the real toaster with the real dictionaries
// and the filter that keeps model file names out of toasts: a missing speaker model says so, in
// the interface language, with a button to the settings tab that downloads the models.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toaster } from 'sonner';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';
import { DICTIONARIES } from '../i18n/translate';
import { LanguageProvider, UI_LANGUAGE_STORAGE_KEY } from '../i18n/LanguageProvider';
import { SpeakerBar } from './SpeakerBar';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

beforeEach(() => {
  localStorage.clear();
  window.history.replaceState(null, '', '/meeting?id=m1');
  bridge.calls = [];
  bridge.answers = { [Command.diarization_status]: null, ui_language_choice: null, ui_language_set: null, output_language_set: null };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function renderBar(lang: string) {
  localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, lang);
  render(
    <LanguageProvider>
      <SpeakerBar meetingId="m1" hasRecording analysed={false} settings={{ meeting_mode: null, expected_speakers_min: null, expected_speakers_max: null }} onChanged={() => {}} />
      <Toaster />
    </LanguageProvider>,
  );
}
const fail = (message: string) => act(() => emitEvent(AppEvent.diarization_failed, { meetingId: 'm1', code: 'error', message }));

describe('a speaker analysis that cannot find its model', () => {
  it.each([
    [
      'de',
      'Sprecheranalyse fehlgeschlagen: Das Modell für die Sprechererkennung wurde auf diesem Computer nicht gefunden. Laden Sie die Sprechermodelle unter Einstellungen → Stimmabdrücke herunter und starten Sie die Analyse dann erneut.',
      'Sprechermodelle herunterladen',
    ],
    ['ja', '話者分析に失敗しました：話者認識モデルが見つかりません。「設定 → 声紋」で話者モデルをダウンロードしてから、もう一度分析してください。', '話者モデルをダウンロード'],
  ])('says so in %s and offers the download in the settings', async (lang, said, button) => {
    renderBar(lang);
    // The back end's failure text: the kind's code, then its sentence in the interface language.
    await fail(`speakerModelMissing|${DICTIONARIES[lang as 'de' | 'ja']['failure.speakerModelMissing']}`);
    expect(await screen.findByText(said)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(window.location.pathname + window.location.search).toBe('/settings?tab=voiceprints');
  });

  it('offers no download for another failure, and keeps a technical text out of the toast', async () => {
    renderBar('en');
    await fail('segmentation of sherpa-onnx-pyannote failed');
    await waitFor(() => expect(screen.getByText(DICTIONARIES.en['v187.err.generic'])).toBeTruthy());
    expect(screen.queryByRole('button', { name: DICTIONARIES.en['speakerFailure.getModels'] })).toBeNull();
  });
});
