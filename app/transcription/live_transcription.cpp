#include "transcription/live_transcription.hpp"

#include "audio/audio_processing.hpp"
#include "core/log.hpp"
#include "records/compute_threads.hpp"
#include "text/chinese.hpp"
#include "transcription/worker.hpp"
#include "whisper_engine/text_filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovrinax::transcription {
namespace {

constexpr std::string_view live_log = "app_lib::audio::transcription::worker";
constexpr float default_confidence = 0.85f;

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

TranscriptionOutcome recognise(const LiveTranscriptionParams& params, const TranscriptionEngine& engine,
                               std::span<const float> samples) {
  auto language = params.language();
  auto outcome = engine.provider->transcribe(samples, language);
  if (!outcome) {
    params.on_error(format_transcription_error(outcome.error()));
    return outcome;
  }
  outcome->text = to_traditional_if_chinese(outcome->text, language);
  return outcome;
}

// The pieces heard by the whisper engine, one outcome for each (a failure said as its chunk is
// delivered).
std::vector<TranscriptionOutcome> recognise_together(const LiveTranscriptionParams& params,
                                                     const TranscriptionEngine& engine,
                                                     std::span<const std::span<const float>> pieces,
                                                     ComputeThreads& threads) {
  auto language = params.language();
  const int before = threads.next();
  auto heard = threads.measure(
      // The runs come one after another: each runs on the state the one before left.
      [&](int count) { return whisper::transcribe_pieces_together(*engine.whisper, pieces, language, count, true); },
      before);
  if (threads.next() != before)
    LOG_INFO(live_log, "Live transcription: {} threads from the next chunk on (was {})", threads.next(), before);
  std::vector<TranscriptionOutcome> outcomes;
  for (const auto& piece : heard) {
    if (!piece) {
      outcomes.push_back(std::unexpected(TranscriptionError::engine_failed(piece.error().message)));
      continue;
    }
    outcomes.push_back(TranscriptionResult{trimmed(whisper::convert_chinese_output(*engine.whisper, piece->text, language)),
                                           piece->confidence, false});
  }
  return outcomes;
}

// A speech provider that holds no model (unloaded by a settings change, or its reload after a
// helper crash failed) loads it again itself on the next chunk, so only the whisper engine can be
// unready here.
bool engine_ready(const TranscriptionEngine& engine) {
  return engine.provider || whisper::is_whisper_model_loaded(*engine.whisper);
}

// The chunks the worker takes at once: the next one, and, for the whisper engine, every chunk
// already waiting behind it, which it hears together (whisper_engine.hpp). A speech provider takes
// them one at a time: the helper's models cost what the audio is long.
std::vector<SpeechChunk> take_chunks(WorkerQueue& queue, bool all_waiting) {
  std::vector<SpeechChunk> taken;
  std::lock_guard lock(queue.lock);
  auto first = queue.chunks.recv();
  if (!first) return taken;
  taken.push_back(std::move(*first));
  while (all_waiting) {
    auto next = queue.chunks.try_recv();
    if (!next) break;
    taken.push_back(std::move(*next));
  }
  return taken;
}

// The taken chunks (their 16-kHz samples) in runs: each run of one source, its chunks in the order
// they came and as many as fit one window with the gaps between them; the run of the chunk that
// waited longest first. With the echo guard on, the computer's sound runs first, so that the
// microphone's text is checked against the echo of what it played with that already known.
std::vector<std::vector<std::size_t>> plan_runs(const std::vector<SpeechChunk>& chunks,
                                                const std::vector<std::span<const float>>& samples, bool echo_guard) {
  std::vector<std::vector<std::size_t>> runs;
  const bool system_first = echo_guard || (!chunks.empty() && chunks.front().source == audio::DeviceType::System);
  const auto order = system_first ? std::array{audio::DeviceType::System, audio::DeviceType::Microphone}
                                  : std::array{audio::DeviceType::Microphone, audio::DeviceType::System};
  for (audio::DeviceType source : order) {
    std::size_t filled = 0;
    bool open = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].source != source || samples[i].empty()) continue;
      const std::size_t size = samples[i].size();
      if (open && filled + whisper::piece_gap_samples + size <= whisper::whisper_window_samples) {
        runs.back().push_back(i);
        filled += whisper::piece_gap_samples + size;
        continue;
      }
      runs.push_back({i});
      filled = size;
      open = true;
    }
  }
  return runs;
}

class Worker {
 public:
  Worker(const LiveTranscriptionParams& params, WorkerCounters& counters)
      : params_(params),
        engine_(params.engine),
        counters_(counters),
        threads_(params.threads ? ComputeThreads(*params.threads)
                                : ComputeThreads::for_this_process(whisper::inference_thread_count())) {}

  void run(WorkerQueue& queue) {
    while (true) {
      std::vector<SpeechChunk> chunks = take_chunks(queue, engine_.whisper != nullptr);
      if (chunks.empty()) break;
      handle(std::move(chunks));
    }
    log_transcription_worker_summary(stats_, true);
  }

 private:
  void handle(std::vector<SpeechChunk> chunks) {
    const std::uint64_t total = counters_.queued_count.load();
    const std::uint64_t completed_now = counters_.completed_count.load();
    stats_.queued += chunks.size();
    stats_.max_queue_depth = std::max(stats_.max_queue_depth, total > completed_now ? total - completed_now : 0);
    const auto taken_at = std::chrono::steady_clock::now();
    if (params_.record_only()) {
      for (const SpeechChunk& chunk : chunks) finish(chunk, total, taken_at);
      return;
    }
    if (!engine_ready(engine_)) {
      for (const SpeechChunk& chunk : chunks) {
        ++stats_.failed;
        ++stats_.model_not_loaded_failures;
        // Said every time: a recording whose speech is no longer transcribed must not go on silently.
        params_.on_error(format_transcription_error(TranscriptionError::model_not_loaded()));
        finish(chunk, total, taken_at);
      }
      return;
    }
    std::vector<std::vector<float>> resampled(chunks.size());
    std::vector<std::span<const float>> samples(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      samples[i] = chunks[i].samples;
      if (chunks[i].sample_rate != 16000) {
        resampled[i] = audio::resample_audio(chunks[i].samples, chunks[i].sample_rate, 16000);
        samples[i] = resampled[i];
      }
      if (samples[i].empty()) {
        deliver(chunks[i], std::unexpected(TranscriptionError::audio_too_short(0, min_transcription_samples)));
        finish(chunks[i], total, taken_at);
      }
    }
    for (const std::vector<std::size_t>& run : plan_runs(chunks, samples, params_.echo_guard)) {
      const auto run_start = std::chrono::steady_clock::now();
      std::vector<TranscriptionOutcome> outcomes;
      if (engine_.provider) {
        outcomes.push_back(recognise(params_, engine_, samples[run.front()]));
      } else {
        std::vector<std::span<const float>> pieces;
        std::size_t heard = 0;
        for (std::size_t i : run) {
          pieces.push_back(samples[i]);
          heard += samples[i].size();
        }
        if (pieces.size() > 1)
          LOG_INFO(live_log, "Live transcription behind: {} chunks of {:.1f} s heard in one run", pieces.size(),
                   static_cast<double>(heard) / 16000.0);
        outcomes = recognise_together(params_, engine_, pieces, threads_);
      }
      params_.on_usage(std::chrono::steady_clock::now() - run_start);
      for (std::size_t k = 0; k < run.size(); ++k) {
        if (!engine_.provider && !outcomes[k])
          params_.on_error(format_transcription_error(outcomes[k].error()));
        deliver(chunks[run[k]], std::move(outcomes[k]));
        finish(chunks[run[k]], total, taken_at);
      }
    }
  }

  // What one chunk's outcome shows: the warnings of a failure, or its line.
  void deliver(const SpeechChunk& chunk, TranscriptionOutcome outcome) {
    if (!outcome) {
      const TranscriptionError& error = outcome.error();
      std::string text = format_transcription_error(error);
      switch (error.kind) {
        case TranscriptionError::Kind::model_not_loaded:
          ++stats_.failed;
          ++stats_.model_not_loaded_failures;
          break;
        case TranscriptionError::Kind::audio_too_short:
          ++stats_.too_short;
          break;
        case TranscriptionError::Kind::engine_failed:
          ++stats_.failed;
          ++stats_.engine_failures;
          LOG_WARN(live_log, "Transcription engine failed: {}", text);
          params_.on_warning(text);
          break;
        case TranscriptionError::Kind::unsupported_language:
          ++stats_.failed;
          ++stats_.unsupported_language_failures;
          params_.on_warning(text);
          break;
      }
      return;
    }
    if (outcome->confidence) {
      stats_.confidence_sum += *outcome->confidence;
      ++stats_.confidence_count;
    }
    const bool system = chunk.source == audio::DeviceType::System;
    std::string text = trimmed(outcome->text);
    const double duration = duration_of(chunk);
    const double start = chunk.time, end = chunk.time + duration;
    if (text.empty()) {
      ++stats_.empty;
      return;
    }
    if (system) {
      whisper::remember_recent_transcript_text(memory_, start, end, text);
    } else if (params_.echo_guard && whisper::is_duplicate_of_recent_text(memory_, start, end, text)) {
      ++stats_.echo_text_dropped;
      return;
    }
    params_.on_line(LiveLine{.text = text,
                             .source = chunk.source,
                             .start = start,
                             .end = end,
                             .duration = duration,
                             .confidence = outcome->confidence.value_or(default_confidence),
                             .is_partial = outcome->is_partial,
                             .speaker_key = system ? "system" : params_.in_person ? "mic:unknown" : "mic"});
    ++stats_.emitted;
  }

  // Every chunk taken ends here, whatever happened to it.
  void finish(const SpeechChunk& chunk, std::uint64_t total, std::chrono::steady_clock::time_point taken_at) {
    const auto now = std::chrono::steady_clock::now();
    stats_.processing_time += now - std::max(taken_at, last_finish_);
    last_finish_ = now;
    ++stats_.completed;
    const double ms = duration_of(chunk) * 1000.0;
    const std::uint64_t duration_ms = std::isnan(ms) || ms <= 0 ? 0
                                      : ms >= 18446744073709551615.0 ? ~std::uint64_t{0}
                                                                     : static_cast<std::uint64_t>(ms);
    params_.on_progress(LiveProgress{.chunk_id = chunk.chunk_id,
                                     .queued = total,
                                     .done = count_completed_chunk(counters_, chunk.chunk_id, duration_ms)});
    if (now - window_start_ >= std::chrono::seconds(60)) {
      log_transcription_worker_summary(stats_, false);
      stats_ = {};
      window_start_ = now;
    }
  }

  static double duration_of(const SpeechChunk& chunk) {
    const double rate = chunk.sample_rate == 0 ? 1.0 : static_cast<double>(chunk.sample_rate);
    return static_cast<double>(chunk.samples.size()) / rate;
  }

  const LiveTranscriptionParams& params_;
  const TranscriptionEngine& engine_;
  WorkerCounters& counters_;
  TranscriptionWorkerStats stats_;
  whisper::RecentTextMemory memory_;
  // The recogniser's threads (records/compute_threads.hpp).
  ComputeThreads threads_;
  std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
  // The end of the chunk finished last: the processing time counts each stretch of work once.
  std::chrono::steady_clock::time_point last_finish_{};
};

}  // namespace

void transcribe_live(const LiveTranscriptionParams& params, WorkerQueue& queue, WorkerCounters& counters) {
  Worker(params, counters).run(queue);
}

}  // namespace tovrinax::transcription
