/*
 * Pins the exact behaviour of the JSON text layer: what read_json accepts, the message and
 * position it throws for what it refuses, and the characters the writers put out. Refusals go
 * through parse_error, which turns the thrown JsonSyntaxError into its message, so a case is just
 * an input and an expected text. The reader that replaces lone surrogates is run on the same
 * inputs as the strict one, to show that they differ. The tests share no state, and a change of
 * wording, column counting or number layout fails them.
 */
#include "server/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrinax::mcp {
namespace {

// Returns "(read)" when nothing is thrown. No expected message has that text, so an input that is
// wrongly accepted shows up as a plain mismatch in the case table.
std::string parse_error(std::string_view text) {
  try {
    read_json(text);
  } catch (const JsonSyntaxError& error) {
    return error.what();
  }
  return "(read)";
}

TEST(JsonReader, names_each_fault_and_where_it_stopped) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns start at 1 and name the offending character, so in "[1 2]" the 2 is at column 4. When
  // the text ends too early the column is the count of characters read: 4 for "[1,2" and 0 for an
  // empty text. A trailing comma is reported at the closing bracket after it, and a bad surrogate
  // pair at the last hex digit read, as in column 13 for two six-character escapes after the
  // quote.
  for (const auto& [text, message] : std::vector<Case>{
           {"x", "expected value at line 1 column 1"},
           {"{} {}", "trailing characters at line 1 column 4"},
           {"[1,2", "EOF while parsing a list at line 1 column 4"},
           {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           {"\"abc", "EOF while parsing a string at line 1 column 4"},
           {"[1,", "EOF while parsing a value at line 1 column 3"},
           {"{\"a\" 1}", "expected `:` at line 1 column 6"},
           {"[1 2]", "expected `,` or `]` at line 1 column 4"},
           {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
           {"nul", "EOF while parsing a value at line 1 column 3"},
           {"tru3", "expected ident at line 1 column 4"},
           {"\"\\q\"", "invalid escape at line 1 column 3"},
           {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
           {"01", "invalid number at line 1 column 2"},
           {"-x", "invalid number at line 1 column 2"},
           {"1.x", "invalid number at line 1 column 3"},
           {"1e", "EOF while parsing a value at line 1 column 2"},
           {"1e999", "number out of range at line 1 column 5"},
           {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
           {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
           {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 7"},
           {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {"{\"a\":1,}", "trailing comma at line 1 column 8"},
           {"", "EOF while parsing a value at line 1 column 0"},
       }) {
    EXPECT_EQ(parse_error(text), message) << text;
  }
}

TEST(JsonReader, reads_lone_surrogates_as_replacement_characters_when_asked) {
  struct Case {
    std::string text;
    std::string read;
  };
  for (const auto& [text, read] : std::vector<Case>{
           {R"("\uD800")", "\uFFFD"},
           {R"("\uDC00x")", "\uFFFDx"},
           {R"("a\uD800b")", "a\uFFFDb"},
           {R"("\uD800\u0041")", "\uFFFDA"},
           // The half that has no partner gives way, the pair after it is read whole.
           {R"("\uD800\uD83D\uDE00")", "\uFFFD\U0001F600"},
       }) {
    EXPECT_EQ(read_json_replacing_lone_surrogates(text), Json(read)) << text;
    // The strict reader must refuse the same text, so replacement happens only through the
    // function that asks for it.
    EXPECT_NE(parse_error(text), "(read)") << text;
  }
}

TEST(JsonReader, allows_127_levels_of_nesting_and_refuses_the_128th) {
  EXPECT_NO_THROW(read_json(std::string(127, '[') + std::string(127, ']')));
  // Column 128 is the 128th opening bracket itself: the reader stops on the way down, before it
  // sees a closing one.
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, keeps_integers_whole_and_the_last_of_a_repeated_key) {
  // The numbers sit on the edges of the 64-bit types. The first "b" is the largest unsigned value
  // and "c" is one more, so "c" can only be kept as a double. "-0" also becomes a double, since an
  // integer would lose its sign. The later "b" replaces the first, which leaves 7.
  auto value = read_json(
      R"({"b": 18446744073709551615, "a": -9223372036854775808, "c": 18446744073709551616, "d": -0, "e": 1.0,)"
      R"( "b": 7, "s": "\u00e9\ud83d\ude00\/"})");
  EXPECT_TRUE(value["a"].is_number_integer());
  EXPECT_EQ(value["a"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(value["b"].is_number_unsigned());
  EXPECT_EQ(value["b"].get<std::uint64_t>(), 7u);
  EXPECT_TRUE(value["c"].is_number_float());
  EXPECT_TRUE(value["d"].is_number_float());
  EXPECT_TRUE(std::signbit(value["d"].get<double>()));
  EXPECT_TRUE(value["e"].is_number_float());
  EXPECT_EQ(value["s"], "é😀/");
  EXPECT_EQ(write_compact(value), R"({"a":-9223372036854775808,"b":7,"c":1.8446744073709552e19,"d":-0.0,"e":1.0,"s":"é😀/"})");
}

TEST(JsonWriter, writes_floats_in_their_shortest_form) {
  struct Case {
    double value;
    std::string text;
  };
  // The layout changes with size: 1e15 is still written out in full while 1e16 takes an exponent,
  // and 0.00001 is written out while 1.5e-6 is not. Whole values keep ".0", so they read back as
  // floats and not as integers.
  for (const auto& [value, text] : std::vector<Case>{
           {3.0, "3.0"}, {0.0, "0.0"}, {0.25, "0.25"}, {3725.9, "3725.9"}, {0.00001, "0.00001"}, {1.5e-6, "1.5e-6"},
           {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.2345e20, "1.2345e20"}, {-2.5, "-2.5"}, {5e-324, "5e-324"},
       }) {
    EXPECT_EQ(format_float(value), text) << value;
  }
  // JSON has no form for NaN or infinity, so both are written as null.
  EXPECT_EQ(write_compact(Json(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(write_compact(Json(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, sorts_keys_escapes_only_what_json_requires_and_indents_by_two) {
  // "_" comes before the lowercase letters in byte order, so "_note" leads. The string mixes
  // characters that must be escaped (newline, quote, backslash, 0x01) with ones that must pass
  // unchanged (0x7f, the slash, é).
  Json value{{"b", Json::array({1, "x\ny\"\\\x01\x7f/é"})}, {"_note", Json::object()}, {"a", Json::array()}};
  EXPECT_EQ(write_compact(value), "{\"_note\":{},\"a\":[],\"b\":[1,\"x\\ny\\\"\\\\\\u0001\x7f/é\"]}");
  // Empty objects and arrays stay on one line even in the indented form.
  EXPECT_EQ(write_pretty(value), "{\n  \"_note\": {},\n  \"a\": [],\n  \"b\": [\n    1,\n    \"x\\ny\\\"\\\\\\u0001\x7f/é\"\n  ]\n}");
  // Bytes that are not UTF-8 (a database may hold them) are written as U+FFFD.
  EXPECT_EQ(write_compact(Json("a\xff" "b")), "\"a\uFFFDb\"");
}

}  // namespace
}  // namespace tovrinax::mcp
