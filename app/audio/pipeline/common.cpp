#include "audio/pipeline/common.hpp"

#include "audio/import_flags.hpp"
#include "core/app.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"

#include <cmath>
#include <limits>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view common_log = "app_lib::audio::common";
constexpr std::size_t window = 1600;     // 100 ms at 16 kHz
constexpr std::size_t window_step = 160;  // 10 ms
constexpr std::size_t search_reach = 48000;
constexpr std::size_t piece_minimum = 16000;
constexpr float silence_level = 0.02f;

Json time_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

SpeechSegment piece(const SpeechSegment& segment, std::size_t from, std::size_t to, double start_ms, double end_ms) {
  return SpeechSegment{std::vector<float>(segment.samples.begin() + static_cast<std::ptrdiff_t>(from),
                                          segment.samples.begin() + static_cast<std::ptrdiff_t>(to)),
                       start_ms, end_ms, segment.confidence};
}

// The App's speech-engine lock: held by a recording start from its check that no recording runs
// until it has set the flag, and by whatever decides about unloading the speech model. The App's
// state holds one.
struct SpeechEngineSlot {
  std::binary_semaphore speech_engine_lock{1};
};
}  // namespace

std::expected<void, std::string> write_transcripts_file(const fs::path& meeting_folder,
                                                        const std::vector<tovrinax::TranscriptSegment>& rows) {
  Json segments = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    segments.push_back(Json::object({{"audio_end_time", time_or_null(row.audio_end_time)},
                                     {"audio_start_time", time_or_null(row.audio_start_time)},
                                     {"duration", time_or_null(row.duration)},
                                     {"id", row.id},
                                     {"sequence_id", i},
                                     {"text", row.text},
                                     {"timestamp", row.timestamp}}));
  }
  Json file = Json::object({{"version", "1.0"},
                            {"last_updated", database::now_time_stamp()},
                            {"total_segments", rows.size()},
                            {"segments", std::move(segments)}});
  auto path = meeting_folder / "transcripts.json";
  auto written = write_file_kept(path, meeting_folder / ".transcripts.json.tmp", write_json_pretty(file));
  if (!written) return written;
  LOG_INFO(common_log, "Wrote transcripts.json with {} segments to {}", rows.size(), path.string());
  return {};
}

std::vector<SpeechSegment> find_silence_split(const SpeechSegment& segment, std::size_t max_samples) {
  const std::size_t length = segment.samples.size();
  if (length <= max_samples) return {segment};
  const double ms_per_sample = (segment.end_ms - segment.start_ms) / static_cast<double>(length);
  auto time_at = [&](std::size_t sample) { return segment.start_ms + static_cast<double>(sample) * ms_per_sample; };
  std::vector<SpeechSegment> pieces;
  std::size_t p = 0;
  while (p < length) {
    if (length - p <= max_samples) {
      pieces.push_back(piece(segment, p, length, time_at(p), segment.end_ms));
      break;
    }
    const std::size_t t = p + max_samples;
    const std::size_t lo = std::max(t >= search_reach ? t - search_reach : 0, p + piece_minimum);
    const std::size_t hi = std::min(t + search_reach, length >= window ? length - window : 0);
    std::size_t chosen = t;
    float best = std::numeric_limits<float>::max();
    if (lo + window <= hi) {
      for (std::size_t w = lo; w + window <= hi; w += window_step) {
        float sum = 0.0f;
        for (std::size_t i = w; i < w + window; ++i) sum += segment.samples[i] * segment.samples[i];
        float level = std::sqrt(sum / static_cast<float>(window));
        if (level < best) {
          best = level;
          chosen = w + window / 2;
        }
      }
    }
    if (best <= silence_level) {
      LOG_DEBUG(common_log, "Splitting at silence boundary: sample {} (RMS={:.4f})", chosen, best);
      pieces.push_back(piece(segment, p, chosen, time_at(p), time_at(chosen)));
      p = chosen;
    } else {
      // Nothing quiet near the target: the piece runs a second further and the next one starts
      // where it ends, so no audio is transcribed twice.
      std::size_t cut = std::min(chosen + piece_minimum, length);
      LOG_DEBUG(common_log, "No silence found near common_log (best RMS={:.4f}), splitting with overlap at sample {}", best,
                chosen);
      pieces.push_back(piece(segment, p, cut, time_at(p), cut == length ? segment.end_ms : time_at(cut)));
      p = cut;
    }
  }
  return pieces;
}

void emit_import_progress(App& app, const std::string& stage, std::uint32_t percentage, const std::string& message) {
  ImportProgress progress{stage, percentage, message};
  if (file_jobs(app).IN_BATCH_IMPORT_JOB.load()) app.events().emit<"batch-import-file-progress">(progress);
  else app.events().emit<"import-progress">(progress);
}

void emit_retranscription_progress(App& app, const RetranscriptionProgress& progress) {
  app.events().emit<"retranscription-progress">(progress);
}

SpeechEngineGuard acquire_speech_engine_slot(App& app) {
  std::binary_semaphore& lock = app.state().get_or_make<SpeechEngineSlot>()->speech_engine_lock;
  if (lock.try_acquire()) return SpeechEngineGuard(lock);
  LOG_INFO(common_log, "Waiting for the speech engine: a recording's start or a model load holds it");
  lock.acquire();
  return SpeechEngineGuard(lock);
}

}  // namespace tovrinax::audio
