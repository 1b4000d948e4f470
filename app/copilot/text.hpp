// Text tools of the live assistant: meeting times as clock text and back, cutting texts by
// characters, and transcript lines as the prompts show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::copilot {

// One finished transcript segment as the assistant keeps it; `end` is never before `start`.
struct TranscriptLine {
  std::string text;
  std::optional<std::string> speaker_key;
  std::uint64_t sequence_id = 0;
  double start = 0;
  double end = 0;
};

// 307 s give "05:07", 3723 s "1:02:03"; negative or non-finite times "00:00".
std::string clock_text(double seconds);
// "05:30", "[1:02:03]", "【12：05】" or "90"; nothing for anything else (seconds above 59 included).
std::optional<double> parse_clock_time(std::string_view text);
// The first n characters followed by "…" when the text is longer; else the text.
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);
std::string tail_chars(std::string_view text, std::size_t n);
std::size_t char_count(std::string_view text);
std::string trim_text(std::string_view text);
// The words joined with single spaces, cut to 160 characters.
std::string format_task_error(std::string_view text);
// "[mm:ss] " + speaker label + text per line with text; the labels ("我方：", "對方：") only when the
// lines show more than one kind of speaker.
std::string format_transcript_lines(const std::vector<TranscriptLine>& lines);
// The current time in a strftime format, in UTC or local time.
std::string now_text(const char* format, bool utc);
// The current UTC time, RFC 3339 with whole seconds and "Z".
std::string utc_now_text();

}  // namespace tovrinax::copilot
