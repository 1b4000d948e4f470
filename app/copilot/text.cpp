/*
 * Turns meeting times into clock text and back, cuts and trims UTF-8 text, and lays out transcript
 * lines for prompts. The cutting functions decode to UTF-32 and encode the result again, so
 * lengths count code points and a cut cannot land inside a multi-byte character. The functions
 * share no mutable state.
 */
#include "copilot/text.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/local_time.hpp"
#include "records/utf8.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace tovrinax::copilot {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;

std::string clock_text(double seconds) { return written_recording_time(seconds); }

namespace {

bool is_bracket(char32_t c) {
  return c == U'(' || c == U')' || c == U'[' || c == U']' || c == U'（' || c == U'）' || c == U'【' || c == U'】';
}

std::optional<std::uint64_t> read_part(std::u32string_view part) {
  part = meeting_search::trim_white_space(part);
  if (!part.empty() && part.front() == U'+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char32_t c : part) {
    if (c < U'0' || c > U'9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - U'0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently and yield
    // a small, plausible time.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<double> parse_clock_time(std::string_view text) {
  auto chars = decode_utf8(text);
  // `view` points into `chars`, which therefore has to live until the parse is done.
  std::u32string_view view = meeting_search::trim_white_space(chars);
  while (!view.empty() && is_bracket(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_bracket(view.back())) view.remove_suffix(1);
  view = meeting_search::trim_white_space(view);
  if (view.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  std::size_t at = 0;
  // Parts are split at ASCII or full-width colons; a trailing one, as in "5:", leaves an empty
  // part and fails.
  while (true) {
    auto next = view.find_first_of(U":：", at);
    auto part = read_part(view.substr(at, next == std::u32string_view::npos ? std::u32string_view::npos : next - at));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (next == std::u32string_view::npos) break;
    at = next + 1;
  }
  if (parts.size() == 1) return static_cast<double>(parts[0]);
  // The leading part has no upper limit of 59: "75:10" gives 75 * 60 + 10 = 4510.
  if (parts.size() == 2) {
    if (parts[1] > 59) return std::nullopt;
    return static_cast<double>(parts[0]) * 60 + static_cast<double>(parts[1]);
  }
  if (parts.size() == 3) {
    if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
    return static_cast<double>(parts[0]) * 3600 + static_cast<double>(parts[1]) * 60 + static_cast<double>(parts[2]);
  }
  return std::nullopt;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  auto chars = decode_utf8(text);
  if (chars.size() <= n) return std::string(text);
  auto out = encode_utf8(std::u32string_view(chars).substr(0, n));
  out.append("…");
  return out;
}

std::string tail_chars(std::string_view text, std::size_t n) {
  auto chars = decode_utf8(text);
  if (chars.size() <= n) return std::string(text);
  return encode_utf8(std::u32string_view(chars).substr(chars.size() - n));
}

std::size_t char_count(std::string_view text) { return utf8_char_count(text); }

std::string trim_text(std::string_view text) {
  auto chars = decode_utf8(text);
  return encode_utf8(meeting_search::trim_white_space(chars));
}

// A run of white space only sets `gap`, and the space is written once a later character arrives,
// so "  a   b " becomes "a b" with nothing at either end.
std::string format_task_error(std::string_view text) {
  std::u32string joined;
  bool gap = false;
  for (char32_t c : decode_utf8(text)) {
    if (meeting_search::is_white_space(c)) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined.push_back(U' ');
    gap = false;
    joined.push_back(c);
  }
  return truncate_with_ellipsis(encode_utf8(joined), 160);
}

// The first pass counts the kinds of speaker, since the label of the first line already depends on
// all the lines. A line whose key is neither "mic" nor "system" counts towards the mix but stays
// unlabelled.
std::string format_transcript_lines(const std::vector<TranscriptLine>& lines) {
  int kinds = 0;
  bool seen[3] = {false, false, false};
  auto kind_of = [](const TranscriptLine& line) {
    if (line.speaker_key && line.speaker_key->starts_with("mic")) return 0;
    if (line.speaker_key && line.speaker_key->starts_with("system")) return 1;
    return 2;
  };
  for (const auto& line : lines) {
    // Blank lines are not printed, so they must not switch the labels on either.
    if (trim_text(line.text).empty()) continue;
    auto kind = kind_of(line);
    if (!seen[kind]) ++kinds;
    seen[kind] = true;
  }
  std::string out;
  for (const auto& line : lines) {
    auto text = trim_text(line.text);
    if (text.empty()) continue;
    out.append("[").append(clock_text(line.start)).append("] ");
    if (kinds > 1) {
      auto kind = kind_of(line);
      if (kind == 0) out.append("我方：");
      if (kind == 1) out.append("對方：");
    }
    out.append(text).append("\n");
  }
  return out;
}

// `format` must expand to at most 63 bytes, since strftime leaves the buffer's contents
// unspecified when the text and its terminator do not fit.
std::string now_text(const char* format, bool utc) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  if (utc) {
    gmtime_r(&now, &parts);
  } else {
    parts = tovrinax::local_time(now);
  }
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

// The "Z" is a literal in the format and holds only with the UTC flag.
std::string utc_now_text() { return now_text("%Y-%m-%dT%H:%M:%SZ", true); }

}  // namespace tovrinax::copilot
