// A recovered recording whose lines do not cover its audio (none came back, or they end before the
// audio does): whether and from where it is transcribed, the run through the back end's events,
// and the toast's sentence for every outcome.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { transcriptionStart, recoveredText, transcribeRecoveredAudio } = await import('./recoveredTranscription');
const { translateMessage } = await import('../i18n/translate');

const t = (key: string, values?: Record<string, unknown>) => `${key} ${JSON.stringify(values)}`;
const result = (status: string, lineCount: number, extra: { appended?: boolean; folder?: string | null; lastLineEnd?: number | null; alreadyInLibrary?: boolean } = {}) => ({
  success: true as const,
  meetingId: 'm1',
  audioRecoveryStatus: { status, chunk_count: 1, estimated_duration_seconds: 26.4, audio_file_path: null, message: '', part: null },
  lineCount,
  folder: extra.folder === undefined ? '/rec/m1' : extra.folder,
  appended: extra.appended ?? false,
  // Lines that reach the end of the audio unless a case says otherwise.
  lastLineEnd: extra.lastLineEnd === undefined ? (lineCount > 0 ? 26 : null) : extra.lastLineEnd,
  alreadyInLibrary: extra.alreadyInLibrary,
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
    // Lines that end at 0:16 of 0:26 of audio: the rest is transcribed, or the toast says how much was not.
    ['lines and the rest being transcribed', result('success', 2, { lastLineEnd: 16.2 }), { kind: 'running' as const }, 'recovered.tailTranscribing {"duration":"0:26","count":2,"from":"0:16"}'],
    ['lines and the rest not transcribed', result('success', 2, { lastLineEnd: 16.2 }), { kind: 'failed' as const, error: 'busy' }, 'recovered.tailFailed {"duration":"0:26","count":2,"from":"0:16","error":"busy"}'],
    ['lines and no speech model for the rest', result('success', 2, { lastLineEnd: 16.2 }), { kind: 'noModel' as const }, 'recovered.tailNoModel {"duration":"0:26","count":2,"from":"0:16"}'],
  ])('%s', (_case, recovered, transcription, text) => {
    expect(recoveredText(t, recovered, transcription)).toBe(text);
  });

  // The lines that came back and those made from the rest of the audio are counted apart, each in
  // its own number.
  it.each([
    ['en', 1, 1, 'The audio (0:26) and 1 transcript line came back. 1 more line was transcribed from the audio after 0:16.'],
    ['en', 2, 3, 'The audio (0:26) and 2 transcript lines came back. 3 more lines were transcribed from the audio after 0:16.'],
    ['de', 2, 1, 'Der Ton (0:26) und 2 Transkriptzeilen sind zurück. 1 weitere Zeile wurde aus dem Ton nach 0:16 transkribiert.'],
    ['ja', 1, 2, '音声（0:26）と文字起こし 1 行が戻りました。0:16 以降の音声からさらに 2 行を文字起こししました。'],
  ] as const)('%s: lines back %i, made from the rest %i', (language, count, added, text) => {
    const said = (key: string, values?: Record<string, unknown>) => translateMessage(language, key, values);
    expect(recoveredText(said, result('success', count, { lastLineEnd: 16.2 }), { kind: 'done', lines: added })).toBe(text);
  });

  // A second and a bit after the last line, left without a speech model: said by where it begins.
  it.each([
    ['en', 'The audio (0:26) and 2 transcript lines came back, but the audio after 0:25 was not transcribed: no speech model is ready. Once one is, press Retranscribe on the meeting page.'],
    ['de', 'Der Ton (0:26) und 2 Transkriptzeilen sind zurück, aber der Ton nach 0:25 wurde nicht transkribiert: Kein Sprachmodell ist bereit. Sobald eines bereit ist, drücken Sie auf der Besprechungsseite „Neu transkribieren“.'],
  ] as const)('%s: the short rest that was not transcribed', (language, text) => {
    const said = (key: string, values?: Record<string, unknown>) => translateMessage(language, key, values);
    expect(recoveredText(said, result('success', 2, { lastLineEnd: 25.2 }), { kind: 'noModel' })).toBe(text);
  });

  it.each<[string, ReturnType<typeof result>, number | null]>([
    ['audio without lines: from its start', result('success', 0), 0],
    ['lines that end before the audio: from the last one', result('success', 2, { lastLineEnd: 16.2 }), 16.2],
    ['lines that reach the end of the audio: nothing', result('success', 2, { lastLineEnd: 25.6 }), null],
    ['lines without times: nothing', result('success', 2, { lastLineEnd: null }), null],
    ['audio that did not come back: nothing', result('failed', 0), null],
    ['a further part of an earlier meeting: nothing', result('success', 0, { appended: true }), null],
    ['no folder: nothing', result('success', 0, { folder: null }), null],
    ['a recording already in the library: nothing', result('success', 0, { alreadyInLibrary: true }), null],
  ])('transcribes %s', (_case, recovered, from) => {
    expect(transcriptionStart(recovered)).toBe(from);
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

  it('transcribes only the audio after the last line when asked to', async () => {
    bridge.answers.start_retranscription_command = () => {
      emitEvent(AppEvent.retranscription_complete, { meeting_id: 'm1', segments_count: 3, duration_seconds: 40, language: 'en' });
      return { meeting_id: 'm1', message: 'Retranscription started' };
    };
    expect(await transcribeRecoveredAudio('m1', '/rec/m1', 'en', 16.2)).toEqual({ kind: 'done', lines: 3 });
    expect(bridge.calls.find((c) => c.command === Command.start_retranscription_command)?.args).toMatchObject({ meetingId: 'm1', fromSeconds: 16.2 });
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
