// The JSON value used program-wide, and the one reader and writer of JSON text.
// Objects keep their keys in the order written; the reader also keeps a key given twice so that
// record readers can refuse it instead of silently taking one of the two values.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

using Json = nlohmann::ordered_json;

// A read that failed; what() is exactly the text the caller reports (a command answers it as its
// error, a settings file owner logs it and falls back).
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Deeper input than this is refused: values are walked recursively when read, copied and written.
constexpr std::size_t max_json_depth = 128;

// Parses one JSON text; nothing but white space may follow the value. Throws RecordError.
Json parse_json(std::string_view text);

// The JSON library's description of a fault in a text, as the program reports it: without the
// library's "[json.exception.…]" tag and without what the parser read last (it can be part of a
// secret), "parse error at line 1, column 2: …".
inline std::string json_fault_text(std::string_view library_text) {
  std::string_view text = library_text;
  if (text.starts_with('[')) {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  if (auto quoted = text.find("; last read: "); quoted != std::string_view::npos) text = text.substr(0, quoted);
  return std::string(text);
}

// `value` as a JSON number, or null where it is none, NaN or infinite: a field that holds no
// measurement reads as null to every reader, not as a number some write for NaN.
Json finite_or_null(double value);
Json finite_or_null(const std::optional<double>& value);
// The same for a record's field: none where `value` is NaN or infinite.
std::optional<double> finite_or_none(double value);

// Compact text: no spaces, keys in order, UTF-8 kept as is (escapes only for the quotation mark,
// the backslash and control characters), whole reals as "2.0", NaN and infinities as null.
// Never fails: bytes that are not valid UTF-8 are replaced by U+FFFD.
std::string write_json(const Json& value);
// The same, appended to `out`.
void append_json(std::string& out, const Json& value);
// `text` as a JSON string in the same form, appended to `out`: for answers written as text row by
// row without building a Json value first.
void append_json_string(std::string& out, std::string_view text);

// The same, pretty-printed for files people may open: every member and element on a line of its
// own, indented by two spaces, "key": value; empty containers as {} and []; no final line feed.
std::string write_json_pretty(const Json& value);

}  // namespace tovrinax
