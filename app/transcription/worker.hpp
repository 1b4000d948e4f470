// What the live transcription of a recording reports about itself: the backlog of speech still
// waiting for transcription (the event "transcription-backlog", from which the pages show a
// recording as falling behind) and the worker's counters in the log, every minute and at its end.
// Neither keeps state; the task and the worker own the queue, the counters and the moments.
#pragma once

#include <chrono>
#include <cstdint>

namespace tovrinax {
class App;
}

namespace tovrinax::transcription {

// The worker's counters for one reporting period; all start at 0.
struct TranscriptionWorkerStats {
  std::uint64_t queued = 0;
  std::uint64_t completed = 0;
  std::uint64_t emitted = 0;
  std::uint64_t empty = 0;
  std::uint64_t echo_text_dropped = 0;
  std::uint64_t too_short = 0;
  std::uint64_t failed = 0;
  std::uint64_t model_not_loaded_failures = 0;
  std::uint64_t engine_failures = 0;
  std::uint64_t unsupported_language_failures = 0;
  std::uint64_t speech_detected_emit_failures = 0;
  std::uint64_t transcript_update_emit_failures = 0;
  std::uint64_t max_queue_depth = 0;
  double confidence_sum = 0;
  std::uint64_t confidence_count = 0;
  std::chrono::nanoseconds processing_time{0};
};

// Emits "transcription-backlog" {"pending": chunks, "seconds": whole seconds of their audio,
// "lag_seconds": how long the oldest of them has waited for its text, in tenths} to every window.
// A lost event is ignored.
void emit_transcription_backlog(App& app, std::uint64_t pending, std::uint64_t pending_ms,
                                std::chrono::milliseconds lag);

// Writes the counters: a periodic summary (debug level, warning when a chunk failed) or the final
// one (info, followed by a warning line of the failures when there were any).
void log_transcription_worker_summary(const TranscriptionWorkerStats& stats, bool final);

}  // namespace tovrinax::transcription
