#include "records/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tovrinax {
namespace {

TEST(ParseJson, keeps_a_repeated_key_as_a_second_member) {
  Json value = parse_json(R"({"a":1,"b":2,"a":1})");
  const auto& members = value.get_ref<const Json::object_t&>();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members.begin()->first, "a");
  EXPECT_EQ(std::next(members.begin(), 2)->first, "a");
  EXPECT_EQ(write_json(value), R"({"a":1,"b":2,"a":1})");
}

TEST(ParseJson, keeps_repeated_keys_inside_nested_values) {
  Json value = parse_json(R"([{"k":[1,{"x":1,"x":2}],"k":0},3])");
  EXPECT_EQ(write_json(value), R"([{"k":[1,{"x":1,"x":2}],"k":0},3])");
}

TEST(ParseJson, refuses_malformed_text_with_a_readable_message) {
  for (std::string_view text : {"", "{", "[1,]", "1 2", R"({"a":1}x)", "tru", "{'a':1}", "\"\xff\""}) {
    SCOPED_TRACE(text);
    try {
      parse_json(text);
      ADD_FAILURE() << "parsed";
    } catch (const RecordError& error) {
      std::string message = error.what();
      EXPECT_TRUE(message.starts_with("parse error at line")) << message;
    }
  }
}

TEST(ParseJson, a_parse_error_never_quotes_the_text_it_read) {
  try {
    parse_json(R"({"apiKey":"sk-secret-value)");
    ADD_FAILURE() << "parsed";
  } catch (const RecordError& error) {
    std::string message = error.what();
    EXPECT_EQ(message.find("sk-secret"), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with("parse error at line 1, column ")) << message;
  }
}

TEST(ParseJson, refuses_nesting_deeper_than_the_limit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parse_json(nested(max_json_depth)));
  EXPECT_THROW(parse_json(nested(max_json_depth + 1)), RecordError);
  EXPECT_THROW(parse_json(std::string(100000, '[')), RecordError);
}

TEST(WriteJson, writes_compact_text_by_the_record_rules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json value;
    std::string_view text;
  } cases[] = {
      {3.0, "3.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e300, "1e300"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {-1234.5, "-1234.5"},
      {0.00001234, "0.00001234"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {std::int64_t{-5}, "-5"},
      {Json::object({{"b", 1}, {"a", Json::array({true, nullptr})}}), R"({"b":1,"a":[true,null]})"},
      {"q\"b\\s\n\t\x01\x7f", R"("q\"b\\s\n\t\u0001)" "\x7f\""},
      {"瀏覽器 / é", "\"瀏覽器 / é\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"\b\f\r\x1f", R"("\b\f\r\u001f")"},
      {"", R"("")"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {false, "false"},
      {Json::object({{"k\"\n\xc3", "v"}}), "{\"k\\\"\\n\xEF\xBF\xBD\":\"v\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.value), c.text);
}

TEST(WriteJson, pretty_text_indents_by_two_spaces_and_keeps_the_record_rules) {
  Json value = Json::object({{"version", 1},
                             {"offsetSeconds", 0.0},
                             {"gone", std::numeric_limits<double>::quiet_NaN()},
                             {"folder", nullptr},
                             {"segments", Json::array({Json::object({{"id", "a"}, {"t", Json::array()}}), 2})},
                             {"empty", Json::object()}});
  EXPECT_EQ(write_json_pretty(value),
            "{\n"
            "  \"version\": 1,\n"
            "  \"offsetSeconds\": 0.0,\n"
            "  \"gone\": null,\n"
            "  \"folder\": null,\n"
            "  \"segments\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"t\": []\n"
            "    },\n"
            "    2\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  EXPECT_EQ(write_json_pretty("x"), "\"x\"");
}

TEST(WriteJson, reads_back_every_finite_real_exactly) {
  for (double number : {0.1, 1.0 / 3.0, 123456.789e-20, 5e-324, 1.7976931348623157e308, 2.0}) {
    EXPECT_EQ(parse_json(write_json(number)).get<double>(), number);
  }
}

}  // namespace
}  // namespace tovrinax
