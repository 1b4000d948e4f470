// Reads a template text as JSON (template_reader.hpp) and then as a template, field by field, so
// that a wrong field is named with the line and column of its value.
#include "summary/template_reader.hpp"

#include "summary/template_store.hpp"

#include "records/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace tovrinax::summary {

namespace template_json {

namespace {

// The wording goes into wrong_type's message, articles included. The last return is reached only
// by a value outside the enum.
std::string kind_name(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return "a boolean";
    case Node::Kind::number: return "a number";
    case Node::Kind::string: return "a string";
    case Node::Kind::array: return "an array";
    case Node::Kind::object: return "an object";
  }
  return "a value";
}

// A recursive descent parser with a single cursor. pos_, line_ and column_ move together in
// advance() and nowhere else, which keeps the reported places right. An error leaves by throwing
// ReadError, so no method returns a half-read value. Strings and numbers are copied into the
// nodes, so the tree does not depend on the text afterwards.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Node document() {
    skip_space();
    Node root = value(0);
    skip_space();
    if (pos_ < text_.size()) fail("trailing characters");
    return root;
  }

 private:
  // Names the place where the cursor stands now. Errors found after parsing use the positions
  // stored in the nodes instead.
  [[noreturn]] void fail(const std::string& what) const { fail_at(what, line_, column_); }
  [[noreturn]] static void fail_at(const std::string& what, std::size_t line, std::size_t column) {
    throw ReadError{fmt::format("{} at line {} column {}", what, line, column)};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Does no bounds check, so at_end() has to be asked first.
  char peek() const { return text_[pos_]; }
  // Moves by one byte but counts characters: the continuation bytes of UTF-8 (10xxxxxx) leave the
  // column alone, so "é", two bytes long, takes one column.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(text_[pos_]) & 0xc0) != 0x80) {
      ++column_;
    }
    ++pos_;
  }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  // Tells a text that stops early from a wrong letter: "tru" at the end is an EOF error, "trux" an
  // unexpected value. What follows the word is left for the caller to judge, so "trues" fails
  // there.
  void expect_word(std::string_view word) {
    for (char c : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (peek() != c) fail("expected value");
      advance();
    }
  }

  // Expects the cursor on the value's first character, with white space already skipped, and
  // leaves it just behind the value's last one.
  Node value(int depth) {
    // The document starts at depth 0 and each object or array adds 1, so depths 0 to 127 are read
    // and a value at 128 is refused. Without a limit, deeply nested text could use up the call
    // stack.
    if (depth >= 128) fail("recursion limit exceeded");
    if (at_end()) fail("EOF while parsing a value");
    Node node;
    // Taken before anything is consumed, so that later type errors point at the start of the
    // value.
    node.line = line_;
    node.column = column_;
    char c = peek();
    if (c == '{') {
      node.kind = Node::Kind::object;
      advance();
      skip_space();
      // The empty object is dealt with before the loop, because inside it a key must follow. That
      // is also why a trailing comma, as in {"a":1,}, fails with "key must be a string".
      if (!at_end() && peek() == '}') {
        advance();
        return node;
      }
      while (true) {
        skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() != '"') fail("key must be a string");
        // string_literal moves the cursor, so the key's place is saved first, for the message
        // about a repeated field.
        std::size_t key_line = line_, key_column = column_;
        std::string key = string_literal();
        skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() != ':') fail("expected `:`");
        advance();
        skip_space();
        Node member = value(depth + 1);
        // Members stay in text order, repeats included; RecordReader decides about those.
        // key_positions is filled in step with members, as both are read by the same index.
        node.members.emplace_back(std::move(key), std::move(member));
        node.key_positions.emplace_back(key_line, key_column);
        skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() == ',') {
          advance();
          continue;
        }
        if (peek() == '}') {
          advance();
          return node;
        }
        fail("expected `,` or `}`");
      }
    }
    if (c == '[') {
      node.kind = Node::Kind::array;
      advance();
      skip_space();
      // As with objects, only this early test allows an empty list. In [1,] the closing bracket
      // reaches value(), which finds no value there.
      if (!at_end() && peek() == ']') {
        advance();
        return node;
      }
      while (true) {
        skip_space();
        node.items.push_back(value(depth + 1));
        skip_space();
        if (at_end()) fail("EOF while parsing a list");
        if (peek() == ',') {
          advance();
          continue;
        }
        if (peek() == ']') {
          advance();
          return node;
        }
        fail("expected `,` or `]`");
      }
    }
    if (c == '"') {
      node.kind = Node::Kind::string;
      node.text = string_literal();
      return node;
    }
    if (c == 't') {
      expect_word("true");
      node.kind = Node::Kind::boolean;
      node.boolean = true;
      return node;
    }
    if (c == 'f') {
      expect_word("false");
      node.kind = Node::Kind::boolean;
      return node;
    }
    if (c == 'n') {
      expect_word("null");
      return node;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      node.kind = Node::Kind::number;
      // The number is only checked against JSON's grammar here, and start marks where its text
      // begins.
      std::size_t start = pos_;
      if (peek() == '-') advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("invalid number");
      // A leading zero stands alone. Of 012 only the 0 is taken, and the caller then fails on the
      // 1.
      if (peek() == '0') {
        advance();
      } else {
        while (!at_end() && peek() >= '0' && peek() <= '9') advance();
      }
      if (!at_end() && peek() == '.') {
        advance();
        if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("invalid number");
        while (!at_end() && peek() >= '0' && peek() <= '9') advance();
      }
      if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        advance();
        if (!at_end() && (peek() == '+' || peek() == '-')) advance();
        if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("invalid number");
        while (!at_end() && peek() >= '0' && peek() <= '9') advance();
      }
      // Kept as spelled and not converted, so neither range nor precision plays a part.
      node.text = std::string(text_.substr(start, pos_ - start));
      return node;
    }
    fail("expected value");
  }

  unsigned hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      char c = peek();
      // Needs no starting value, since fail() does not return and every other branch sets it.
      unsigned digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else fail("invalid escape");
      value = value * 16 + digit;
      advance();
    }
    return value;
  }

  // Starts on the opening quote, ends behind the closing one and returns the text with its escapes
  // resolved. Serves keys and values alike.
  std::string string_literal() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      // A raw line break or tab inside a string must be written as an escape. The cast is needed
      // where char is signed: the bytes of "é" would otherwise be negative and count as control
      // characters.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (at_end()) fail("EOF while parsing a string");
      char e = peek();
      // The escape letter is consumed before the switch, so that hex4 begins at the first digit.
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          // Characters above U+FFFF are written as two escapes, a leading and a trailing
          // surrogate. Neither half is a character by itself, so a half without its partner is
          // refused.
          if (cp >= 0xd800 && cp < 0xdc00) {
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              advance();
              advance();
              unsigned low = hex4();
              if (low < 0xdc00 || low >= 0xe000) fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            } else {
              fail("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            fail("lone trailing surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

[[noreturn]] void wrong_type(const Node& node, std::string_view wanted) {
  throw ReadError{fmt::format("invalid type: {}, expected {} at line {} column {}", kind_name(node.kind), wanted,
                              node.line, node.column)};
}

std::string read_string(const Node& node) {
  if (node.kind != Node::Kind::string) wrong_type(node, "a string");
  return node.text;
}
// null counts as absent; anything else that is not a string is still an error.
std::optional<std::string> read_optional_string(const Node& node) {
  if (node.kind == Node::Kind::null) return std::nullopt;
  return read_string(node);
}
// Unlike an optional string, a boolean may not be null; the key has to be left out instead.
bool read_bool(const Node& node) {
  if (node.kind != Node::Kind::boolean) wrong_type(node, "a boolean");
  return node.boolean;
}

// Reads one record: an object by key (unknown keys skipped, repeats refused, required keys checked
// at the end) or an array of values in declaration order.
template <class Record>
struct RecordReader {
  using Field = std::function<void(Record&, const Node&)>;
  std::string record_name;
  // The order is part of the format: a record written as an array is matched to it by index, so
  // moving an entry changes what such texts mean.
  std::vector<std::pair<std::string, Field>> fields;  // declaration order
  // These names have to match names in fields, or the object form could never satisfy them.
  std::vector<std::string> required;
  std::string expected;  // "struct Template"

  Record read(const Node& node) const {
    // A field the text does not mention keeps the value it has in a fresh Record.
    Record out{};
    if (node.kind == Node::Kind::array) {
      std::size_t count = node.items.size();
      if (count > fields.size()) {
        throw ReadError{fmt::format("invalid length {}, expected {} with {} elements at line {} column {}", count,
                                    expected, fields.size(), node.line, node.column)};
      }
      for (std::size_t i = 0; i < count; ++i) fields[i].second(out, node.items[i]);
      // A short array is fine as long as no required field is cut off. For a TemplateSection,
      // three values are enough, while two give "invalid length 2, expected struct TemplateSection
      // with 5 elements".
      for (std::size_t i = count; i < fields.size(); ++i) {
        if (std::ranges::find(required, fields[i].first) != required.end()) {
          throw ReadError{fmt::format("invalid length {}, expected {} with {} elements at line {} column {}", count,
                                      expected, fields.size(), node.line, node.column)};
        }
      }
      return out;
    }
    if (node.kind != Node::Kind::object) wrong_type(node, expected);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < node.members.size(); ++i) {
      const auto& [key, value] = node.members[i];
      auto field = std::ranges::find_if(fields, [&](const auto& f) { return f.first == key; });
      // Skipped before the repeat check, so an unknown key may occur twice and hold a value of any
      // type.
      if (field == fields.end()) continue;
      if (!seen.insert(key).second) {
        throw ReadError{fmt::format("duplicate field `{}` at line {} column {}", key, node.key_positions[i].first,
                                    node.key_positions[i].second)};
      }
      field->second(out, value);
    }
    for (const auto& name : required) {
      // Only the key's presence counts here; its value was checked when it was read. The place
      // given is the start of the object, as a missing key has none of its own.
      if (!seen.contains(name)) {
        throw ReadError{fmt::format("missing field `{}` at line {} column {}", name, node.line, node.column)};
      }
    }
    return out;
  }
};

// Keeps the order of the items. Each may be an object or an array, and one bad item gives up the
// whole list, because the error is thrown past it.
template <class Record, class Item>
std::vector<Item> read_list(const Node& node, const RecordReader<Item>& reader) {
  if (node.kind != Node::Kind::array) wrong_type(node, "a sequence");
  std::vector<Item> out;
  for (const auto& item : node.items) out.push_back(reader.read(item));
  return out;
}

// Built on the first call and shared from then on; read() is const and changes nothing in it. The
// other three readers work the same way.
const RecordReader<TemplateSection>& section_reader() {
  static const RecordReader<TemplateSection> reader{
      "TemplateSection",
      {{"title", [](TemplateSection& s, const Node& n) { s.title = read_string(n); }},
       {"instruction", [](TemplateSection& s, const Node& n) { s.instruction = read_string(n); }},
       {"format", [](TemplateSection& s, const Node& n) { s.format = read_string(n); }},
       {"item_format", [](TemplateSection& s, const Node& n) { s.item_format = read_optional_string(n); }},
       {"example_item_format",
        [](TemplateSection& s, const Node& n) { s.example_item_format = read_optional_string(n); }}},
      {"title", "instruction", "format"},
      "struct TemplateSection"};
  return reader;
}

// Has no "format" field, so a "format" key in a locale's section is skipped as unknown.
const RecordReader<LocaleSection>& locale_section_reader() {
  static const RecordReader<LocaleSection> reader{
      "LocaleSection",
      {{"title", [](LocaleSection& s, const Node& n) { s.title = read_string(n); }},
       {"instruction", [](LocaleSection& s, const Node& n) { s.instruction = read_string(n); }},
       {"item_format", [](LocaleSection& s, const Node& n) { s.item_format = read_optional_string(n); }}},
      {"title", "instruction"},
      "struct LocaleSection"};
  return reader;
}

// Only "name" is required, but a "description" or "sections" that is given may not be null.
const RecordReader<TemplateLocale>& locale_reader() {
  static const RecordReader<TemplateLocale> reader{
      "TemplateLocale",
      {{"name", [](TemplateLocale& l, const Node& n) { l.name = read_string(n); }},
       {"description", [](TemplateLocale& l, const Node& n) { l.description = read_string(n); }},
       {"rules", [](TemplateLocale& l, const Node& n) { l.rules = read_optional_string(n); }},
       {"sections",
        [](TemplateLocale& l, const Node& n) { l.sections = read_list<TemplateLocale>(n, locale_section_reader()); }}},
      {"name"},
      "struct TemplateLocale"};
  return reader;
}

// Asks for no more than a name. Further demands on a template are left to
// validate_summary_template, which parse_template_json calls.
const RecordReader<Template>& template_reader() {
  static const RecordReader<Template> reader{
      "Template",
      {{"name", [](Template& t, const Node& n) { t.name = read_string(n); }},
       {"description", [](Template& t, const Node& n) { t.description = read_string(n); }},
       {"sections", [](Template& t, const Node& n) { t.sections = read_list<Template>(n, section_reader()); }},
       {"prompt", [](Template& t, const Node& n) { t.prompt = read_optional_string(n); }},
       {"rules", [](Template& t, const Node& n) { t.rules = read_optional_string(n); }},
       {"zh",
        [](Template& t, const Node& n) {
          // null means the same as leaving the key out; anything else must read as a whole
          // TemplateLocale.
          if (n.kind == Node::Kind::null) t.zh.reset();
          else t.zh = locale_reader().read(n);
        }},
       {"hidden", [](Template& t, const Node& n) { t.hidden = read_bool(n); }}},
      {"name"},
      "struct Template"};
  return reader;
}
}  // namespace

// Knows JSON only, nothing of templates, and lets ReadError through to its caller.
Node read_document(std::string_view text) { return Reader(text).document(); }

}  // namespace template_json

// ReadError stops here, whether the JSON or a template field was wrong, and its message becomes
// the error. The template is not validated, so one that reads correctly may still fail
// parse_template_json.
std::expected<Template, std::string> read_template_json(std::string_view text) {
  try {
    template_json::Node root = template_json::read_document(text);
    return template_json::template_reader().read(root);
  } catch (const template_json::ReadError& error) {
    return std::unexpected(error.message);
  }
}

// Reading errors get a prefix, while a problem found by validation is passed on in its own words.
std::expected<Template, std::string> parse_template_json(std::string_view text) {
  auto t = read_template_json(text);
  if (!t) return std::unexpected("Failed to parse template JSON: " + t.error());
  if (auto problem = validate_summary_template(*t)) return std::unexpected(*problem);
  return t;
}

}  // namespace tovrinax::summary
