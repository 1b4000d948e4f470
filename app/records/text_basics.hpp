// Trimming and case folding as the records use them. White space is every Unicode White_Space
// character (so the ideographic space U+3000 and the no-break space count), not only ASCII.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

std::string_view trim_whitespace(std::string_view text);
// Only spaces and tabs: the white space HTTP allows around a header value.
std::string_view trim_spaces_and_tabs(std::string_view text);
// An HTTP token (a method, a header name, a media type's parts): one or more of its characters.
bool is_http_token(std::string_view text);

// A text as a file or folder name: the characters no file system takes in a name
// (" * / : < > ? \ |), control characters and C1 control characters become "_"; white space is
// trimmed from both ends.
std::string safe_file_name(std::string_view text);

// Bytes read as UTF-8 text (an outside program's output): every malformed sequence becomes one
// U+FFFD, as much of it as could start a valid character at a time.
std::string utf8_lossy(std::string_view bytes);

// The calendar date of a time stamp ("2026-03-01T09:00:00Z" gives "2026-03-01"): its first ten
// bytes when they end a character, else the whole text.
std::string_view date_of_time_stamp(std::string_view stamp);

// Each byte as two lower-case hexadecimal digits: digests, random tokens.
std::string lowercase_hex(std::string_view bytes);

// Lower-cases A-Z only; other bytes, UTF-8 included, are kept.
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// A whole number as a settings value or a tool's output column writes it: an optional "+", then
// decimal digits and nothing else; none for anything else or a number too large for `T`.
template <std::unsigned_integral T = std::uint64_t>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tovrinax
