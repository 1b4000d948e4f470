// Recordings other programs made, imported with the real tiny model: a film's 5.1 mix with its
// dialogue in the centre channel, screen recordings whose sound starts after their picture, and
// files with a second sound track.
// Each becomes a meeting whose lines hold the words said, start where a player plays them, and
// give clips that hold those words. The models come from scripts/test-models.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWithFreshLibrary, tempFolder } from './harness.mjs';
import { realModels, speak, WORD_ERROR_BOUND, wordErrorRate } from './real_models.mjs';

const models = realModels('whisper-tiny', 'voice-cori');
const talkers = realModels('voice-john');

const SENTENCES = ['Great. Then please send them to me after the meeting so that I can prepare the board report.',
  'I will also check the marketing costs, which grew faster than we planned in the spring.'];

const LINES = ['The shipment of blue chairs arrives on Thursday morning.', 'Please call the warehouse before noon to confirm the order.'];

/**
 * The two lines with 5 s of silence before the first, 4 s between them and 2 s after, as a 16 kHz
 * WAV; answers its path and where each line's words begin in it.
 */
function spokenRecording(t, folder) {
  const [first, second] = speak(t, models.path('voice-cori'), LINES);
  const wav = path.join(folder, 'spoken.wav');
  const quiet = (seconds, name) => {
    const file = path.join(folder, name);
    execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', file, 'trim', '0', String(seconds)]);
    return file;
  };
  execFileSync('sox', [quiet(5, 'a.wav'), first.file, quiet(4, 'b.wav'), second.file, quiet(2, 'c.wav'), wav]);
  return { wav, starts: [5, 5 + first.samples.length / 32000 + 4] };
}

/** The loudness (RMS, full scale 1) of `seconds` of the file from `from`, as FFmpeg decodes its first sound track. */
function loudness(file, from, seconds) {
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-ss', String(from), '-t', String(seconds), '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '16000', '-f', 's16le', '-'], { maxBuffer: 1 << 28 });
  let sum = 0;
  for (let at = 0; at + 1 < pcm.length; at += 2) sum += (pcm.readInt16LE(at) / 32768) ** 2;
  return Math.sqrt(sum / Math.max(1, pcm.length / 2));
}

/**
 * The end of the file's first sound track on the file's timeline: where ffprobe says the track
 * starts in the file, and the samples FFmpeg decodes from it.
 */
function soundEnd(file) {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=start_time:format=start_time', '-of', 'json', file]));
  const start = Number(probe.streams[0].start_time) - Number(probe.format.start_time);
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '16000', '-f', 's16le', '-'], { maxBuffer: 1 << 28 });
  return start + pcm.length / 32000;
}

const picture = ['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10'];
const video = ['-c:v', 'libx264', '-preset', 'ultrafast'];
const secondTrackDefault = ['-disposition:a:0', '0', '-disposition:a:1', 'default'];

// Each made from the spoken WAV (`in`): `lead` is how far after the file's start its sound begins.
const CASES = [
  { name: 'Film night.m4a', lead: 0, args: (input) => ['-i', input, '-af', 'pan=5.1|FC=c0', '-ar', '48000', '-c:a', 'aac', '-b:a', '256k'] },
  { name: 'Screen recording.mp4', lead: 2, args: (input) => [...picture, '-itsoffset', '2', '-i', input, '-map', '0:v', '-map', '1:a', ...video, '-c:a', 'aac', '-t', '20'] },
  { name: 'Screen recording.mkv', lead: 1.5, args: (input) => [...picture, '-itsoffset', '1.5', '-i', input, '-map', '0:v', '-map', '1:a', ...video, '-c:a', 'libopus', '-t', '19'] },
  // A second sound track the file marks as its default, in stereo, where the first is the meeting:
  // FFmpeg left to itself reads the second. A silent one, and a commentary that speaks 3 s behind.
  { name: 'Silent second track.mkv', lead: 0, args: (input) => ['-i', input, '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=stereo', '-map', '0:a', '-map', '1:a', ...secondTrackDefault, '-c:a', 'libopus', '-shortest'] },
  { name: 'Commentary track.mp4', lead: 0, args: (input) => ['-i', input, '-map', '0:a', '-map', '0:a', '-filter:a:1', 'adelay=3000,pan=stereo|c0=c0|c1=c0', ...secondTrackDefault, '-c:a', 'aac', '-shortest'] },
];

test('recordings of other programs become meetings whose lines and clips are where a player plays the words', { skip: models.skip }, async (t) => {
  const folder = tempFolder('imported-recordings');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const spoken = spokenRecording(t, folder);
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny');

  for (const c of CASES) {
    await t.test(c.name, async () => {
      const file = path.join(folder, c.name);
      execFileSync('ffmpeg', ['-v', 'error', '-y', ...c.args(spoken.wav), file]);
      const end = soundEnd(file);
      const info = await app.call('validate_audio_file_command', { path: file });
      // The probe reads the container's facts alone, which for a Matroska video are the picture's
      // length, so it may be off by the picture's last second.
      assert.ok(Math.abs(info.duration_seconds - end) < 1, `probed ${info.duration_seconds} s, the sound ends at ${end} s`);

      const stream = await app.events();
      await app.call('start_import_audio_command', { sourcePath: file, title: c.name, language: null, model: 'tiny', provider: 'localWhisper' });
      const done = (await stream.next('import-complete', 300_000)).payload;
      stream.close();
      assert.ok(Math.abs(done.duration_seconds - end) < 0.3, `the meeting lasts ${done.duration_seconds} s, its sound ends at ${end} s`);

      const lines = (await app.call('api_get_meeting', { meetingId: done.meeting_id })).transcripts
        .sort((a, b) => a.audio_start_time - b.audio_start_time);
      const heard = lines.map((line) => line.text).join(' ');
      assert.ok(wordErrorRate(LINES.join(' '), heard) <= WORD_ERROR_BOUND, `heard "${heard}"`);
      assert.equal(lines.length, 2, JSON.stringify(lines));
      for (const [i, line] of lines.entries()) {
        const said = spoken.starts[i] + c.lead;
        assert.ok(Math.abs(line.audio_start_time - said) < 0.4, `line ${i + 1} starts at ${line.audio_start_time} s, its words at ${said.toFixed(2)} s`);
        // A clip of the line holds its words from its first second, as loud as the file plays them there.
        const clip = await app.call('clip_create', { clip: { meetingId: done.meeting_id, startMs: Math.round(line.audio_start_time * 1000), endMs: Math.round(line.audio_end_time * 1000), title: `Line ${i + 1}` } });
        assert.equal(clip.status, 'ready');
        const words = loudness(file, said, 1);
        assert.ok(loudness(clip.audioPath, 0, 1) > words / 2, `the clip of line ${i + 1} begins in silence, where the file plays its words`);
      }
    });
  }
});

// Two people's sentences with a short pause between them, one voice quick and one as a telephone
// carries it: speech detection keeps them in one stretch, and the tiny model, sampled, ended its
// text after the first sentence with a single timestamp, on which whisper.cpp skips the rest of
// the stretch as silence. Both sentences become lines.
test('a second sentence close behind the first in an imported recording becomes a line of its own', { skip: models.skip || talkers.skip }, async (t) => {
  const folder = tempFolder('imported-sentences');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const [first] = speak(t, talkers.path('voice-john'), [SENTENCES[0]]);
  const [second] = speak(t, models.path('voice-cori'), [SENTENCES[1]]);
  const quick = path.join(folder, 'quick.wav'), phone = path.join(folder, 'phone.wav'), pause = path.join(folder, 'pause.wav');
  const wav = path.join(folder, 'Budget call.wav');
  // -R: sox's dither the same on every run.
  execFileSync('sox', ['-R', first.file, quick, 'tempo', '1.2']);
  execFileSync('sox', ['-R', second.file, phone, 'sinc', '300-3400']);
  execFileSync('sox', ['-R', '-n', '-r', '16000', '-c', '1', '-b', '16', pause, 'trim', '0', '0.7']);
  execFileSync('sox', ['-R', quick, pause, phone, wav]);
  const app = await startWithFreshLibrary(t, { TOVRINAX_WHISPER_DIR: '' });
  models.placeWhisper(app, 'whisper-tiny');

  const stream = await app.events();
  await app.call('start_import_audio_command', { sourcePath: wav, title: 'Budget call', language: null, model: 'tiny', provider: 'localWhisper' });
  const done = (await stream.next('import-complete', 300_000)).payload;
  stream.close();
  const lines = (await app.call('api_get_meeting', { meetingId: done.meeting_id })).transcripts
    .sort((a, b) => a.audio_start_time - b.audio_start_time);
  const heard = lines.map((line) => line.text).join(' ');
  assert.ok(wordErrorRate(SENTENCES.join(' '), heard) <= WORD_ERROR_BOUND, `heard "${heard}"`);
  // The second sentence is a line of its own, where the second voice says it.
  const said = first.samples.length / 32000 / 1.2 + 0.7;
  const line = lines.find((each) => /marketing/i.test(each.text));
  assert.ok(line && !/board/i.test(line.text) && Math.abs(line.audio_start_time - said) < 0.5, JSON.stringify(lines));
});
