// The notice of a saved recording as the user reads it, in the real toaster with the real
// navigation: its button opens the meeting only while the user is somewhere else, since the
// program itself opens the meeting page two seconds after the notice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Toaster } from 'sonner';
import { bridge } from '../bridge/fake.testkit';
import { navigate } from '../lib/router';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { runRecordingStop } = await import('./useRecordingStop');
type Deps = Parameters<typeof runRecordingStop>[0];

const here = () => window.location.pathname + window.location.search;
const button = () => screen.queryByRole('button', { name: 'View meeting' });

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  window.history.replaceState(null, '', '/');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  bridge.calls = [];
  bridge.answers = {
    get_transcription_status: { is_processing: false, chunks_in_queue: 0, last_activity_ms: 0 },
    api_save_transcript: { meeting_id: 'meeting-7' },
    api_get_meeting: { id: 'meeting-7', title: 'Weekly sync' },
    api_detect_transcript_summary_language: { language: 'en', reason: 'majority' },
    api_save_meeting_detected_summary_language: null,
    recording_lock_clear: null,
  };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// Runs the stop routine; `beforeOpening` runs while the routine waits to open the meeting page.
async function stopAndSave(beforeOpening: () => Promise<void>) {
  const deps: Deps = {
    setStatus: () => {},
    setIsRecording: () => {},
    setIsRecordingDisabled: () => {},
    transcriptsRef: { current: [{ id: '1', text: 'good morning', timestamp: 't1', sequence_id: 1, audio_start_time: 0 }] },
    flushBuffer: () => {},
    meetingTitle: () => 'Weekly sync',
    markMeetingAsSaved: async () => {},
    clearTranscripts: () => {},
    refetchMeetings: async () => {},
    setCurrentMeeting: () => {},
    setIsMeetingActive: () => {},
    t: (key) => ({ 'x151.recording_saved_successfully': 'Recording saved', 'rec.viewMeeting': 'View meeting' })[key] ?? key,
    sleep: async (ms) => {
      if (ms === 2000) await beforeOpening();
    },
  };
  await act(() => runRecordingStop(deps));
}

describe('the notice of a saved recording', () => {
  it('offers the meeting until the program opens it, and again once the user has gone elsewhere', async () => {
    render(<Toaster />);
    await stopAndSave(async () => {
      expect(await screen.findByText('Recording saved')).toBeTruthy();
      expect(button()).toBeTruthy();
    });
    expect(here()).toBe('/meeting-details?id=meeting-7&source=recording');
    // On the meeting's own page the notice stays, without a button that leads nowhere.
    await waitFor(() => expect(button()).toBeNull());
    expect(screen.getByText('Recording saved')).toBeTruthy();

    act(() => navigate('/meeting-details?id=meeting-3'));
    await waitFor(() => expect(button()).toBeTruthy());
    act(() => navigate('/'));
    fireEvent.click(button()!);
    expect(here()).toBe('/meeting-details?id=meeting-7');
    // Pressed, it closes its notice as any notice's button does.
    await waitFor(() => expect(screen.queryByText('Recording saved')).toBeNull());
  });
});
