// The live translation queue and its caption records: segments wait here until the translator
// loop takes them as one batch (same speaker and language, a few segments and characters; more
// when the queue lags), segments that waited too long are dropped, and a full queue pushes out
// its oldest segment.
#pragma once

#include "core/event_names.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "translator/language.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::translator {

using Clock = std::chrono::steady_clock;

struct QueuedSegment {
  std::string text;
  std::optional<std::string> speaker_key;
  Clock::time_point queued_at;
  std::uint64_t sequence_id = 0;
  double audio_start = 0;
  double audio_end = 0;
  TranslationLanguage language;
};

struct TranslationBatch {
  std::vector<std::uint64_t> ids;
  std::string text;
  std::optional<std::string> speaker_key;
  double audio_start = 0;
  double audio_end = 0;
  TranslationLanguage language;
};

struct TranslationQueue {
  std::deque<QueuedSegment> segments;
  std::size_t capacity = 32;
  std::size_t max_segments = 3;
  std::size_t max_chars = 360;
  std::size_t lagging_max_segments = 8;
  std::size_t lagging_max_chars = 900;
  std::chrono::milliseconds lag_after{15'000};
  std::chrono::milliseconds stale_after{90'000};
};

// Appends; the segment a full queue pushed out, if any.
std::optional<QueuedSegment> queue_push(TranslationQueue& queue, QueuedSegment segment);
// The segments that waited longer than the stale limit, and the next batch.
std::pair<std::vector<QueuedSegment>, std::optional<TranslationBatch>> take_batch(TranslationQueue& queue,
                                                                                Clock::time_point now);

struct CaptionLine {
  std::vector<std::uint64_t> ids;
  std::string source;
  std::optional<std::string> translation;
  std::string status;  // original, pending, skipped, streaming, done, error
  std::optional<std::string> target;
  std::optional<std::string> speaker_key;
  double audio_start = 0;
};
constexpr auto record_layout(std::type_identity<CaptionLine>) {
  using L = CaptionLine;
  return record<L>("CaptionLine", field<&L::ids>("ids"), field<&L::source>("source"),
                   field<&L::translation>("translation"), field<&L::status>("status"), field<&L::target>("target"),
                   field<&L::speaker_key>("speakerKey"), field<&L::audio_start>("audioStart"));
}

struct CaptionStatus {
  std::string state;  // ok, error, cooldown, paused
  std::optional<std::string> message;
  std::optional<std::string> model;
  bool operator==(const CaptionStatus&) const = default;
};
constexpr auto record_layout(std::type_identity<CaptionStatus>) {
  using S = CaptionStatus;
  return record<S>("CaptionStatus", field<&S::state>("state"), field<&S::message>("message"),
                   field<&S::model>("model"));
}

CaptionLine caption_line_from_segment(const QueuedSegment& segment, std::string status);
CaptionLine caption_line_from_batch(const TranslationBatch& batch, std::string status,
                                    std::optional<std::string> translation);

// Puts `line` in place of the first kept line that shares a sequence id with it (removing later
// ones that share one), else appends it; keeps at most `limit` lines.
void merge_caption_line(std::vector<CaptionLine>& lines, CaptionLine line, std::size_t limit);

// One line of "translations.jsonl", compact, without its line feed.
std::string saved_record_line(const TranslationBatch& batch, const std::string& translation, const std::string& model);

// Appends `line` and its line feed to `file`, created when missing. A last line that a crash or a
// full disk cut short is ended first, so it costs only itself, never the line written after it.
bool append_saved_record(const std::filesystem::path& file, std::string_view line);

}  // namespace tovrinax::translator

// A caption line as it is queued, translated or skipped.
namespace tovrinax {
template <> struct EventPayload<"caption-update"> : Carries<translator::CaptionLine> {};
template <> struct EventPayload<"caption-status"> : Carries<translator::CaptionStatus> {};
}  // namespace tovrinax
