// A recording that begins in a quiet room and then speaks keeps the speech as it was said: in the
// saved audio (audio.mp4) and in the microphone's channel of the side track (sources.m4a) no sample
// reaches full scale, the room keeps its level until someone speaks, each sentence's first 300 ms
// stand to the rest of it as they did at the microphone, and the saved meeting transcribed again
// with the real tiny model begins with the first words. A piper voice speaks into the test sound
// server's microphone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, waitUntil } from './harness.mjs';
import { RATE } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { realModels, speak } from './real_models.mjs';
import { named, recordSpeech, sleep, transcribedAgain } from './speech_recording.mjs';

const models = realModels('whisper-tiny', 'voice-ljspeech');
const SAID = ['Good morning Tom, thank you for joining the call today.', 'Next, the budget for the new laptops.'];
const ROOM_DB = -60;    // a quiet room's noise, dBFS RMS
const SPEECH_DB = -30;  // a talker some way from a laptop's microphone, dBFS RMS
const FRAME = RATE / 100;

const db = (ratio) => 20 * Math.log10(ratio);

function rms(samples, from, to) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / Math.max(1, to - from));
}

/** Gaussian noise at `level` RMS, the same on every run. */
function roomNoise(count, level) {
  let seed = 12345;
  const uniform = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let x = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return (((x ^ (x >>> 14)) >>> 0) + 0.5) / 4294967296;
  };
  const out = new Float32Array(count);
  for (let i = 0; i < count; i++) out[i] = level * Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
  return out;
}

/**
 * What the microphone hears: 4 s of the room, the first sentence, 3 s of the room, the second, 2 s
 * of the room; with where each sentence's speech begins and ends (samples at RATE).
 */
function heardAtMicrophone(voiced) {
  const lengths = [4 * RATE, voiced[0].length, 3 * RATE, voiced[1].length, 2 * RATE];
  const heard = roomNoise(lengths.reduce((a, b) => a + b), 10 ** (ROOM_DB / 20));
  const sentences = [];
  let at = lengths[0];
  for (const [k, speech] of voiced.entries()) {
    const gain = 10 ** (SPEECH_DB / 20) / rms(speech, 0, speech.length);
    for (let i = 0; i < speech.length; i++) heard[at + i] += speech[i] * gain;
    // The speech itself: the frames within 30 dB of the sentence's loudest.
    const frames = Array.from({ length: Math.floor(speech.length / FRAME) }, (_, f) => rms(speech, f * FRAME, (f + 1) * FRAME));
    const loudest = Math.max(...frames);
    const first = frames.findIndex((level) => level > loudest / 31.6);
    const last = frames.findLastIndex((level) => level > loudest / 31.6);
    sentences.push({ start: at + first * FRAME, end: at + (last + 1) * FRAME });
    at += speech.length + lengths[2 * k + 2];
  }
  const pcm = Buffer.alloc(heard.length * 2);
  heard.forEach((sample, i) => pcm.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(sample * 32767))), i * 2));
  return { samples: Float32Array.from(heard), pcm, sentences };
}

/** One channel of a saved file as 32-bit floats at RATE. */
function decoded(file, channel) {
  const out = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-af', `pan=mono|c0=c${channel}`, '-ar', String(RATE), '-f', 'f32le', '-'],
    { maxBuffer: 1 << 28 });
  return Float32Array.from({ length: out.length / 4 }, (_, i) => out.readFloatLE(i * 4));
}

/** Where in `saved` the heard samples begin: the offset, in frames, whose levels follow theirs best. */
function offsetOf(heard, saved, near) {
  const levels = (samples) => Array.from({ length: Math.floor(samples.length / FRAME) },
    (_, f) => db(rms(samples, f * FRAME, (f + 1) * FRAME) + 1e-9));
  const [a, b] = [levels(heard), levels(saved)];
  let best = { offset: 0, score: -Infinity };
  for (let offset = Math.max(0, near - 200); offset <= near + 200 && offset + a.length <= b.length + 100; offset++) {
    const n = Math.min(a.length, b.length - offset);
    let [sa, sb, saa, sbb, sab] = [0, 0, 0, 0, 0];
    for (let i = 0; i < n; i++) {
      sa += a[i]; sb += b[offset + i]; saa += a[i] * a[i]; sbb += b[offset + i] * b[offset + i]; sab += a[i] * b[offset + i];
    }
    const score = (sab - (sa * sb) / n) / Math.sqrt((saa - (sa * sa) / n) * (sbb - (sb * sb) / n));
    if (score > best.score) best = { offset, score };
  }
  return best.offset * FRAME;
}

test('speech after a quiet room is saved at its own level, unclipped, and heard from its first words', { skip: models.skip }, async (t) => {
  const voiced = speak(t, models.path('voice-ljspeech'), SAID).map(({ samples }) =>
    Float32Array.from({ length: samples.length / 2 }, (_, i) => samples.readInt16LE(i * 2) / 32768));
  const heard = heardAtMicrophone(voiced);
  const pulse = await startPulse(t);
  const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny');
  await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });

  let placed;
  const { events, folder: meetingFolder } = await recordSpeech(t, app, pulse, null, async ({ say }) => {
    placed = await say(heard.pcm);
    await sleep(1000);
  }, { stopTimeoutMs: 300_000 });
  const live = named(events, 'transcript-update');
  console.log(`live: ${live.map((line) => line.text).join(' | ')}`);

  for (const [file, channel, what] of [['audio.mp4', 0, 'the saved audio'], ['sources.m4a', 0, "the side track's microphone"]]) {
    const saved = path.join(meetingFolder, file);
    await waitUntil(() => existsSync(saved), 60_000, () => `${file} was not written`);
    const samples = decoded(saved, channel);
    const peak = samples.reduce((highest, sample) => Math.max(highest, Math.abs(sample)), 0);
    console.log(`${what}: peak ${peak.toFixed(3)}`);
    assert.ok(peak < 0.99, `${what} reaches full scale: peak ${peak.toFixed(3)}`);
    const offset = offsetOf(heard.samples, samples, Math.round((placed.earliest * RATE) / FRAME));
    // Nobody speaks for the first 4 s: the room keeps its level through them.
    const room = (from, to) => db(rms(samples, offset + from * RATE, offset + to * RATE));
    const drift = room(3, 4) - room(0.5, 1.5);
    console.log(`${what}: the quiet room moved ${drift.toFixed(1)} dB before the first words`);
    assert.ok(Math.abs(drift) <= 1, `${what}: the quiet room's level moved ${drift.toFixed(1)} dB before anyone spoke`);
    for (const [k, { start, end }] of heard.sentences.entries()) {
      const onset = start + 0.3 * RATE;
      const source = db(rms(heard.samples, start, onset) / rms(heard.samples, onset, end));
      const kept = db(rms(samples, offset + start, offset + onset) / rms(samples, offset + onset, offset + end));
      console.log(`${what}, sentence ${k + 1}: first 300 ms ${source.toFixed(1)} dB beside the rest at the microphone, ${kept.toFixed(1)} dB saved`);
      assert.ok(Math.abs(kept - source) <= 3, `${what}: sentence ${k + 1} begins ${(kept - source).toFixed(1)} dB off its level`);
    }
  }

  const transcripts = await transcribedAgain(app, live, meetingFolder, 'Quiet room');
  const text = [...transcripts].sort((a, b) => a.audio_start_time - b.audio_start_time).map((line) => line.text).join(' ');
  console.log(`transcribed again: ${text}`);
  assert.match(text, /^\W*good morning/i);
});
