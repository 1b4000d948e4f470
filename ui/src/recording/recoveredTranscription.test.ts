// A recovered recording that came back without lines: whether it is transcribed, the run through
// the back end's events, and the toast's sentence for every outcome.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { needsTranscription, recoveredText, transcribeRecoveredAudio } = await import('./recoveredTranscription');

const t = (key: string, values?: Record<string, unknown>) => `${key} ${JSON.stringify(values)}`;
const result = (status: string, lineCount: number, extra: { appended?: boolean; folder?: string | null } = {}) => ({
  success: true as const,
  meetingId: 'm1',
  audioRecoveryStatus: { status, chunk_count: 1, estimated_duration_seconds: 26.4 },
  lineCount,
  folder: extra.folder === undefined ? '/rec/m1' : extra.folder,
  appended: extra.appended ?? false,
});

describe('what a recovery says', () => {
  it.each([
    ['audio and lines', result('success', 12), undefined, 'recovered.audioAndLines {"duration":"0:26","count":12}'],
    ['audio alone, not transcribed', result('success', 0), undefined, 'recovered.audioOnly {"duration":"0:26"}'],
    ['audio being transcribed', result('success', 0), { kind: 'running' as const }, 'recovered.transcribing {"duration":"0:26"}'],
    ['audio transcribed', result('success', 0), { kind: 'done' as const, lines: 5 }, 'recovered.transcribed {"duration":"0:26","count":5}'],
    ['audio that could not be transcribed', result('success', 0), { kind: 'failed' as const, error: 'No speech' }, 'recovered.transcribeFailed {"duration":"0:26","error":"No speech"}'],
    ['audio and no speech model', result('success', 0), { kind: 'noModel' as const }, 'recovered.noModel {"duration":"0:26"}'],
    ['lines without audio', result('none', 3), undefined, 'recovered.linesNoAudio {"count":3}'],
    ['lines and audio pieces kept', result('failed', 3), undefined, 'recovered.linesAudioKept {"count":3}'],
  ])('%s', (_case, recovered, transcription, text) => {
    expect(recoveredText(t, recovered, transcription)).toBe(text);
  });

  it('transcribes only a meeting of its own that came back with audio and no lines', () => {
    expect(needsTranscription(result('success', 0))).toBe(true);
    expect(needsTranscription(result('success', 2))).toBe(false);
    expect(needsTranscription(result('failed', 0))).toBe(false);
    expect(needsTranscription(result('success', 0, { appended: true }))).toBe(false);
    expect(needsTranscription(result('success', 0, { folder: null }))).toBe(false);
  });
});

describe('transcribing the recovered audio', () => {
  beforeEach(() => {
    // The runs keep listening from their first use on, as they do in the window.
    bridge.calls = [];
    bridge.answers = {
      get_recording_preferences: { record_only: true },
      api_get_transcript_config: { provider: 'localWhisper', model: 'tiny' },
      whisper_init: null,
      whisper_get_available_models: [{ name: 'tiny', status: 'Available', size_mb: 74 }],
      asr_catalog_status: { models: [] },
      is_recording: false,
      testing_speech_model: null,
    };
  });

  it('runs with the chosen model, even in record-only mode, and ends with the lines the back end made', async () => {
    bridge.answers.start_retranscription_command = () => {
      // A short recording is done before the command has answered: the end is heard anyway.
      emitEvent(AppEvent.retranscription_progress, { meeting_id: 'm1', stage: 'transcribing', progress_percentage: 40, message: '' });
      emitEvent(AppEvent.retranscription_complete, { meeting_id: 'm1', segments_count: 4, duration_seconds: 26, language: 'en' });
      return { meeting_id: 'm1', message: 'Retranscription started' };
    };
    expect(await transcribeRecoveredAudio('m1', '/rec/m1', 'en')).toEqual({ kind: 'done', lines: 4 });
    expect(bridge.calls.find((c) => c.command === Command.start_retranscription_command)?.args).toEqual({
      meetingId: 'm1',
      meetingFolderPath: '/rec/m1',
      language: 'en',
      model: 'tiny',
      provider: 'localWhisper',
    });
  });

  it('says why it cannot: no speech model, a refused start, a failed run', async () => {
    bridge.answers.whisper_get_available_models = [{ name: 'tiny', status: 'Missing', size_mb: 74 }];
    expect(await transcribeRecoveredAudio('m1', '/rec/m1', 'en')).toEqual({ kind: 'noModel' });
    expect(bridge.calls.some((c) => c.command === Command.start_retranscription_command)).toBe(false);

    bridge.answers.whisper_get_available_models = [{ name: 'tiny', status: 'Available', size_mb: 74 }];
    bridge.answers.start_retranscription_command = () => Promise.reject(new Error('Retranscription already in progress'));
    expect(await transcribeRecoveredAudio('m1', '/rec/m1', 'en')).toEqual({ kind: 'failed', error: 'Retranscription already in progress' });

    bridge.answers.start_retranscription_command = () => {
      setTimeout(() => emitEvent(AppEvent.retranscription_error, { meeting_id: 'm1', error: 'No speech detected in audio file' }), 5);
      return { meeting_id: 'm1', message: 'Retranscription started' };
    };
    expect(await transcribeRecoveredAudio('m1', '/rec/m1', 'auto')).toEqual({ kind: 'failed', error: 'No speech detected in audio file' });
  });
});
