import { describe, expect, it } from 'vitest';
import { INITIAL_RECORDING_STATE, recordingReducer, type RecordingAction, type RecordingSnapshot } from './RecordingState';
import type { RecordingClock } from '../bridge/names';

const run = (actions: RecordingAction[], from: RecordingSnapshot = INITIAL_RECORDING_STATE) => actions.reduce(recordingReducer, from);
const withStatus = (status: RecordingSnapshot['status'], extra: Partial<RecordingSnapshot> = {}): RecordingSnapshot => ({
  ...INITIAL_RECORDING_STATE,
  status,
  ...extra,
});
// The back end's answer while no recording runs.
const IDLE_CLOCK: RecordingClock = {
  active_duration: null,
  current_pause_duration: null,
  is_active: false,
  is_paused: false,
  is_recording: false,
  recording_duration: null,
  total_pause_duration: 0,
};

describe('recording state', () => {
  it('follows a recording from start to stop', () => {
    const started = run([{ type: 'starting' }, { type: 'started' }]);
    expect(started).toMatchObject({ isRecording: true, isActive: true, isPaused: false, status: 'recording' });
    const polled = run([{ type: 'polled', state: { ...IDLE_CLOCK, is_recording: true, is_active: true, recording_duration: 12.5, active_duration: 10 } }], started);
    expect(polled).toMatchObject({ recordingDuration: 12.5, activeDuration: 10, status: 'recording' });
    const paused = run([{ type: 'paused' }], polled);
    expect(paused).toMatchObject({ isPaused: true, isActive: false });
    expect(run([{ type: 'resumed' }], paused)).toMatchObject({ isPaused: false, isActive: true });
    const stopped = run([{ type: 'shutdown-progress', stage: 'stopping_audio' }, { type: 'stopped' }], polled);
    expect(stopped).toMatchObject({ isRecording: false, isActive: false, recordingDuration: null, activeDuration: null, status: 'stopping' });
  });

  it.each([
    ['recording', 'recording'],
    ['idle', 'starting'],
    ['error', 'starting'],
  ] as const)('"recording-starting" while %s gives %s', (from, to) => {
    expect(run([{ type: 'starting' }], withStatus(from)).status).toBe(to);
  });

  it.each([
    [withStatus('recording'), 'stopping'],
    [withStatus('idle', { isRecording: true }), 'stopping'],
    [withStatus('idle'), 'idle'],
    [withStatus('processing'), 'processing'],
  ] as const)('"stopping_audio" from %o gives %s', (from, to) => {
    expect(run([{ type: 'shutdown-progress', stage: 'stopping_audio' }], from).status).toBe(to);
    expect(run([{ type: 'shutdown-progress', stage: 'finalizing' }], from).status).toBe(from.status);
  });

  it.each([
    ['stopping', 'stopping'],
    ['processing', 'processing'],
    ['saving', 'saving'],
    ['recording', 'stopping'],
    ['idle', 'stopping'],
  ] as const)('"recording-stopped" while %s leaves %s', (from, to) => {
    expect(run([{ type: 'stopped' }], withStatus(from, { isRecording: true })).status).toBe(to);
  });

  it('sees a recording already running when the page opens', () => {
    const opened = run([{ type: 'polled', state: { ...IDLE_CLOCK, is_recording: true, is_paused: true, recording_duration: 40, active_duration: 30 } }]);
    expect(opened).toMatchObject({ isRecording: true, isPaused: true, status: 'recording', activeDuration: 30 });
  });

  it('a poll without a recording clears the durations but keeps the save flow status', () => {
    const saving = withStatus('saving', { recordingDuration: 5, activeDuration: 5 });
    expect(run([{ type: 'polled', state: IDLE_CLOCK }], saving)).toMatchObject({
      status: 'saving',
      recordingDuration: null,
      isRecording: false,
    });
  });

  it('a stop seen from another window settles to idle, but a save in progress is left to its routine', () => {
    const stopped = run([{ type: 'started' }, { type: 'shutdown-progress', stage: 'stopping_audio' }, { type: 'stopped' }]);
    expect(stopped.status).toBe('stopping');
    expect(run([{ type: 'settled' }], stopped)).toMatchObject({ status: 'idle', isRecording: false });
    expect(run([{ type: 'settled' }], withStatus('saving')).status).toBe('saving');
  });
});
