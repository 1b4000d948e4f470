#include "transcription/worker.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"

#include <algorithm>

namespace tovrinax::transcription {
namespace {

constexpr std::string_view worker_log = "app_lib::audio::transcription::worker";

}  // namespace

void emit_transcription_backlog(App& app, std::uint64_t pending, std::uint64_t pending_ms,
                                std::chrono::milliseconds lag) {
  // Tenths of a second: the page counts on from it while the chunk waits.
  double lag_seconds = static_cast<double>(std::max<std::int64_t>(lag.count(), 0) / 100) / 10.0;
  app.events().emit<"transcription-backlog">(TranscriptionBacklog{pending, pending_ms / 1000, lag_seconds});
}

void log_transcription_worker_summary(const TranscriptionWorkerStats& stats, bool final) {
  double average =
      stats.confidence_count == 0 ? 0.0 : stats.confidence_sum / static_cast<double>(stats.confidence_count);
  auto processing_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(stats.processing_time).count());
  if (final) {
    LOG_INFO(worker_log,
             "transcription worker final summary queued={} completed={} emitted={} empty={} echo_text_dropped={} "
             "too_short={} failed={} model_not_loaded_failures={} engine_failures={} unsupported_language_failures={} "
             "speech_detected_emit_failures={} transcript_update_emit_failures={} max_queue_depth={} processing_ms={} "
             "confidence_average={:.2f} confidence_count={}",
             stats.queued, stats.completed, stats.emitted, stats.empty, stats.echo_text_dropped, stats.too_short,
             stats.failed, stats.model_not_loaded_failures, stats.engine_failures, stats.unsupported_language_failures,
             stats.speech_detected_emit_failures, stats.transcript_update_emit_failures, stats.max_queue_depth,
             processing_ms, average, stats.confidence_count);
    if (stats.failed != 0)
      LOG_WARN(worker_log,
               "transcription worker final failures={} model_not_loaded_failures={} engine_failures={} "
               "unsupported_language_failures={} speech_detected_emit_failures={} transcript_update_emit_failures={} "
               "queued={} completed={}",
               stats.failed, stats.model_not_loaded_failures, stats.engine_failures,
               stats.unsupported_language_failures, stats.speech_detected_emit_failures,
               stats.transcript_update_emit_failures, stats.queued, stats.completed);
    return;
  }
  // A quiet minute stays out of a log kept at info level.
  TOVRINAX_LOG(stats.failed != 0 ? log::Level::warn : log::Level::debug, worker_log,
               "transcription worker summary queued={} completed={} emitted={} empty={} too_short={} failed={} "
               "model_not_loaded_failures={} engine_failures={} unsupported_language_failures={} "
               "speech_detected_emit_failures={} transcript_update_emit_failures={} max_queue_depth={} "
               "processing_ms={} confidence_average={:.2f} confidence_count={}",
               stats.queued, stats.completed, stats.emitted, stats.empty, stats.too_short, stats.failed,
               stats.model_not_loaded_failures, stats.engine_failures, stats.unsupported_language_failures,
               stats.speech_detected_emit_failures, stats.transcript_update_emit_failures, stats.max_queue_depth,
               processing_ms, average, stats.confidence_count);
}

}  // namespace tovrinax::transcription
