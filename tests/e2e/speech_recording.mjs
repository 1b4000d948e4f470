// Recording speech played into the test sound server's microphone, as the recording page does
// it, with the synthetic recogniser of `kestrune`'s fixtures installed as a speech model.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { Microphone } from './microphone.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export { installSyntheticRecogniser } from './speech_models.mjs';

/**
 * Records a meeting as the recording page does it: start, a conversation on the microphone, stop.
 * The conversation gets `say` (plays the sentence, or the 16 kHz samples it is given, answers
 * where in the recording it lay: seconds, with the uncertainty of when capture began), `play`
 * (plays a sound file on the computer's speakers, what the recording takes as the system's sound,
 * and answers once it has been played), `hear` (waits for a line of that sentence) and `until`
 * (waits for an event); by default it says the sentence once and hears it. Answers every event up
 * to "recording-stopped", the meeting folder and the sentences said. `stopTimeoutMs` bounds the
 * stop, which waits until every line said has been transcribed.
 */
export async function recordSpeech(t, app, pulse, speech, conversation = sayAndHear, { stopTimeoutMs = 60_000 } = {}) {
  const microphone = testMicrophone(t, pulse);
  const stream = await app.events({ window: 'main' });
  const events = [];
  const until = async (name, done = () => true) => {
    for (;;) {
      const found = await stream.next(name, 60_000);
      events.push(...found.skipped, found);
      if (done(found.payload)) return found;
    }
  };

  // The start waits for the speech engine's model to load.
  await app.call('start_recording_with_devices_and_meeting', { meetingName: 'Planning' }, { timeoutMs: 60_000 });
  // The recording began `active_duration` before the state was read.
  const asked = Date.now();
  const recorded = (await app.call('get_recording_state')).active_duration * 1000;
  const [from, to] = [asked - recorded, Date.now() - recorded];
  const sentences = [];
  const say = async (samples = speech.samples) => {
    const played = await microphone.say(samples);
    const sentence = { earliest: (played.start - to) / 1000, latest: (played.end - from) / 1000 };
    sentences.push(sentence);
    return sentence;
  };
  const hear = (sentence) => until('transcript-update', (update) => update.audio_start_time >= sentence.earliest - 0.6);
  await sleep(1500);
  const play = (file) => playOnSpeakers(pulse, file);
  await conversation({ say, play, hear, until });
  assert.equal(await app.call('stop_recording', { args: { save_path: '' } }, { timeoutMs: stopTimeoutMs }), 'stopped');
  const stopped = await until('recording-stopped');
  stream.close();
  microphone.close();
  return { events, folder: stopped.payload.folder_path, sentences };
}

/** Plays `file` on the test sound server's speakers in real time; answers once it has been played. */
export function playOnSpeakers(pulse, file) {
  return new Promise((resolve, reject) => {
    execFile('paplay', [`--server=${pulse.server}`, '--device=spk', file], (error) => (error ? reject(error) : resolve()));
  });
}

/** The test sound server's microphone and speaker made the defaults, and the microphone to speak into. */
export function testMicrophone(t, pulse) {
  const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
  pactl('set-default-source', 'mic');
  pactl('set-default-sink', 'spk');
  const microphone = new Microphone(pulse);
  t.after(() => microphone.close());
  return microphone;
}

export async function sayAndHear({ say, hear }) {
  await hear(await say());
  await sleep(2000);
}

export const named = (events, name) => events.filter((e) => e.event === name).map((e) => e.payload);

/** The live lines as the recording page hands them to `api_save_transcript`. */
export function pageLines(updates) {
  return updates.map((u) => ({
    id: `live-${u.sequence_id}`,
    text: u.text,
    timestamp: u.timestamp,
    sequence_id: u.sequence_id,
    chunk_start_time: u.chunk_start_time,
    is_partial: u.is_partial,
    confidence: u.confidence,
    audio_start_time: u.audio_start_time,
    audio_end_time: u.audio_end_time,
    duration: u.duration,
    speaker_key: u.speaker_key,
  }));
}

/**
 * The live lines `updates` of the recording in `folder` saved as the meeting `title`, and that
 * meeting transcribed again from the recording's sources with the tiny model: its stored rows.
 */
export async function transcribedAgain(app, updates, folder, title) {
  const saved = await app.call('api_save_transcript', {
    meetingTitle: title, transcripts: pageLines(updates), folderPath: folder,
    meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null,
  });
  const stream = await app.events();
  await app.call('start_retranscription_command', { meetingId: saved.meeting_id, meetingFolderPath: folder,
    language: null, model: 'tiny', provider: 'localWhisper' });
  await stream.next('retranscription-complete', 300_000);
  stream.close();
  return (await app.call('api_get_meeting', { meetingId: saved.meeting_id })).transcripts;
}
