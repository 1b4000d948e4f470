// Live transcription with nothing around it: speech chunks in, lines out. It takes the chunks of a
// queue until the queue is closed and empty, recognises each with the engine, drops microphone
// text that only repeats what the computer just played when the echo guard is on, and hands every
// line, failure and finished chunk to the sinks it was given. With the whisper engine each source
// is heard by a thread of its own, the two side by side on half the recogniser's threads each
// while both talk (one alone takes them all), so that neither source's line waits for the other's
// run; the chunks that waited behind one are heard with it in one run of their source, so that a
// loop that fell behind catches up rather than falling further behind. It knows no App: the
// desktop program's live worker (live_worker.hpp) turns the sinks into its events, a short program
// prints the lines.
#pragma once

#include "transcription/engine.hpp"
#include "transcription/task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax::transcription {

// One chunk's text, its times in seconds from the start of the chunks' audio.
struct LiveLine {
  std::string text;
  audio::DeviceType source = audio::DeviceType::Microphone;
  double start = 0;
  double end = 0;
  // The chunk's length (`end` is `start` plus it).
  double duration = 0;
  float confidence = 0;
  bool is_partial = false;
  // "system" for the computer's sound; the microphone's "mic", or "mic:unknown" in person, where
  // it hears several people.
  std::string speaker_key;
};

// A chunk done, whatever happened to it, with the chunks queued when it was taken and the
// counters' figures after it.
struct LiveProgress {
  std::uint64_t chunk_id = 0;
  std::uint64_t queued = 0;
  CompletedChunk done;
};

// The sinks are called one at a time, from the sources' threads; `language` and `record_only` may
// be asked from both at once.
struct LiveTranscriptionParams {
  TranscriptionEngine engine;
  // The recogniser's threads; none: what the machine allows now (records/compute_threads.hpp).
  std::optional<int> threads;
  bool echo_guard = false;
  bool in_person = false;
  // The language of the speech, asked for every run (the user may change it while recording);
  // none: the engine tells it.
  std::function<std::optional<std::string>()> language = [] { return std::optional<std::string>(); };
  // Asked for every chunk taken: while it says yes, chunks are counted done without being heard.
  std::function<bool()> record_only = [] { return false; };

  std::function<void(const LiveLine&)> on_line = [](const LiveLine&) {};
  // A chunk that could not be recognised, with the engine's error (worded by the sink: the log's and
  // the page's texts differ in their language).
  std::function<void(const TranscriptionError&)> on_error = [](const TranscriptionError&) {};
  // What the user should know of a failed chunk beside the error: the engine failed, or does not
  // know the language.
  std::function<void(const std::string&)> on_warning = [](const std::string&) {};
  // The time one run kept the recogniser busy.
  std::function<void(std::chrono::nanoseconds)> on_usage = [](std::chrono::nanoseconds) {};
  std::function<void(const LiveProgress&)> on_progress = [](const LiveProgress&) {};
};

// Returns when the queue is closed and empty; every chunk taken is counted in `counters` as
// completed, so that whoever queued them can tell transcribed chunks from lost ones.
void transcribe_live(const LiveTranscriptionParams& params, WorkerQueue& queue, WorkerCounters& counters);

}  // namespace tovrinax::transcription
