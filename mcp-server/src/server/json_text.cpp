/*
 * Reads JSON text with a cursor that moves forward byte by byte, and writes JSON values back as
 * text. Reading descends from value() through nested() into next_key and next_element, which
 * callers may also drive themselves; faults leave as a JsonSyntaxError built by fail or fail_peek.
 * The shared state is the cursor's position and its remaining depth, and several methods rely on
 * the caller having just peeked the byte they consume. Writing is one recursion, write_value, used
 * for both the compact and the indented form.
 */
#include "server/json_text.hpp"

#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tovrinax::mcp {
namespace {

// Takes an int so that the end marks -1 and 0 can be passed in and count as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- reading ---------------------------------------------------------------------------------

void JsonCursor::fail(std::string_view code) const {
  // Counts from the start of the text, which costs time just on failure. The column is the number
  // of bytes, not characters, consumed since the last line break, so a fault found after consuming
  // a byte names that byte's column.
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw JsonSyntaxError(std::string(code) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

void JsonCursor::fail_peek(std::string_view code) const {
  JsonCursor at(*this);
  at.index_ = std::min(text_.size(), index_ + 1);
  at.fail(code);
}

// Skipped white space is gone for good, so an eat() right after takes the very byte that was
// returned. The cast keeps bytes from 0x80 up positive and so distinct from -1.
int JsonCursor::peek_token() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

int JsonCursor::next_byte() {
  if (index_ >= text_.size()) return -1;
  return static_cast<unsigned char>(text_[index_++]);
}

// Checks the rest of a literal whose first letter is already eaten. What follows isn't looked at
// here: the "x" of "nullx" is refused by whatever reads next, such as finish().
void JsonCursor::expect_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next_byte();
    if (c < 0) fail("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) fail("expected ident");
  }
}

// With a null `out` the same path runs with the same checks, and just the storing is left out.
void JsonCursor::value(Json* out) {
  int peek = peek_token();
  if (peek < 0) fail_peek("EOF while parsing a value");
  switch (peek) {
    case 'n':
      eat();
      expect_ident("ull");
      if (out) *out = nullptr;
      return;
    case 't':
      eat();
      expect_ident("rue");
      if (out) *out = true;
      return;
    case 'f':
      eat();
      expect_ident("alse");
      if (out) *out = false;
      return;
    case '-': {
      eat();
      auto n = number(false);
      if (out) *out = std::move(n);
      return;
    }
    case '"': {
      eat();
      auto text = string_body();
      if (out) *out = std::move(text);
      return;
    }
    case '[':
      nested(out, false);
      return;
    case '{':
      nested(out, true);
      return;
    default:
      if (is_digit(peek)) {
        auto n = number(true);
        if (out) *out = std::move(n);
        return;
      }
      fail_peek("expected value");
  }
}

// Fails when the count reaches 0: from 128, the 127th open bracket leaves 1 and passes, the 128th
// is refused. The bracket isn't eaten yet, so the position names it. The count is given back at
// the normal end but not after a throw.
void JsonCursor::nested(Json* out, bool object) {
  if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
  eat();
  bool first = true;
  if (object) {
    if (out) *out = Json::object();
    std::string key;
    while (next_key(first, key)) {
      if (out) {
        Json member;
        value(&member);
        (*out)[key] = std::move(member);
      } else {
        value(nullptr);
      }
    }
  } else {
    if (out) *out = Json::array();
    while (next_element(first)) {
      if (out) {
        // The element is read in place. The reference to back() stays good because nothing is
        // appended to this array until value() returns.
        out->push_back(Json());
        value(&out->back());
      } else {
        value(nullptr);
      }
    }
  }
  ++remaining_depth_;
}

// Neither of these two checks its byte or counts towards the depth limit: the caller must have
// peeked the bracket, which also skips the white space before it.
void JsonCursor::begin_object() { eat(); }
void JsonCursor::begin_array() { eat(); }

// `first` must start true for each object and is cleared here. After true the key and its colon
// are consumed and the value comes next; after false the closing brace is consumed.
bool JsonCursor::next_key(bool& first, std::string& key) {
  int peek = peek_token();
  if (peek < 0) fail_peek("EOF while parsing an object");
  if (peek == '}') {
    eat();
    return false;
  }
  if (first) {
    first = false;
    if (peek != '"') fail_peek("key must be a string");
  } else if (peek == ',') {
    eat();
    int after = peek_token();
    // Checked ahead of the general key test so that {"a":1,} gets its own message.
    if (after == '}') fail_peek("trailing comma");
    if (after < 0) fail_peek("EOF while parsing a value");
    if (after != '"') fail_peek("key must be a string");
  } else {
    fail_peek("expected `,` or `}`");
  }
  eat();
  key = string_body();
  object_colon();
  return true;
}

void JsonCursor::object_colon() {
  int peek = peek_token();
  if (peek == ':') {
    eat();
    return;
  }
  if (peek < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// On true the cursor stands before the element, unread. In "[,1]" the comma passes here as the
// start of a first element, and value() then refuses it.
bool JsonCursor::next_element(bool& first) {
  int peek = peek_token();
  if (peek < 0) fail_peek("EOF while parsing a list");
  if (peek == ']') {
    eat();
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (peek != ',') fail_peek("expected `,` or `]`");
  eat();
  int after = peek_token();
  if (after == ']') fail_peek("trailing comma");
  if (after < 0) fail_peek("EOF while parsing a value");
  return true;
}

// Starts behind the opening quote and consumes the closing one. Plain stretches are copied whole,
// `start` marking the first byte not yet copied. Bytes from 0x80 up pass through without a check
// of their UTF-8.
std::string JsonCursor::string_body() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) fail("EOF while parsing a string");
    char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      escape(out);
      start = index_;
    } else {
      // Stepping over the character first makes the reported column its own.
      ++index_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
}

// Reads what follows a backslash. fail() doesn't return, so the cases that call it can't run on
// into the next.
void JsonCursor::escape(std::string& out) {
  int c = next_byte();
  switch (c) {
    case -1: fail("EOF while parsing a string");
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  unsigned n = hex_escape();
  if (n >= 0xDC00 && n <= 0xDFFF) {
    if (!replace_lone_surrogates_) fail("lone leading surrogate in hex escape");
    append_utf8(out, replacement_);
    return;
  }
  if (n >= 0xD800 && n <= 0xDBFF) {
    // A leading surrogate must be followed by the escape of its trailing half.
    bool paired = index_ + 1 < text_.size() && text_[index_] == '\\' && text_[index_ + 1] == 'u';
    // The cursor stays behind the lone half, and string_body reads on with whatever follows. In
    // strict mode the loop below finds the exact fault instead.
    if (replace_lone_surrogates_ && !paired) {
      append_utf8(out, replacement_);
      return;
    }
    for (char expected : {'\\', 'u'}) {
      if (index_ >= text_.size()) fail("EOF while parsing a string");
      if (text_[index_] != expected) fail("unexpected end of hex escape");
      ++index_;
    }
    unsigned low = hex_escape();
    if (low < 0xDC00 || low > 0xDFFF) {
      if (!replace_lone_surrogates_) fail("lone leading surrogate in hex escape");
      // The escape after the lone half is a character of its own.
      append_utf8(out, replacement_);
      if (low >= 0xD800 && low <= 0xDBFF) {
        index_ -= 6;
        return;
      }
      append_utf8(out, low);
      return;
    }
    // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
    // 0x10000 makes U+1F600.
    append_utf8(out, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return;
  }
  append_utf8(out, n);
}

unsigned JsonCursor::hex_escape() {
  // With fewer than four bytes left the fault is put at the end of the text, whatever those bytes
  // are.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    fail("EOF while parsing a string");
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(text_[index_++]);
    if (digit < 0) fail("invalid escape");
    n = n * 16 + static_cast<unsigned>(digit);
  }
  return n;
}

Json JsonCursor::number(bool positive) {
  // For a negative number the caller has eaten the minus sign, so the text starts one byte back to
  // include it.
  std::size_t start = positive ? index_ : index_ - 1;
  auto peek_or_null = [this] { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0; };
  int first = next_byte();
  if (first < 0) fail("EOF while parsing a value");
  if (first == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused.
    if (is_digit(peek_or_null())) fail_peek("invalid number");
  } else if (is_digit(first)) {
    while (is_digit(peek_or_null())) eat();
  } else {
    fail("invalid number");
  }
  bool whole = true;
  if (peek_or_null() == '.') {
    eat();
    whole = false;
    if (!is_digit(peek_or_null())) fail_peek(index_ < text_.size() ? "invalid number" : "EOF while parsing a value");
    while (is_digit(peek_or_null())) eat();
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    whole = false;
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    int digit = next_byte();
    if (digit < 0) fail("EOF while parsing a value");
    if (!is_digit(digit)) fail("invalid number");
    while (is_digit(peek_or_null())) eat();
  }
  auto text = text_.substr(start, index_ - start);
  if (whole) {
    auto digits = positive ? text : text.substr(1);
    std::uint64_t magnitude = 0;
    // An integer too large for 64 unsigned bits fails here and falls through to floating point, as
    // 18446744073709551616 does.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error == std::errc() && end == digits.data() + digits.size()) {
      if (positive) return Json(magnitude);
      constexpr auto smallest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      // -0 and integers below the signed range are floating point.
      if (magnitude != 0 && magnitude <= smallest)
        return Json(magnitude == smallest ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude));
    }
  }
  double value = std::strtod(std::string(text).c_str(), nullptr);
  // 1e400 is refused, while a number too small to represent, such as 1e-400, isn't an error.
  if (std::isinf(value)) fail("number out of range");
  return Json(value);
}

void JsonCursor::finish() {
  if (peek_token() >= 0) fail_peek("trailing characters");
}

// Eats one byte unseen, so the caller must have peeked the opening quote.
std::string JsonCursor::string_value() {
  eat();
  return string_body();
}

Json JsonCursor::number_value() {
  if (peek_token() == '-') {
    eat();
    return number(false);
  }
  return number(true);
}

// Decides by the first letter alone: a token that starts with "n" but isn't null throws instead of
// answering false.
bool JsonCursor::take_null() {
  if (peek_token() != 'n') return false;
  eat();
  expect_ident("ull");
  return true;
}

Json read_json(std::string_view text) {
  JsonCursor cursor(text);
  Json value;
  cursor.value(&value);
  cursor.finish();
  return value;
}

Json read_json_replacing_lone_surrogates(std::string_view text, char32_t replacement) {
  JsonCursor cursor(text);
  cursor.replace_lone_surrogates(replacement);
  Json value;
  cursor.value(&value);
  cursor.finish();
  return value;
}

// ---- writing ---------------------------------------------------------------------------------

std::string format_float(double value) {
  // The shortest scientific form supplies digits and exponent, and the layout is then chosen by
  // where the point falls. 12.5 comes as "1.25e+01": digits "125", point 2. The value must be
  // finite, which write_value checks before calling.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  auto n = static_cast<int>(digits.size());
  int point = exponent + 1;  // digits before the decimal point
  // Whole numbers are padded with zeros and keep ".0", so they read back as floating point: 1e15
  // has point 16 and is written out, 1e16 has point 17 and takes the exponent form.
  if (point >= n && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00001 has point -4 and gets four zeros after "0."; 1.5e-6 has point -5 and goes to the
    // exponent form.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

namespace {

// Used for keys as well as values. The text goes through utf8_lossy before it is escaped.
void write_string(std::string& out, std::string_view raw) {
  static constexpr char hex[] = "0123456789abcdef";
  auto text = utf8_lossy(raw);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// An `indent` of 0 means compact and turns newline() into a no-op. `level` is the depth of the
// value itself: its members go one level deeper, and its closing bracket returns to it.
void write_value(std::string& out, const Json& value, int indent, int level) {
  auto newline = [&](int depth) {
    if (indent == 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth * indent), ' ');
  };
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float: {
      double number = value.get<double>();
      // JSON has no infinity or NaN, so these are written as null.
      out += std::isfinite(number) ? format_float(number) : "null";
      break;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write_value(out, element, indent, level + 1);
      }
      newline(level);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write_string(out, key);
        out += indent ? ": " : ":";
        write_value(out, member, indent, level + 1);
      }
      newline(level);
      out += '}';
      break;
    }
  }
}

}  // namespace

// The result is a single line, since line breaks within strings are escaped and none are added
// between values.
std::string write_compact(const Json& value) {
  std::string out;
  out.reserve(128);
  write_value(out, value, 0, 0);
  return out;
}

std::string write_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace tovrinax::mcp
