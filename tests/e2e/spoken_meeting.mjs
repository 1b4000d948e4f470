// A meeting of many turns spoken by two piper voices, as the real-speech tests of lines and their
// moments hear it: thirty turns, short ones ("Yes.", "Right, agreed.") beside long ones, with
// pauses of 0.3 to 1.1 s between them (shorter than the file detector's pause, so an import hears
// one long stretch of speech), and for every sentence the moment its first word is heard in the
// file. The heard lines are placed against the script by aligning their words with it.
import { pairWords, speak, words } from './real_models.mjs';

export const RATE = 16000;

// Two people going through a launch: the first voice on the even turns, the second on the odd ones.
export const TURNS = [
  'Good morning Tom. Let us start with the product launch.',
  'Good morning. I have the latest numbers from the beta test.',
  'Great. How many people signed up?',
  'About four hundred, and most of them used the app every day. The feedback on the new search was very positive, but several people said the settings page is confusing.',
  'Right, agreed.',
  'We should fix the settings page before the launch.',
  'Yes.',
  'I can ask Maria to draw a simpler layout this week.',
  'Next, the budget.',
  'We spent sixty percent of the budget so far. The rest covers the advertising in May and the new servers.',
  'Is that enough for the servers?',
  'Only if we keep the old database for another quarter.',
  'Fine.',
  'Then I will order the servers on Friday.',
  'Tom, can you send me the contract before you order them?',
  'Of course.',
  'Good. What about the regression tests?',
  'The regression tests pass on every platform except the oldest tablets. On those the camera page freezes after a few minutes, and we still do not know why.',
  'Thanks Tom. Who is looking into it?',
  'Peter started yesterday.',
  'Okay.',
  'He thinks the graphics driver runs out of memory.',
  'Let us give him until Wednesday. If it is not fixed by then, we drop the oldest tablets from the first release.',
  'That sounds reasonable.',
  'The last point is the press release.',
  'The draft is ready, but the legal team has not read it yet.',
  'Please remind them today.',
  'Sure, I will call them after lunch.',
  'Thank you both. See you next week.',
  'See you.',
];

// The pause after each turn, in seconds: 0.3 to 1.1, the same on every run.
const PAUSES = [0.6, 0.4, 0.9, 0.3, 1.1, 0.5, 0.8, 0.3, 0.7, 1.0, 0.4, 0.6, 0.9, 0.5, 0.3, 1.1, 0.7, 0.4, 0.8, 0.6,
  0.3, 1.0, 0.5, 0.9, 0.4, 0.7, 0.6, 1.1, 0.8, 0.5];
// Between two sentences of one turn, beside the voice's own silence after a sentence.
const SENTENCE_GAP = 0.15;

const sentencesOf = (turn) => turn.split(/(?<=[.?!])\s+/);

/** Seconds from the start of `samples` (16-bit mono) to the first 10 ms whose level is speech, and to the end of the last. */
function voiced(samples) {
  const frame = RATE / 100;
  const loud = [];
  for (let at = 0; at + 2 * frame <= samples.length; at += 2 * frame) {
    let sum = 0;
    for (let k = 0; k < frame; k++) sum += (samples.readInt16LE(at + 2 * k) / 32768) ** 2;
    loud.push(Math.sqrt(sum / frame) > 0.02);
  }
  const first = loud.indexOf(true);
  return { onset: Math.max(0, first) / 100, offset: (loud.lastIndexOf(true) + 1) / 100 };
}

/**
 * The meeting spoken by `voices` (two piper voice files): `samples` the whole meeting (16-bit
 * mono), `tracks` each voice alone on the meeting's time line (what a microphone and the
 * computer's sound would each have recorded), `sentences` in order with their `text`, `turn`,
 * `voice` and the seconds `start` (the first word heard) and `end`.
 */
export function speakMeeting(t, voices, turns = TURNS) {
  const lines = turns.map((turn, index) => ({ index, voice: index % 2, sentences: sentencesOf(turn) }));
  const clips = voices.map((voice, v) => speak(t, voice, lines.filter((line) => line.voice === v).flatMap((line) => line.sentences)));
  const taken = [0, 0];
  const pieces = [];
  const sentences = [];
  let at = 0;
  const silence = (seconds) => Buffer.alloc(2 * Math.round(RATE * seconds));
  const place = (buffer, voice) => {
    pieces.push({ buffer, voice, at });
    at += buffer.length / 2 / RATE;
  };
  for (const line of lines) {
    line.sentences.forEach((text, k) => {
      const clip = clips[line.voice][taken[line.voice]++];
      const { onset, offset } = voiced(clip.samples);
      sentences.push({ text, turn: line.index, voice: line.voice, start: at + onset, end: at + offset });
      place(clip.samples, line.voice);
      if (k + 1 < line.sentences.length) place(silence(SENTENCE_GAP), line.voice);
    });
    place(silence(PAUSES[line.index % PAUSES.length]), line.voice);
  }
  place(silence(1), 0);
  const length = Math.round(at * RATE) * 2;
  const samples = Buffer.concat(pieces.map((piece) => piece.buffer), length);
  const tracks = [0, 1].map((voice) => {
    const track = Buffer.alloc(length);
    for (const piece of pieces) if (piece.voice === voice) piece.buffer.copy(track, Math.round(piece.at * RATE) * 2);
    return track;
  });
  return { samples, tracks, sentences, seconds: length / 2 / RATE };
}

/** The script's words, each with its sentence and where in the sentence's text it begins (0 to 1). */
function scriptWords(sentences) {
  const found = [];
  sentences.forEach((sentence, s) => {
    const own = words(sentence.text);
    const letters = own.reduce((sum, word) => sum + word.length + 1, 0);
    let before = 0;
    for (const word of own) {
      found.push({ word, sentence: s, share: before / letters });
      before += word.length + 1;
    }
  });
  return found;
}

/**
 * Each heard line placed against the script: for every line (in time order) the script word its
 * first heard word aligns with (by the edit distance over the whole meeting's words), and the
 * moment that word was said, from its sentence's start and its place in the sentence.
 */
export function placeLines(sentences, lines) {
  const said = scriptWords(sentences);
  const heard = [];
  lines.forEach((line, index) => words(line.text).forEach((word) => heard.push({ word, line: index })));
  const pairedWith = pairWords(said.map((word) => word.word), heard.map((word) => word.word));
  return lines.map((line, index) => {
    const first = heard.findIndex((word, j) => word.line === index && pairedWith[j] !== null);
    if (first < 0) return { line, said: null };
    const word = said[pairedWith[first]];
    const sentence = sentences[word.sentence];
    return { line, word: word.word, sentence: word.sentence, said: sentence.start + word.share * (sentence.end - sentence.start) };
  });
}

/** The moment the first word of `phrase` (a stretch of one sentence of the script) was said. */
export function momentOf(sentences, phrase) {
  const sentence = sentences.find((s) => s.text.includes(phrase));
  if (!sentence) throw new Error(`"${phrase}" is not in the script`);
  const before = words(sentence.text.slice(0, sentence.text.indexOf(phrase)));
  const letters = words(sentence.text).reduce((sum, word) => sum + word.length + 1, 0);
  const share = before.reduce((sum, word) => sum + word.length + 1, 0) / letters;
  return sentence.start + share * (sentence.end - sentence.start);
}
