// The test sound server's microphone fed in real time, and a sentence for it to hear: what the
// program-level recording tests play into a recording.
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync, readFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { tempFolder } from './harness.mjs';

export const SENTENCE = 'Good morning everyone, thank you for joining the planning meeting today.';
export const RATE = 16000;
/** The sentence (or `text`) as espeak says it: 16 kHz mono 16-bit samples, and its length in seconds. */
export function spokenSentence(t, text = SENTENCE) {
  const folder = tempFolder('speech');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  const wav = path.join(folder, 'raw.wav');
  const raw = path.join(folder, 'speech.raw');
  execFileSync('espeak-ng', ['-v', 'en', '-w', wav, text]);
  execFileSync('sox', ['-G', wav, '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]);
  const samples = readFileSync(raw);
  return { samples, seconds: samples.length / 2 / RATE };
}

/**
 * Speech without a pause long enough to end a line, `seconds` long: espeak reading one long
 * sentence with no gaps between its words, as 16 kHz mono 16-bit samples.
 */
export function continuousSpeech(t, seconds) {
  const folder = tempFolder('speech');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  const wav = path.join(folder, 'raw.wav');
  const raw = path.join(folder, 'speech.raw');
  const words = 'we keep talking about the plan for the next quarter and the budget and the people we need and the dates that matter';
  execFileSync('espeak-ng', ['-v', 'en', '-g', '0', '-w', wav, Array(Math.ceil(seconds / 6)).fill(words).join(' and ')]);
  execFileSync('sox', ['-G', wav, '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw, 'trim', '0', String(seconds)]);
  return readFileSync(raw);
}

/**
 * Writes the test microphone's FIFO in real time: silence, and the samples handed to `say` when
 * their turn comes. The sound server reads the FIFO only as fast as it is written.
 */
export class Microphone {
  constructor(pulse) {
    this.fd = openSync(path.join(pulse.folder, 'mic.fifo'), constants.O_WRONLY | constants.O_NONBLOCK);
    this.queue = [];
    this.begun = Date.now();
    this.written = 0;
    this.timer = setInterval(() => this.tick(), 20);
  }

  tick() {
    const due = Math.floor(((Date.now() - this.begun) * RATE) / 1000) - this.written;
    if (due <= 0) return;
    const block = Buffer.alloc(due * 2);
    for (let at = 0; this.queue.length && at < block.length;) {
      const item = this.queue[0];
      item.start ??= Date.now();
      const taken = item.samples.copy(block, at, item.position);
      item.position += taken;
      at += taken;
      if (item.position >= item.samples.length) {
        this.queue.shift();
        item.done({ start: item.start, end: Date.now() });
      }
    }
    try {
      writeSync(this.fd, block);
    } catch (error) {
      if (error.code !== 'EAGAIN') this.close();
    }
    this.written += due;
  }

  /** Answers the wall-clock times at which the samples began and ended being played. */
  say(samples) {
    return new Promise((done) => this.queue.push({ samples, position: 0, start: null, done }));
  }

  close() {
    clearInterval(this.timer);
    if (this.fd !== null) closeSync(this.fd);
    this.fd = null;
  }
}
