// The recording state provider against a fake back end whose event stream opens late, as a page's
// stream does while the page loads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';

// listen() resolves only once the test opens the stream; until then events reach no one.
let openStream: () => void = () => {};
let streamOpen = false;
vi.mock('../bridge', async () => {
  const fake = await import('../bridge/fake.testkit');
  const opened = new Promise<void>((resolve) => {
    openStream = () => {
      streamOpen = true;
      resolve();
    };
  });
  return {
    ...fake,
    listen: async (event: string, handler: (payload: unknown) => void) => {
      const stop = await fake.listen(event, (payload) => streamOpen && handler(payload));
      await opened;
      return stop;
    },
  };
});

const { RecordingStateProvider, useRecordingState } = await import('./RecordingState');
type Value = ReturnType<typeof useRecordingState>;

function mount() {
  const seen: { current: Value | null } = { current: null };
  function Probe() {
    seen.current = useRecordingState();
    return null;
  }
  render(
    <RecordingStateProvider>
      <Probe />
    </RecordingStateProvider>,
  );
  return seen;
}

let recording = false;
beforeEach(() => {
  bridge.handlers.clear();
  bridge.calls = [];
  recording = false;
  bridge.answers = { get_recording_state: () => ({ is_recording: recording, is_paused: false, is_active: recording }) };
});
afterEach(() => cleanup());

describe('recording state provider', () => {
  it('sees a recording that started elsewhere before its event stream opened', async () => {
    const seen = mount();
    await waitFor(() => expect(seen.current?.known).toBe(true));
    expect(seen.current?.isRecording).toBe(false);

    // Started by a command while the page's stream is still connecting: its event is lost.
    recording = true;
    act(() => emitEvent('recording-started', null));
    expect(seen.current?.isRecording).toBe(false);

    await act(async () => openStream());
    await waitFor(() => expect(seen.current?.isRecording).toBe(true));
    expect(seen.current?.status).toBe('recording');
  });
});
