// The recording's disk notice as the user reads it, in the real toaster: a notice replaced by a
// later one of the same id shows the later one's words only.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { Toaster } from 'sonner';
import { emitEvent } from '../bridge/fake.testkit';
import { AppEvent, type AppEventName } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { RecordingStorageNotices } = await import('./RecordingPrompts');
const { DICTIONARIES, LanguageProvider } = await import('../i18n');

const emit = (event: AppEventName, payload: unknown) =>
  act(async () => {
    emitEvent(event, payload);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'de');
});
afterEach(() => cleanup());

describe('the disk notice in the toaster', () => {
  it.each([
    ['space returns while recording', [[AppEvent.recording_storage_ok, null]], 'recordingNotice.storageOk'],
    [
      'the held audio is saved after the stop',
      [
        [AppEvent.recording_stopped, { folder_path: '/m/1', save_error: 'Failed to finalize audio: Broken pipe (os error 32)', audio_kept: true }],
        [AppEvent.recording_saved, { meeting_folder: '/m/1' }],
      ],
      'recordingNotice.audioSavedLater',
    ],
  ] as const)('%s: the last words replace what the full disk said', async (_name, events, key) => {
    render(
      <LanguageProvider>
        <Toaster />
        <RecordingStorageNotices />
      </LanguageProvider>,
    );
    await emit(AppEvent.recording_storage_failing, { error: 'No space left on device' });
    expect(await screen.findByText(/^Der Ton seit /)).toBeTruthy();
    for (const [event, payload] of events) await emit(event, payload);
    const de = DICTIONARIES.de;
    expect(await screen.findByText(de[key])).toBeTruthy();
    // Neither what a quit would cost nor that the audio waits: both are over.
    expect(screen.queryByText(/^Der Ton seit /)).toBeNull();
    expect(screen.queryByText(de['recordingNotice.audioHeld'])).toBeNull();
  });
});
