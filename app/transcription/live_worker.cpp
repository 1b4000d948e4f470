#include "transcription/live_worker.hpp"

#include "audio/audio_processing.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "glossary/active.hpp"
#include "records/compute_threads.hpp"
#include "text/chinese.hpp"
#include "text/language_preference.hpp"
#include "text/messages.hpp"
#include "transcription/translation_queue.hpp"
#include "transcription/worker.hpp"
#include "usage/usage_state.hpp"
#include "whisper_engine/text_filters.hpp"
#include "whisper_engine/transcript_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::transcription {
namespace {

constexpr std::string_view live_worker_log = "app_lib::audio::transcription::worker";
constexpr float default_confidence = 0.85f;

std::string utc_time_of_day() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (seconds < 0) seconds = 0;
  return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void emit_recognition_error(App& app, const std::string& error) {
  app.events().emit<"transcription-error">(TranscriptionFailure{
      .error = error,
      .user_message = app_text(app, "asr.recognitionFailed", {{"error", error}}),
      .actionable = true,
      .phase = "active"});
}

TranscriptionOutcome recognise(App& app, TranscriptionEngine& engine, std::span<const float> samples,
                               ComputeThreads& threads) {
  auto language = get_language_preference(app);
  if (engine.provider) {
    auto outcome = engine.provider->transcribe(samples, language);
    if (!outcome) {
      emit_recognition_error(app, format_transcription_error(outcome.error()));
      return outcome;
    }
    outcome->text = to_traditional_if_chinese(outcome->text, language);
    return outcome;
  }
  const int before = threads.next();
  auto heard = threads.measure(
      // The chunks come one after another: each runs on the state the one before left.
      [&](int count) { return whisper::transcribe_chunk(*engine.whisper, samples, language, nullptr, count, true); },
      before);
  if (threads.next() != before)
    LOG_INFO(live_worker_log, "Live transcription: {} threads from the next chunk on (was {})", threads.next(), before);
  if (!heard) {
    auto error = TranscriptionError::engine_failed(heard.error().message);
    emit_recognition_error(app, format_transcription_error(error));
    return std::unexpected(error);
  }
  return TranscriptionResult{trimmed(whisper::convert_chinese_output(*engine.whisper, heard->text, language)),
                             heard->confidence, false};
}

// A speech provider that holds no model (unloaded by a settings change, or its reload after a
// helper crash failed) loads it again itself on the next chunk, so only the whisper engine can be
// unready here.
bool engine_ready(TranscriptionEngine& engine) {
  return engine.provider || whisper::is_whisper_model_loaded(*engine.whisper);
}

}  // namespace

void run_transcription_worker(App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters,
                              TranscriptionEngine engine, int worker_id) {
  TranscriptionWorkerStats stats;
  whisper::RecentTextMemory memory;
  auto& session = audio::recording_session(app);
  auto& parts = audio::recording_parts(app);
  auto window_start = std::chrono::steady_clock::now();
  // The recogniser's threads (records/compute_threads.hpp).
  ComputeThreads threads = ComputeThreads::for_this_process(whisper::inference_thread_count());
  while (true) {
    std::optional<SpeechChunk> chunk;
    {
      std::lock_guard lock(queue->lock);
      chunk = queue->chunks.recv();
    }
    if (!chunk) break;

    ++stats.queued;
    std::uint64_t total = counters->queued_count.load();
    std::uint64_t completed_now = counters->completed_count.load();
    stats.max_queue_depth = std::max(stats.max_queue_depth, total > completed_now ? total - completed_now : 0);
    bool system = chunk->source == audio::DeviceType::System;
    std::string label = system ? "system" : session.in_person ? "mic:unknown" : "mic";
    double rate = chunk->sample_rate == 0 ? 1.0 : static_cast<double>(chunk->sample_rate);
    double duration = static_cast<double>(chunk->samples.size()) / rate;
    auto processing_start = std::chrono::steady_clock::now();

    if (!session.record_only_active) {
      if (!engine_ready(engine)) {
        ++stats.failed;
        ++stats.model_not_loaded_failures;
        // Said every time: a recording whose speech is no longer transcribed must not go on silently.
        emit_recognition_error(app, format_transcription_error(TranscriptionError::model_not_loaded()));
      } else {
        std::vector<float> resampled;
        std::span<const float> samples = chunk->samples;
        if (chunk->sample_rate != 16000) {
          resampled = audio::resample_audio(chunk->samples, chunk->sample_rate, 16000);
          samples = resampled;
        }
        TranscriptionOutcome outcome =
            samples.empty() ? TranscriptionOutcome(std::unexpected(TranscriptionError::audio_too_short(0, min_transcription_samples)))
                            : recognise(app, engine, samples, threads);
        usage::record_llm_usage(
            usage::usage_book(app).get(), {.task = "transcription", .busy = std::chrono::steady_clock::now() - processing_start});
        if (!outcome) {
          const TranscriptionError& error = outcome.error();
          std::string text = format_transcription_error(error);
          switch (error.kind) {
            case TranscriptionError::Kind::model_not_loaded:
              ++stats.failed;
              ++stats.model_not_loaded_failures;
              break;
            case TranscriptionError::Kind::audio_too_short:
              ++stats.too_short;
              break;
            case TranscriptionError::Kind::engine_failed:
              ++stats.failed;
              ++stats.engine_failures;
              LOG_WARN(live_worker_log, "Transcription engine failed: {}", text);
              app.events().emit<"transcription-warning">(text);
              break;
            case TranscriptionError::Kind::unsupported_language:
              ++stats.failed;
              ++stats.unsupported_language_failures;
              app.events().emit<"transcription-warning">(text);
              break;
          }
        } else {
          if (outcome->confidence) {
            stats.confidence_sum += *outcome->confidence;
            ++stats.confidence_count;
          }
          std::string text = trimmed(outcome->text);
          double start = chunk->time, end = chunk->time + duration;
          bool dropped = false;
          if (text.empty()) {
            ++stats.empty;
            dropped = true;
          } else if (system) {
            whisper::remember_recent_transcript_text(memory, start, end, text);
          } else if (session.echo_guard_active && whisper::is_duplicate_of_recent_text(memory, start, end, text)) {
            ++stats.echo_text_dropped;
            dropped = true;
          }
          if (!dropped) {
            bool expected = false;
            if (session.speech_detected_emitted.compare_exchange_strong(expected, true))
              app.events().emit<"speech-detected">(MessageNote{"Speech activity detected"});
            double offset = parts.part_offset_seconds();
            TranscriptUpdate update{.text = text,
                                    .timestamp = utc_time_of_day(),
                                    .source = "Audio",
                                    .sequence_id = session.take_sequence_id(),
                                    .chunk_start_time = chunk->time + offset,
                                    .is_partial = outcome->is_partial,
                                    .confidence = outcome->confidence.value_or(default_confidence),
                                    .audio_start_time = chunk->time + offset,
                                    .audio_end_time = chunk->time + offset + duration,
                                    .duration = duration,
                                    .speaker_key = label};
            audio::publish_transcript_update(app, update);
            ++stats.emitted;
            // The pages and the saved transcript keep what was heard; live translation gets the
            // copy corrected by the glossary in force.
            if (!update.is_partial)
              queue_live_translation(app, {.sequence_id = update.sequence_id,
                                           .text = glossary::apply_active_glossary(app, update.text),
                                           .speaker_key = update.speaker_key,
                                           .audio_start = update.audio_start_time,
                                           .audio_end = update.audio_end_time});
          }
        }
      }
    }

    // Every chunk taken ends here, whatever happened to it.
    stats.processing_time += std::chrono::steady_clock::now() - processing_start;
    ++stats.completed;
    double ms = duration * 1000.0;
    std::uint64_t duration_ms = std::isnan(ms) || ms <= 0 ? 0
                                : ms >= 18446744073709551615.0 ? ~std::uint64_t{0}
                                                               : static_cast<std::uint64_t>(ms);
    std::uint64_t c = complete_worker_chunk(app, *counters, duration_ms);
    double share = total == 0 ? 100.0 : static_cast<double>(c) / static_cast<double>(total) * 100.0;
    auto progress = static_cast<std::uint64_t>(std::clamp(share, 0.0, 4294967295.0));
    app.events().emit<"transcription-progress">(
        TranscriptionProgress{.worker_id = worker_id,
                              .chunks_completed = c,
                              .chunks_queued = total,
                              .progress_percentage = progress,
                              .message = fmt::format("Worker {} processing... ({}/{})", worker_id, c, total)});
    if (std::chrono::steady_clock::now() - window_start >= std::chrono::seconds(60)) {
      log_transcription_worker_summary(stats, false);
      stats = {};
      window_start = std::chrono::steady_clock::now();
    }
  }
  log_transcription_worker_summary(stats, true);
}

}  // namespace tovrinax::transcription
