// How soon a live line follows the end of its sentence: speech played in real time into a private
// sound server, recorded from the home page in headless Chromium, transcribed by whisper.cpp with
// the real tiny and base models; for each sentence the time from the end of its last word to its
// "transcript-update" event and to its line on the page. Two meetings: a short conversation of two
// voices taking turns on the microphone with pauses of 2.5 s, and a meeting of six minutes
// (tests/e2e/five_minute_meeting.mjs) with pauses of 0.3 to 1.1 s and short answers beside long
// turns, one voice on the microphone and the other on the computer's sound, where the speech never
// waits for the recogniser, and its first twelve turns again with the two voices talking over
// each other, a turn of each source started at once. The program runs on four processors (so on
// four speech threads); each model is timed on an otherwise idle machine and beside twice as many
// spinning processes as the processors the bench may use. Beside the short conversation's lines
// the bench prints their floor: the detector's silence to end speech, and then whisper.cpp's own
// whisper-cli hearing the sentence alone with the engine's settings on the same four processors
// (from WHISPER_CLI, or build/default/bench/whisper-cli beside the program: `cmake --build
// build/default --target whisper-cli` in a build with benches).
//
//   TOVRINAX_BIN=build/default/app/tovrinax taskset -c 8-14 node bench/live_latency_bench.mjs [MODELS (tiny,base)] [MODEL_FILE]
//
// The models come from scripts/test-models (build/default/test-models); MODEL_FILE times one model
// file of the caller's instead (named by the first of MODELS). The voices are piper's test voices
// when the step has them, espeak-ng's otherwise (the short conversation only: the long meeting
// needs piper's). LIVE_BENCH_SIDES=idle or loaded times one side only; LIVE_BENCH_MEETINGS=short,
// long or both (comma-separated) times those meetings only; LIVE_BENCH_DETAIL=FOLDER prints every sentence and line with its time
// and keeps the program's logs in FOLDER.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { openMainWindow, startRecordingFromHome } from '../tests/e2e/browser.mjs';
import { programPath, startWithFreshLibrary, tempFolder } from '../tests/e2e/harness.mjs';
import { Microphone, RATE } from '../tests/e2e/microphone.mjs';
import { startPulse } from '../tests/e2e/pulse.mjs';
import { spokenFiveMinuteMeeting } from '../tests/e2e/five_minute_meeting.mjs';
import { realModels, speak, wordErrorRate, words, writeWav } from '../tests/e2e/real_models.mjs';
import { playOnSpeakers } from '../tests/e2e/speech_recording.mjs';

const PROGRAM_PROCESSORS = 4;
// A sentence is heard once a line holds this share of its words.
const HEARD_SHARE = 0.5;
const PAUSE_MS = 2500;  // between two turns of the short conversation: longer than the detector's end of speech and its padding
const WAIT_AFTER_MS = 20_000;  // for the last lines after the last sentence
// The silence after a sentence's last word that ends its speech for the live detector.
const END_OF_SPEECH_S = 0.5;
// The turns of the five-minute meeting played again with both sources at once.
const OVERLAP_TURNS = 12;

// Two people planning a launch, a turn each.
const CONVERSATION = [
  'Good morning, thank you both for making time for the launch review.',
  'Morning. I have the numbers from the test group ready to share.',
  'Great, let us start with those and then move to the schedule.',
  'Most testers finished the setup in under five minutes.',
  'That is better than last time. What slowed down the rest?',
  'The language screen confused a few people on older laptops.',
  'Could we show a short hint on that screen before the release?',
  'Yes, the design team already drew one, it needs a day of work.',
  'Then the schedule still holds for the second week of March.',
  'It does, as long as the translations arrive by Friday.',
  'I will ask the agency today and send you their answer.',
  'Thank you. The support team also wants a short training.',
  'We can record a video tour of the new features next week.',
  'Good idea, keep it under ten minutes so people watch it.',
  'Agreed. Is there anything else before we close the meeting?',
  'Only the budget for the launch event, which finance approved.',
  'Perfect, then we order the venue and the catering on Monday.',
  'I will send the summary of this meeting to everyone tonight.',
  'Thanks everyone, see you at the same time next Tuesday.',
  'Thank you, have a good day.',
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

/** The processors this process may run on, in order. */
function allowedProcessors() {
  const line = readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(.+)$/m)[1];
  return line.split(',').flatMap((part) => {
    const [from, to = from] = part.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
}

/** The conversation's turns as 16 kHz mono 16-bit samples, the voices taking turns on the microphone. */
function conversation(t, models) {
  let spoken;
  if (!models.skip) {
    const voices = [models.path('voice-ljspeech'), models.path('voice-john')];
    const said = voices.map((voice, v) => speak(t, voice, CONVERSATION.filter((_, i) => i % 2 === v)));
    spoken = CONVERSATION.map((text, i) => ({ text, samples: said[i % 2][Math.floor(i / 2)].samples }));
  } else {
    const folder = tempFolder('voice');
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    spoken = CONVERSATION.map((text, i) => {
      const wav = path.join(folder, `${i}.wav`);
      const raw = path.join(folder, `${i}.raw`);
      execFileSync('espeak-ng', ['-v', i % 2 ? 'en-us' : 'en', '-w', wav, text]);
      execFileSync('sox', ['-D', '-G', wav, '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]);
      return { text, samples: readFileSync(raw) };
    });
  }
  return spoken.map((turn) => ({ ...turn, source: 'mic', pause: PAUSE_MS / 1000, ...spokenLength(turn.samples) }));
}

/** The long meeting, speaker 0 on the microphone and speaker 1 on the computer's sound. */
function longMeeting(t, models) {
  return spokenFiveMinuteMeeting(t, [models.path('voice-ljspeech'), models.path('voice-john')])
    .map((turn) => ({ ...turn, source: turn.speaker === 0 ? 'mic' : 'system', ...spokenLength(turn.samples) }));
}

/** The turns as they are played: one at a time, or in a meeting of both sources at once a turn of each together. */
function playingGroups(meeting) {
  if (!meeting.together) return meeting.turns.map((turn) => [turn]);
  const groups = [];
  for (let i = 0; i < meeting.turns.length; i += 2) groups.push(meeting.turns.slice(i, i + 2));
  return groups;
}

/**
 * The floor of a live line: the silence that ends a sentence's speech, then the model hearing the
 * sentence alone, timed by whisper-cli on `processors` with the engine's settings and its threads
 * waiting as the program's do (its own processing time, the model's load left out). Null without whisper-cli.
 */
function floorOf(turns, modelFile, processors) {
  const cli = process.env.WHISPER_CLI ?? path.join(path.dirname(programPath()), '..', 'bench', 'whisper-cli');
  if (!existsSync(cli)) {
    show('floor', `not measured: no whisper-cli at ${cli} (set WHISPER_CLI, or build the whisper-cli target with benches)`);
    return null;
  }
  const folder = tempFolder('floor');
  const times = [];
  try {
    for (let i = 0; i < turns.length; i += 1) {
      const wav = writeWav(path.join(folder, `${i}.wav`), turns[i].samples);
      const result = spawnSync('taskset', ['-c', processors.join(','), cli, '-m', modelFile, '-f', wav, '-l', 'en', '-t', String(processors.length),
        '-bs', '2', '-bo', '-1', '-tp', '0.0', '-tpi', '0.2', '-ml', '200', '-sns', '-nth', '0.55', '-nfa', '-ng'],
        // Its threads wait as the program's do: a short spin, then asleep.
        { encoding: 'utf8', env: { ...process.env, GOMP_SPINCOUNT: '5000' } });
      const total = /total time\s*=\s*([\d.]+) ms/.exec(result.stderr ?? '');
      const load = /load time\s*=\s*([\d.]+) ms/.exec(result.stderr ?? '');
      if (result.status !== 0 || !total || !load) {
        show('floor', `not measured: whisper-cli failed (${result.status}): ${(result.stderr ?? '').trim().split('\n').at(-1)}`);
        return null;
      }
      times.push(END_OF_SPEECH_S + (Number(total[1]) - Number(load[1])) / 1000);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  const short = `p50 ${percentile(times, 0.5).toFixed(2)} s, p95 ${percentile(times, 0.95).toFixed(2)} s`;
  return { short, figure: `${short} (${END_OF_SPEECH_S.toFixed(2)} s of silence to end the speech, then whisper-cli on the sentence alone, ${processors.length} threads)` };
}

/** Where the last word ends (the last sample above the voice's quiet floor), and the whole length, in seconds. */
function spokenLength(samples) {
  let last = samples.length / 2 - 1;
  while (last > 0 && Math.abs(samples.readInt16LE(2 * last)) < 330) last -= 1;
  return { spokenSeconds: (last + 1) / RATE, seconds: samples.length / 2 / RATE };
}

/** The main window's events with the moment each arrived here. */
function timedEvents(app) {
  return new Promise((resolve, reject) => {
    const received = [];
    const request = http.get({
      host: '127.0.0.1', port: app.port, path: '/ipc/events?window=main', agent: false,
      headers: { host: `127.0.0.1:${app.port}`, authorization: `Bearer ${app.token}`, accept: 'text/event-stream' },
    }, (response) => {
      if (response.statusCode !== 200) return reject(new Error(`event stream: HTTP status ${response.statusCode}`));
      let buffer = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        const at = Date.now();
        buffer += chunk.replace(/\r\n?/g, '\n');
        for (let end; (end = buffer.indexOf('\n\n')) !== -1;) {
          const data = buffer.slice(0, end).split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).replace(/^ /, '')).join('\n');
          buffer = buffer.slice(end + 2);
          if (data) received.push({ ...JSON.parse(data), at });
        }
      });
      resolve({ received, close: () => request.destroy() });
    });
    request.on('error', reject);
  });
}

/** Notes in the page the moment each live line first shows and the text it comes to hold. */
async function watchLiveLines(page) {
  await page.evaluate(() => {
    const seen = new Map();
    window.__liveLines = [];
    const look = () => {
      for (const element of document.querySelectorAll('[data-testid="live-line"]')) {
        let line = seen.get(element);
        if (!line) {
          line = { at: Date.now(), text: '' };
          seen.set(element, line);
          window.__liveLines.push(line);
        }
        line.text = element.textContent ?? '';
      }
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
    look();
  });
}

/** The share of `sentence`'s words that `heard` holds. */
function heardShare(sentence, heard) {
  const have = new Set(words(heard));
  const want = words(sentence);
  return want.filter((w) => have.has(w)).length / Math.max(want.length, 1);
}

/** Spinning processes, `count` of them, on the bench's own processors; answers how to stop them. */
function spinners(count) {
  const children = Array.from({ length: count }, () => spawn('/bin/sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return () => {
    for (const child of children) child.kill('SIGKILL');
  };
}

/** Plays `turn` on its source; answers where its words lay on the wall clock (ms). */
async function playTurn(turn, microphone, pulse) {
  if (turn.source === 'mic') {
    const played = await microphone.say(turn.samples);
    return { start: played.start, end: played.start + turn.spokenSeconds * 1000 };
  }
  // From the moment the player is started: it ends only once the sound server has drained the
  // file, well after its last word went out, so its end would take the words for later than they
  // were.
  const start = Date.now();
  await playOnSpeakers(pulse, turn.file);
  return { start, end: start + turn.spokenSeconds * 1000 };
}

/**
 * The short conversation's figures: each sentence is heard by the first line after its end that
 * holds enough of its words; a sentence split over lines is heard with its last words, so the line
 * that holds its end counts: the first one whose words reach the share together with the lines
 * before it.
 */
function heardByWords(sentences, updates) {
  return sentences.map((sentence, i) => {
    const since = updates.filter((u) => u.at >= (i ? sentences[i - 1].end : 0));
    let joined = '';
    for (const update of since) {
      joined += ` ${update.text}`;
      if (update.at < sentence.end) continue;
      if (heardShare(sentence.text, joined) < HEARD_SHARE) continue;
      return { event: (update.at - sentence.end) / 1000, page: update.shown === null ? null : (update.shown - sentence.end) / 1000 };
    }
    return { event: null, page: null };
  });
}

/**
 * The turn of its own source each update's audio overlaps most, or null where it overlaps none
 * (give or take the detector's padding). A line the detector's padding starts a little before the
 * end of the turn before it belongs to its own turn, not to both.
 */
function turnsOf(sentences, updates) {
  return updates.map((u) => {
    let best = null;
    let most = -Infinity;
    sentences.forEach((sentence, i) => {
      if (sentence.source !== u.source) return;
      const overlap = Math.min(u.audioEnd, sentence.audioEnd + 0.3) - Math.max(u.audioStart, sentence.audioStart - 0.3);
      if (overlap > 0 && overlap > most) {
        most = overlap;
        best = i;
      }
    });
    return best;
  });
}

/**
 * The long meetings' figures, where lines of the two sources come in any order and a recogniser
 * that catches up may give several at once: a turn is heard once every line of its source that
 * belongs to it (turnsOf) has come, or, where the detector joined it to the turn before it, the
 * line that holds most of it.
 */
function heardByTimes(sentences, updates) {
  const turns = turnsOf(sentences, updates);
  return sentences.map((_, i) => {
    // A turn the detector joined to the one before it of the same source is heard by that line.
    const covers = (u) => Math.min(u.audioEnd, sentences[i].audioEnd) - Math.max(u.audioStart, sentences[i].audioStart) >=
      0.5 * (sentences[i].audioEnd - sentences[i].audioStart);
    let own = updates.filter((_, k) => turns[k] === i);
    if (!own.length) own = updates.filter((u) => u.source === sentences[i].source && covers(u));
    if (!own.length) return { event: null, page: null };
    const event = Math.max(...own.map((u) => u.at));
    const page = own.some((u) => u.shown === null) ? null : Math.max(...own.map((u) => u.shown));
    return { event: (event - sentences[i].end) / 1000, page: page === null ? null : (page - sentences[i].end) / 1000 };
  });
}

async function runOnce({ model, file, processors, loaded, meeting }) {
  const t = cleanupScope();
  try {
    // The program on four of the bench's processors: its speech threads follow its affinity.
    const wrapperFolder = tempFolder('affinity');
    t.after(() => rmSync(wrapperFolder, { recursive: true, force: true }));
    const wrapper = path.join(wrapperFolder, 'tovrinax');
    writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${processors.join(',')} ${JSON.stringify(programPath())} "$@"\n`, { mode: 0o755 });
    const real = process.env.TOVRINAX_BIN;
    process.env.TOVRINAX_BIN = wrapper;
    t.after(() => (process.env.TOVRINAX_BIN = real));

    const pulse = await startPulse(t);
    const pactl = (...args) => execFileSync('pactl', [`--server=${pulse.server}`, ...args]);
    pactl('set-default-source', 'mic');
    pactl('set-default-sink', 'spk');
    const app = await startWithFreshLibrary(t, { PULSE_SERVER: pulse.server, TOVRINAX_WHISPER_DIR: '' });
    const folder = path.join(app.dataDir, 'models', 'whisper.cpp');
    mkdirSync(folder, { recursive: true });
    copyFileSync(file, path.join(folder, `ggml-${model}.bin`));
    await app.call('whisper_get_available_models');
    const { page, fail } = await openMainWindow(t, app);
    await app.call('api_save_transcript_config', { provider: 'localWhisper', model });
    await page.reload();
    await page.getByTestId('home-speech-ready').waitFor({ timeout: 30_000 }).catch(fail);

    const events = await timedEvents(app);
    t.after(() => events.close());
    if (loaded) t.after(spinners(2 * allowedProcessors().length));
    await startRecordingFromHome(page, fail, { timeout: 60_000 });
    // The recording's time 0 on the wall clock, to within the call's own time.
    const zero = Date.now() - (await app.call('get_recording_state')).active_duration * 1000;
    await watchLiveLines(page);
    // The microphone from the moment the recording listens: no silence waits in its pipe.
    const microphone = new Microphone(pulse);
    t.after(() => microphone.close());
    await new Promise((resolve) => setTimeout(resolve, 1500));

    const sentences = [];
    for (const group of playingGroups(meeting)) {
      const played = await Promise.all(group.map((turn) => playTurn(turn, microphone, pulse)));
      group.forEach((turn, i) => sentences.push({ text: turn.text, source: turn.source, end: played[i].end,
        audioStart: (played[i].start - zero) / 1000, audioEnd: (played[i].end - zero) / 1000 }));
      await new Promise((resolve) => setTimeout(resolve, Math.max(...group.map((turn) => turn.pause)) * 1000));
    }
    await new Promise((resolve) => setTimeout(resolve, WAIT_AFTER_MS));
    const lines = await page.evaluate(() => window.__liveLines);
    const looked = Date.now();
    const behind = Math.max(0, ...events.received.filter((e) => e.event === 'transcription-backlog').map((e) => e.payload.lag_seconds ?? 0));
    // The stop waits for the lines still being heard: they count too, as coming when their event did
    // (the page is busy saving by then).
    const stopping = Date.now();
    await page.getByTestId('recording-stop').click().catch(() => {});
    const stopped = await until(() => events.received.some((e) => e.event === 'recording-stopped'), 600_000);
    const first = sentences[0].end;
    if (process.env.LIVE_BENCH_DETAIL) {
      // Every sentence's end and every line with the moment it came, from the first sentence's end.
      for (const s of sentences) console.log(`  said   ${((s.end - first) / 1000).toFixed(2).padStart(8)} s  [${s.audioStart.toFixed(2)}-${s.audioEnd.toFixed(2)}] ${s.source} ${s.text}`);
      for (const e of events.received.filter((x) => x.event === 'transcript-update')) {
        const u = e.payload;
        console.log(`  heard  ${((e.at - first) / 1000).toFixed(2).padStart(8)} s  [${u.audio_start_time.toFixed(2)}-${u.audio_end_time.toFixed(2)}] ${u.speaker_key} ${u.text}`);
      }
      const keep = path.join(process.env.LIVE_BENCH_DETAIL, `${model}-${meeting.name}-${loaded ? 'loaded' : 'idle'}.log`);
      mkdirSync(path.dirname(keep), { recursive: true });
      copyFileSync(app.logPath, keep);
    }
    // Each update with the moment it came and the moment its line first showed on the page.
    const updates = events.received.filter((e) => e.event === 'transcript-update').map(({ payload: u, at }) => {
      const shown = at > looked ? { at } : lines.find((l) => l.at >= at - 1000 && l.text.includes(u.text.trim().slice(0, 24)));
      // The microphone's lines are "mic", or "mic:unknown" in a meeting of people in one room.
      return { text: u.text, at, shown: shown ? shown.at : null, source: u.speaker_key.startsWith('mic') ? 'mic' : u.speaker_key,
        audioStart: u.audio_start_time, audioEnd: u.audio_end_time };
    });
    const errors = events.received.filter((e) => e.event === 'transcription-error');
    // The lines in the order of the turns they belong to (the script's): two sources talking at once
    // overlap in time. A line of no turn goes after the turns begun before it.
    const turns = turnsOf(sentences, updates);
    const place = (k) => turns[k] ?? sentences.filter((sentence) => sentence.audioStart <= updates[k].audioStart).length - 0.5;
    const heard = updates.map((u, k) => ({ text: u.text, at: place(k), start: u.audioStart }))
      .sort((a, b) => a.at - b.at || a.start - b.start).map((u) => u.text).join(' ');
    return {
      figures: meeting.matchBy === 'times' ? heardByTimes(sentences, updates) : heardByWords(sentences, updates),
      sentences, errors, behind, lines: updates.length,
      stop: stopped ? (Date.now() - stopping) / 1000 : null,
      wordErrors: wordErrorRate(meeting.turns.map((turn) => turn.text).join(' '), heard),
    };
  } finally {
    await t.close();
  }
}

/** Waits for `condition` for up to `ms`; answers whether it came. */
async function until(condition, ms) {
  for (const deadline = Date.now() + ms; Date.now() < deadline; await new Promise((resolve) => setTimeout(resolve, 100))) {
    if (condition()) return true;
  }
  return condition();
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
}

function loadAverage() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

let missed = 0;
const judge = (what, figure, goal, met) => {
  console.log(`${what.padEnd(56)} ${figure.padEnd(64)} goal ${goal.padEnd(34)} ${met ? 'met' : 'NOT MET'}`);
  missed += met ? 0 : 1;
};
const show = (what, figure) => console.log(`${what.padEnd(56)} ${figure}`);

const wanted = (process.argv[2] ?? 'tiny,base').split(',');
const ownFile = process.argv[3];
const models = realModels(...wanted.map((m) => `whisper-${m}`));
const voices = realModels('voice-ljspeech', 'voice-john');
if (!ownFile && models.skip) {
  console.error(`live_latency_bench: ${models.skip}; run scripts/test-models first, or name a model file`);
  process.exit(2);
}
const processors = allowedProcessors();
if (processors.length < PROGRAM_PROCESSORS) {
  console.error(`live_latency_bench: needs ${PROGRAM_PROCESSORS} processors, may use ${processors.length}`);
  process.exit(2);
}
const chosen = process.env.LIVE_BENCH_MEETINGS ? process.env.LIVE_BENCH_MEETINGS.split(',') : ['short', 'long', 'both'];
if ((chosen.includes('long') || chosen.includes('both')) && voices.skip) {
  console.error(`live_latency_bench: the long meetings ${voices.skip}; run scripts/test-models first, or LIVE_BENCH_MEETINGS=short`);
  process.exit(2);
}
const scope = cleanupScope();
const meetings = [];
if (chosen.includes('short')) meetings.push({ name: 'short', matchBy: 'words', turns: conversation(scope, voices) });
if (chosen.includes('long')) meetings.push({ name: 'long', matchBy: 'times', turns: longMeeting(scope, voices) });
if (chosen.includes('both')) meetings.push({ name: 'both', matchBy: 'times', together: true, turns: longMeeting(scope, voices).slice(0, OVERLAP_TURNS) });
for (const meeting of meetings) {
  const seconds = playingGroups(meeting).reduce((sum, group) => sum + Math.max(...group.map((turn) => turn.seconds + turn.pause)), 0);
  show(`${meeting.name} meeting`, `${meeting.turns.length} turns, ${seconds.toFixed(0)} s with its pauses, ${voices.skip ? "espeak-ng's voices" : "piper's voices"}, ` +
    `${meeting.turns.some((turn) => turn.source === 'system') ? "on the microphone and the computer's sound" : 'on the microphone'}` +
    `${meeting.together ? ', a turn of each source at once' : ''}`);
}
show('program', `on processors ${processors.slice(0, PROGRAM_PROCESSORS).join(',')} of ${processors.join(',')}`);
for (const model of wanted) {
  const file = ownFile && model === wanted[0] ? ownFile : models.path(`whisper-${model}`);
  const short = meetings.find((meeting) => meeting.name === 'short');
  const floor = short ? floorOf(short.turns, file, processors.slice(0, PROGRAM_PROCESSORS)) : null;
  if (floor) show(`${model}: floor of the short conversation's lines`, floor.figure);
  for (const meeting of meetings) {
    for (const loaded of { idle: [false], loaded: [true] }[process.env.LIVE_BENCH_SIDES] ?? [false, true]) {
      const before = loadAverage();
      const run = await runOnce({ model, file, processors: processors.slice(0, PROGRAM_PROCESSORS), loaded, meeting });
      const { figures, errors } = run;
      const where = `${model}, ${meeting.name}, ${loaded ? `${2 * processors.length} spinning processes` : 'idle'}`;
      const event = figures.map((f) => f.event).filter((v) => v !== null);
      const shown = figures.map((f) => f.page).filter((v) => v !== null);
      const unheard = figures.length - event.length;
      show(`${where}: load before`, before);
      show(`${where}: transcript-update`, event.length ? `p50 ${percentile(event, 0.5).toFixed(2)} s, p95 ${percentile(event, 0.95).toFixed(2)} s, max ${Math.max(...event).toFixed(2)} s` : 'none');
      show(`${where}: per sentence (page)`, figures.map((f) => (f.page === null ? '-' : f.page.toFixed(1))).join(' '));
      show(`${where}: lines, word errors, most lag, stop`, `${run.lines} lines for ${figures.length} turns, ${(100 * run.wordErrors).toFixed(1)} % of the words wrong, ` +
        `at most ${run.behind.toFixed(1)} s behind, the stop took ${run.stop === null ? 'more than 10 minutes' : `${run.stop.toFixed(1)} s`}`);
      if (errors.length) show(`${where}: transcription errors`, JSON.stringify(errors.map((e) => e.payload)));
      const p50 = shown.length ? percentile(shown, 0.5) : Infinity;
      const p95 = shown.length && shown.length === figures.length ? percentile(shown, 0.95) : Infinity;
      // An unheard turn leaves the 95th percentile unmet; the figure also gives that of the turns heard.
      const figure = `p50 ${p50.toFixed(2)} s, p95 ${p95.toFixed(2)} s` +
        `${shown.length < figures.length && shown.length ? ` (${percentile(shown, 0.95).toFixed(2)} s of those shown)` : ''}${unheard ? `, ${unheard} unheard` : ''}`;
      const withFloor = floor ? `${figure}; floor ${floor.short}` : figure;
      if (meeting.name === 'short') {
        if (model === 'tiny' && !loaded) {
          judge(`${where}: line on the page, p50`, withFloor, '<= 1.0 s', p50 <= 1.0);
          judge(`${where}: line on the page, p95`, withFloor, '<= 1.5 s', p95 <= 1.5);
        } else if (model === 'tiny') {
          judge(`${where}: line on the page, p95`, withFloor, '<= 4.0 s', p95 <= 4.0);
        } else {
          show(`${where}: line on the page`, withFloor);
        }
      } else if (meeting.name === 'both') {
        if (model === 'tiny' && !loaded) judge(`${where}: line on the page, p95`, figure, '<= 2.0 s', p95 <= 2.0);
        else show(`${where}: line on the page`, figure);
      } else {
        // Whether the lag stays put over the meeting: the lines of the turns that end in its first
        // minute against those of its last minute (an unheard turn counts as never shown).
        const from = run.sentences[0].end;
        const to = run.sentences.at(-1).end;
        const minute = (pick) => figures.filter((_, i) => pick(run.sentences[i].end)).map((f) => f.page ?? Infinity);
        const firstMinute = percentile(minute((end) => end - from <= 60_000), 0.5);
        const lastMinute = percentile(minute((end) => to - end <= 60_000), 0.5);
        const drift = `first minute's median ${firstMinute.toFixed(2)} s, last minute's ${lastMinute.toFixed(2)} s`;
        if (model === 'tiny') {
          judge(`${where}: line on the page, p95`, figure, '<= 6.0 s', p95 <= 6.0);
          judge(`${where}: last minute against the first`, drift, "median <= 1.5 x the first minute's", lastMinute <= 1.5 * firstMinute);
        } else {
          show(`${where}: line on the page`, figure);
          show(`${where}: last minute against the first`, drift);
        }
      }
      show(`${where}: load after`, loadAverage());
    }
  }
}
await scope.close();
console.log(missed ? `${missed} goal(s) NOT MET` : 'every goal met');
process.exit(missed ? 1 : 0);
