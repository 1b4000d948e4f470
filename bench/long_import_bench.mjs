// Ten hours of a spoken meeting imported through the program as a user does (the audio import
// over the bridge, transcribed by the speech helper `kestrune` with the synthetic recogniser of
// the program-level tests): the peak resident memory of the program and of every helper it starts,
// sampled while the import runs, and their sum.
//
//   [LONG_IMPORT_AUDIO=FILE] TOVRINAX_BIN=build/default/app/tovrinax node bench/long_import_bench.mjs [HOURS (10)] [FORMAT (opus)]
//
// The audio is made in the bench's own temporary folder: a cycle of about two minutes (espeak-ng's
// voices taking turns, pauses of half a second to seven seconds) looped by FFmpeg to HOURS and
// encoded as mono Opus at 24 kbit/s (about 110 MB for ten hours), or MP3 with FORMAT mp3. The import
// decodes it into a file of its own (about 2.3 GB for ten hours): check the free space first. The
// folder and the program's folders are removed at the end. With LONG_IMPORT_AUDIO the audio file is
// made there when it is missing and kept for later runs (delete it when done).
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { startWithFreshLibrary, tempFolder } from '../tests/e2e/harness.mjs';
import { installSyntheticRecogniser } from '../tests/e2e/speech_models.mjs';

const GOAL_MB = 150;
const SAMPLE_MS = 100;
const hours = Number(process.argv[2] ?? 10);
const format = process.argv[3] ?? 'opus';
const SHERPA = { model: 'firered2-ctc-fp32', provider: 'sherpa' };

const LINES = [
  ['en-gb', 'Good morning everyone, let us start with the budget for the next quarter.', 0.6],
  ['en-us+f2', 'The marketing costs went up by about twelve percent since the summer.', 2.5],
  ['en-gb-scotland+m3', 'That was planned. The new campaign only started in September.', 0.8],
  ['en-gb', 'Then we should compare it with the sales of the same months.', 4.0],
  ['en-us+f2', 'I will bring those numbers to the meeting next week.', 1.2],
  ['en-gb-scotland+m3', 'We have two open positions, and the first interviews are on Thursday.', 7.0],
  ['en-gb', 'Do we need a third person before the holidays, or can we wait?', 0.5],
  ['en-us+f2', 'I would rather wait. The ticket numbers went down after the release.', 3.0],
];

function cleanupScope() {
  const steps = [];
  return {
    after: (step) => steps.push(step),
    async close() {
      for (const step of steps.reverse()) {
        try {
          await step();
        } catch (error) {
          console.error(`cleanup: ${error.message}`);
        }
      }
    },
  };
}

/** The audio file: the cycle of turns looped to `hours`. */
function makeAudio(folder) {
  const list = [];
  LINES.forEach(([voice, text, pause], i) => {
    const said = path.join(folder, `said-${i}.wav`);
    const turn = path.join(folder, `turn-${i}.wav`);
    execFileSync('espeak-ng', ['-v', voice, '-w', said, text]);
    execFileSync('ffmpeg', ['-v', 'error', '-i', said, '-af', `apad=pad_dur=${pause}`, '-ar', '22050', '-ac', '1', '-y', turn]);
    list.push(`file '${turn}'`);
  });
  const listFile = path.join(folder, 'cycle.txt');
  execFileSync('sh', ['-c', `printf '%s\\n' "$@" > '${listFile}'`, 'sh', ...list]);
  const cycle = path.join(folder, 'cycle.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'concat', '-safe', '0', '-i', listFile, '-c', 'copy', '-y', cycle]);
  const file = path.join(folder, `meeting.${format}`);
  const codec = format === 'mp3' ? ['-c:a', 'libmp3lame', '-b:a', '32k'] : ['-c:a', 'libopus', '-b:a', '24k'];
  execFileSync('ffmpeg', ['-v', 'error', '-stream_loop', '-1', '-i', cycle, '-t', String(hours * 3600), '-ac', '1', ...codec, '-y', file]);
  for (const name of readdirSync(folder)) if (name !== path.basename(file)) rmSync(path.join(folder, name));
  return file;
}

/** Each process of the tree below `root` (itself included) with its resident memory in MB. */
function tree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = status.match(/^Name:\s+(.+)$/m)[1];
      const rss = Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0) / 1024;
      const hwm = Number(status.match(/^VmHWM:\s+(\d+)/m)?.[1] ?? 0) / 1024;
      found.push({ pid, name, rss, hwm });
    } catch {
      return;
    }
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return found;
}

const loads = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const work = tempFolder('long-import-bench');
const scope = cleanupScope();
let met = false;
try {
  const started = Date.now();
  const kept = process.env.LONG_IMPORT_AUDIO;
  const file = kept && existsSync(kept) ? kept : makeAudio(work);
  if (kept && file !== kept) renameSync(file, kept);
  const audio = kept ?? file;
  console.log(`${hours} hours of ${format} (${(statSync(audio).size / 1e6).toFixed(0)} MB) made in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  const app = await startWithFreshLibrary(scope);
  installSyntheticRecogniser(scope, path.join(app.dataDir, 'models'));
  await app.call('api_save_transcript_config', SHERPA);
  const stream = await app.events();
  scope.after(() => stream.close());

  const peaks = new Map();  // process name → its highest resident memory seen (and its own high-water mark)
  let peakSum = 0;
  const sample = () => {
    let sum = 0;
    for (const { name, rss, hwm } of tree(app.child.pid)) {
      sum += rss;
      const seen = peaks.get(name) ?? { rss: 0, hwm: 0 };
      peaks.set(name, { rss: Math.max(seen.rss, rss), hwm: Math.max(seen.hwm, hwm) });
    }
    peakSum = Math.max(peakSum, sum);
  };
  const sampler = setInterval(sample, SAMPLE_MS);
  console.log(`load averages before ${loads()}`);
  const importStarted = Date.now();
  await app.call('start_import_audio_command', { sourcePath: audio, title: 'Ten hours', language: null, ...SHERPA });
  const ended = await Promise.race([
    stream.next('import-complete', 6 * 3600_000).then((event) => ({ ok: true, payload: event.payload })),
    stream.next('import-error', 6 * 3600_000).then((event) => ({ ok: false, payload: event.payload })),
  ]);
  sample();
  clearInterval(sampler);
  const seconds = (Date.now() - importStarted) / 1000;
  console.log(`load averages after ${loads()}`);
  if (!ended.ok) throw new Error(`the import failed: ${JSON.stringify(ended.payload)}`);
  console.log(`imported in ${seconds.toFixed(0)} s: ${ended.payload.segments_count} lines, ${(ended.payload.duration_seconds / 3600).toFixed(2)} hours`);
  for (const [name, { rss, hwm }] of peaks)
    console.log(`  ${name.padEnd(16)} highest sampled ${rss.toFixed(0).padStart(5)} MB, its own peak ${hwm.toFixed(0).padStart(5)} MB`);
  // A peak shorter than the sampling interval is missed by the samples, never by the program's
  // own high-water mark: the larger of the two is judged.
  const judged = Math.max(peakSum, peaks.get('tovrinax')?.hwm ?? 0);
  met = judged < GOAL_MB;
  console.log(`peak resident memory, the program and its helpers together   ${judged.toFixed(0)} MB   goal < ${GOAL_MB} MB   ${met ? 'met' : 'NOT MET'}`);
} finally {
  await scope.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(met ? 'every goal met' : '1 goal(s) NOT MET');
process.exitCode = met ? 0 : 1;
