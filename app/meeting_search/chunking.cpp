#include "meeting_search/chunking.hpp"

#include "records/word_cut.hpp"

#include "database/sqlite/sqlite.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace tovrinax::meeting_search {
namespace {

constexpr std::size_t transcript_chunk_chars = 240;
constexpr double transcript_chunk_span = 90.0;
constexpr double transcript_pause = 20.0;

std::string trimmed(std::string_view text) { return encode_utf8(trim_white_space(decode_utf8(text))); }

bool ends_with_white_space(const std::u32string& text) { return !text.empty() && is_white_space(text.back()); }

struct OpenChunk {
  std::u32string text;
  std::optional<double> start_time;
  std::optional<double> end_time;
  std::vector<std::string> segment_ids;
  std::vector<SegmentSpan> segment_spans;
};

SearchChunk close_chunk(OpenChunk&& chunk) {
  return {"transcript", encode_utf8(chunk.text), chunk.start_time, chunk.end_time, std::move(chunk.segment_ids),
          std::move(chunk.segment_spans)};
}

std::optional<double> finite_time(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\n' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1B' ||
         c == U'\uFF1F';
}

// Paragraph pieces of at most `max_chars` characters, cut at the last sentence end that is not too
// early, else hard at the limit.
void cut_paragraph(std::u32string_view part, std::size_t max_chars, std::vector<std::u32string>& pieces) {
  while (part.size() > max_chars) {
    std::size_t cut = max_chars;
    for (std::size_t i = max_chars; i-- > 0;) {
      if (is_sentence_end(part[i])) {
        if (i >= max_chars / 3) cut = i + 1;
        break;
      }
    }
    pieces.emplace_back(trim_white_space(part.substr(0, cut)));
    part.remove_prefix(cut);
  }
  auto rest = trim_white_space(part);
  if (!rest.empty()) pieces.emplace_back(rest);
}

constexpr int summary_text_depth = 8;

void collect_summary_strings(const nlohmann::json& value, int depth, std::vector<std::string>& out) {
  if (depth > summary_text_depth) return;
  if (value.is_string()) {
    auto text = trimmed(value.get_ref<const std::string&>());
    if (utf8_char_count(text) >= 4 && !text.starts_with('#') && text.find("://") == std::string::npos)
      out.push_back(std::move(text));
  } else if (value.is_array()) {
    for (const auto& element : value) collect_summary_strings(element, depth + 1, out);
  } else if (value.is_object()) {
    static constexpr std::array<std::string_view, 6> skipped = {"id", "type", "props", "styles", "reasoning",
                                                                "summary_json"};
    for (const auto& [key, member] : value.items()) {
      if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
      collect_summary_strings(member, depth + 1, out);
    }
  }
}


}  // namespace

IndexSegment read_transcript_segment(const database::Statement& row) {
  return {row.get<std::string>(0), row.get<std::string>(1), row.get<std::optional<double>>(2),
          row.get<std::optional<double>>(3), row.get<std::optional<std::string>>(4)};
}

std::vector<SearchChunk> chunk_transcript_segments(const std::vector<IndexSegment>& segments) {
  std::vector<SearchChunk> out;
  std::optional<OpenChunk> open;
  std::optional<std::string> last_name;
  std::optional<double> last_time;

  for (const auto& segment : segments) {
    auto decoded = decode_utf8(segment.transcript);
    auto text = trim_white_space(decoded);
    if (text.empty()) continue;
    std::u32string line(text);
    if (segment.display_name) {
      auto decoded_name = decode_utf8(*segment.display_name);
      auto name = trim_white_space(decoded_name);
      if (!name.empty()) line = std::u32string(name) + std::u32string(speaker_colon(name, text)) + std::u32string(text);
    }
    const auto& start = segment.audio_start_time;
    auto reach = segment.audio_end_time ? segment.audio_end_time : start;  // the segment's latest time

    bool starts_new = !open;
    if (open) {
      bool too_long = open->text.size() + line.size() > transcript_chunk_chars;
      bool too_wide = open->start_time && reach && *reach - *open->start_time > transcript_chunk_span;
      bool after_pause = last_time && start && *start - *last_time > transcript_pause;
      starts_new = too_long || too_wide || after_pause;
    }

    if (starts_new) {
      if (open) out.push_back(close_chunk(std::move(*open)));
      open = OpenChunk{line, start, reach, {segment.id}, {{0, start, segment.audio_end_time}}};
    } else {
      bool same_voice = !segment.display_name || segment.display_name == last_name;
      if (same_voice) {
        bool glued = !open->text.empty() && is_han_or_kana(open->text.back()) && is_han_or_kana(text.front());
        if (!ends_with_white_space(open->text) && !glued) open->text += U' ';
        open->segment_spans.push_back({open->text.size(), start, segment.audio_end_time});
        open->text += text;
      } else {
        open->text += U'\n';
        open->segment_spans.push_back({open->text.size(), start, segment.audio_end_time});
        open->text += line;
      }
      if (!open->start_time) open->start_time = start;
      if (reach) open->end_time = open->end_time ? std::max(*open->end_time, *reach) : *reach;
      open->segment_ids.push_back(segment.id);
    }
    last_name = segment.display_name;
    if (reach) last_time = reach;
  }
  if (open) out.push_back(close_chunk(std::move(*open)));
  return out;
}

std::optional<std::string> segment_spans_json(const std::vector<SegmentSpan>& spans) {
  if (spans.empty()) return std::nullopt;
  auto time = [](const std::optional<double>& value) {
    return value && std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  auto out = nlohmann::json::array();
  for (const auto& span : spans) out.push_back(nlohmann::json::array({span.first_char, time(span.start), time(span.end)}));
  return out.dump();
}

std::vector<SegmentSpan> read_segment_spans(const std::optional<std::string>& stored) {
  if (!stored) return {};
  auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<SegmentSpan> spans;
  for (const auto& item : value) {
    if (!item.is_array() || item.size() != 3 || !item[0].is_number_unsigned()) return {};
    spans.push_back({item[0].get<std::size_t>(), finite_time(item[1]), finite_time(item[2])});
  }
  return spans;
}

std::vector<SearchChunk> chunk_text(std::string_view kind, std::string_view text, std::size_t max_chars) {
  std::vector<std::u32string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    auto decoded = decode_utf8(text.substr(start, end - start));
    auto part = trim_white_space(decoded);
    if (!part.empty()) cut_paragraph(part, max_chars, pieces);
    start = end + 2;
  }

  std::vector<std::u32string> merged;
  for (auto& piece : pieces) {
    if (piece.empty()) continue;
    if (!merged.empty() && merged.back().size() + 1 + piece.size() <= max_chars) {
      merged.back() += U'\n';
      merged.back() += piece;
    } else {
      merged.push_back(std::move(piece));
    }
  }
  std::vector<SearchChunk> out;
  for (const auto& chunk : merged) out.push_back({std::string(kind), encode_utf8(chunk), {}, {}, {}, {}});
  return out;
}

std::optional<std::string> kept_summary_markdown(std::string_view status, const std::optional<std::string>& result) {
  if (!result) return std::nullopt;
  for (std::string_view done : {"completed", "failed", "cancelled"})
    if (equal_ignoring_ascii_case(status, done)) return summary_result_markdown(*result);
  return std::nullopt;
}

std::optional<std::string> read_kept_summary(database::Connection& connection, std::string_view meeting_id) {
  auto row = connection.query("SELECT status, result FROM summary_processes WHERE meeting_id = ?", std::string(meeting_id));
  if (!row.step()) return std::nullopt;
  return kept_summary_markdown(row.get<std::string>(0), row.get<std::optional<std::string>>(1));
}

std::optional<std::string> summary_result_markdown(std::string_view result) {
  auto value = nlohmann::json::parse(result, nullptr, false);
  if (value.is_discarded()) {
    auto text = trimmed(result);
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (value.is_object()) {
    auto markdown = value.find("markdown");
    if (markdown != value.end() && markdown->is_string() && !is_blank(markdown->get_ref<const std::string&>()))
      return trimmed(markdown->get_ref<const std::string&>());
  }
  std::vector<std::string> strings;
  collect_summary_strings(value, 0, strings);
  std::string joined;
  for (const auto& text : strings) {
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  if (is_blank(joined)) return std::nullopt;
  return joined;
}

}  // namespace tovrinax::meeting_search
