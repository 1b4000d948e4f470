// JSON as tovrinax-mcp reads and writes it. Objects are maps ordered by the bytes of their keys
// (a repeated key keeps its last value); integers that fit 64 bits stay integers. The reader's
// failure texts and positions are the ones MCP clients of this server know from its parse errors.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrinax::mcp {

using Json = nlohmann::json;

// "expected value at line 1 column 1": the fault, then where the reader stopped.
struct JsonSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A cursor over JSON text for readers that take the text apart value by value (and for the whole
// document reader below). Arrays and objects may nest 127 deep.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}
  // A surrogate escape without its other half reads as `with` (U+FFFD) instead of failing.
  void replace_lone_surrogates(char32_t with = 0xFFFD) {
    replace_lone_surrogates_ = true;
    replacement_ = with;
  }

  // The next byte after white space, or -1 at the end of the text; nothing is consumed.
  int peek_token();
  // One whole value; `out` null skips it after checking it.
  void value(Json* out);
  // After the last value: only white space may follow.
  void finish();

  // For record readers: a string value, a number value, or the literal null.
  std::string string_value();
  Json number_value();
  bool take_null();
  // Opens an object or array; `next_*` answer false at its end (and consume the closing bracket).
  void begin_object();
  bool next_key(bool& first, std::string& key);
  void begin_array();
  bool next_element(bool& first);

 private:
  [[noreturn]] void fail(std::string_view code) const;       // at the current position
  [[noreturn]] void fail_peek(std::string_view code) const;  // at the next byte
  int next_byte();
  void eat() { ++index_; }
  void expect_ident(std::string_view rest);
  std::string string_body();
  void escape(std::string& out);
  unsigned hex_escape();
  Json number(bool positive);
  void object_colon();
  void nested(Json* out, bool object);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  bool replace_lone_surrogates_ = false;
  char32_t replacement_ = 0xFFFD;
};

// The value, or null when absent.
template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// One JSON text holding exactly one value; throws JsonSyntaxError.
Json read_json(std::string_view text);
// The same with lone surrogate escapes read as `replacement`: what a refused text asked, so that
// its refusal can name the requests it held.
Json read_json_replacing_lone_surrogates(std::string_view text, char32_t replacement = 0xFFFD);

// Compact JSON: no white space, keys in order, UTF-8 unescaped, floats in their shortest form.
std::string write_compact(const Json& value);
// The same indented by two spaces, one member or element per line.
std::string write_pretty(const Json& value);

// The shortest text that reads back as `value`: "3.0", "0.25", "0.00001", "1e16", "1.5e-6".
std::string format_float(double value);

}  // namespace tovrinax::mcp
