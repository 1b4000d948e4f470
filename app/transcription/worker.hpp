// What the live transcription of a recording reports about itself: the backlog of speech still
// waiting for transcription (the event "transcription-backlog", from which the pages show a
// recording as falling behind) and the worker's counters in the log, every minute and at its end.
// Neither keeps state; the task and the worker own the queue, the counters and the moments.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <string>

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

// The speech still waiting for its text: "transcription-backlog" with the chunks, the whole
// seconds of their audio and how long the oldest of them has waited, in tenths of a second.
struct TranscriptionBacklog {
  std::uint64_t pending = 0;
  std::uint64_t seconds = 0;
  double lag_seconds = 0;
};
constexpr auto record_layout(std::type_identity<TranscriptionBacklog>) {
  using T = TranscriptionBacklog;
  return record<T>("TranscriptionBacklog", field<&T::pending>("pending"), field<&T::seconds>("seconds"),
                   field<&T::lag_seconds>("lag_seconds"));
}

// A worker's chunks done of those queued: "transcription-progress".
struct TranscriptionProgress {
  std::int32_t worker_id = 0;
  std::uint64_t chunks_completed = 0;
  std::uint64_t chunks_queued = 0;
  std::uint64_t progress_percentage = 0;
  std::string message;
};
constexpr auto record_layout(std::type_identity<TranscriptionProgress>) {
  using T = TranscriptionProgress;
  return record<T>("TranscriptionProgress", field<&T::worker_id>("worker_id"),
                   field<&T::chunks_completed>("chunks_completed"), field<&T::chunks_queued>("chunks_queued"),
                   field<&T::progress_percentage>("progress_percentage"), field<&T::message>("message"));
}

// Every chunk of the recording is queued: "transcription-queue-complete".
struct TranscriptionQueueComplete {
  std::uint64_t total_chunks = 0;
  std::string message;
};
constexpr auto record_layout(std::type_identity<TranscriptionQueueComplete>) {
  using T = TranscriptionQueueComplete;
  return record<T>("TranscriptionQueueComplete", field<&T::total_chunks>("total_chunks"),
                   field<&T::message>("message"));
}

// Chunks queued that never got their text: "transcript-chunk-loss-detected".
struct TranscriptChunkLoss {
  std::uint64_t chunks_queued = 0;
  std::uint64_t chunks_completed = 0;
  std::uint64_t chunks_lost = 0;
  std::string message;
};
constexpr auto record_layout(std::type_identity<TranscriptChunkLoss>) {
  using T = TranscriptChunkLoss;
  return record<T>("TranscriptChunkLoss", field<&T::chunks_queued>("chunks_queued"),
                   field<&T::chunks_completed>("chunks_completed"), field<&T::chunks_lost>("chunks_lost"),
                   field<&T::message>("message"));
}

// Emits "transcription-backlog" to every window.
void emit_transcription_backlog(App& app, std::uint64_t pending, std::uint64_t pending_ms,
                                std::chrono::milliseconds lag);

// Writes the counters: a periodic summary (debug level, warning when a chunk failed) or the final
// one (info, followed by a warning line of the failures when there were any).
void log_transcription_worker_summary(const TranscriptionWorkerStats& stats, bool final);

}  // namespace tovrinax::transcription

namespace tovrinax {
template <> struct EventPayload<"transcription-backlog"> : Carries<transcription::TranscriptionBacklog> {};
template <> struct EventPayload<"transcription-progress"> : Carries<transcription::TranscriptionProgress> {};
template <> struct EventPayload<"transcription-queue-complete"> : Carries<transcription::TranscriptionQueueComplete> {};
template <> struct EventPayload<"transcript-chunk-loss-detected"> : Carries<transcription::TranscriptChunkLoss> {};
}  // namespace tovrinax
