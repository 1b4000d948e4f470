/*
 * Checks the line protocol in both directions, with the parameter and base64 readers beside it.
 * parse_request and decode_base64 return either the value or an error text, so a refusal is seen
 * by the alternative held and its wording is left open. Output lines are compared character by
 * character, which fixes key order, spacing and number format.
 */
#include "asr.hpp"
#include "protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

TEST(Protocol, reads_the_four_members_and_ignores_others) {
  auto parsed = parse_request(R"({"extra":1,"id":"r7","method":"asr.load","params":{"a":[1]},"v":1})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  const auto& request = std::get<Request>(parsed);
  EXPECT_EQ(request.id, "r7");
  EXPECT_EQ(request.method, "asr.load");
  EXPECT_EQ(request.params, Json::parse(R"({"a":[1]})"));
  EXPECT_EQ(request.v, 1u);

  // Only the method is required; an absent id reads as empty, v as 0 and params as null.
  auto bare = std::get<Request>(parse_request(R"({"method":"hello"})"));
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.v, 0u);
  EXPECT_TRUE(bare.params.is_null());
}

TEST(Protocol, refuses_malformed_lines) {
  // The outer object counts as one level: with 126 arrays the depth is 127, the deepest accepted,
  // and one more array is refused.
  std::string deep_127 = R"({"method":"x","params":)" + std::string(126, '[') + std::string(126, ']') + "}";
  std::string deep_128 = R"({"method":"x","params":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(std::holds_alternative<Request>(parse_request(deep_127)));
  // Refused here are text or a byte order mark after the object, repeated members, a wrong type, a
  // missing method, and a v that is negative, fractional or 2^32, one above the largest 32-bit
  // value.
  for (const std::string& line : {
           std::string(R"({"id":"a","method":"hello"} x)"),
           std::string(R"({"id":5,"method":"hello"})"),
           std::string(R"({"id":"a","id":"b","method":"hello"})"),
           std::string(R"({"method":"hello","method":"hello"})"),
           std::string(R"({"method":"hello","v":-1})"),
           std::string(R"({"method":"hello","v":1.5})"),
           std::string(R"({"method":"hello","v":4294967296})"),
           std::string(R"({"method":"hello","params":{},"params":{}})"),
           std::string(R"({"id":"a"})"),
           std::string(R"(["hello"])"),
           std::string("{\"method\":\"hello\"}\xEF\xBB\xBF"),
           std::string("not json"),
           deep_128,
       }) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_request(line))) << line;
  }
  EXPECT_TRUE(std::holds_alternative<Request>(parse_request(R"({"method":"hello","v":4294967295})")));
}

TEST(Protocol, writes_compact_lines_with_sorted_keys) {
  Json result = Json::object();
  // The keys go in unsorted, so the expected line shows that the writer sorts them, in nested
  // objects too.
  result["zeta"] = 1;
  result["alpha"] = {{"b", 2}, {"a", "é"}};
  EXPECT_EQ(ok_line("r2", result), R"({"id":"r2","ok":true,"result":{"alpha":{"a":"é","b":2},"zeta":1},"v":1})");
  EXPECT_EQ(error_line("r3", "busy", "another job is running", true),
            R"({"error":{"code":"busy","message":"another job is running","retryable":true},"id":"r3","ok":false,"v":1})");
  EXPECT_EQ(progress_line("r4", "loading", 0.0f),
            R"({"data":{"fraction":0.0,"stage":"loading"},"event":"progress","id":"r4","v":1})");
  // The float nearest to 0.05 is widened to double before printing, which brings out the extra
  // digits.
  EXPECT_EQ(progress_line("r5", "sleep", 1.0f / 20.0f),
            R"({"data":{"fraction":0.05000000074505806,"stage":"sleep"},"event":"progress","id":"r5","v":1})");
  // JSON has no NaN, so null is written.
  EXPECT_EQ(progress_line("r6", "x", std::numeric_limits<float>::quiet_NaN()),
            R"({"data":{"fraction":null,"stage":"x"},"event":"progress","id":"r6","v":1})");
}

TEST(Protocol, integer_parameters_take_the_low_32_bits_of_any_64_bit_integer) {
  struct Case {
    const char* params;
    std::int32_t expected;
  } cases[] = {
      {R"({"n":8})", 8},
      {R"({"n":-1})", -1},
      {R"({"n":0})", 0},
      {R"({"n":4294967297})", 1},
      {R"({"n":9223372036854775808})", 4},  // beyond 64-bit signed
      {R"({"n":2.5})", 4},
      {R"({"n":8.0})", 4},
      {R"({"n":"8"})", 4},
      {R"({})", 4},
      {R"([8])", 4},
  };
  // 4294967297 is 2^32 + 1, whose low 32 bits are 1. Fractions, texts, absent members and params
  // that are no object give the default 4, as does 8.0, which is not written as an integer.
  for (const auto& c : cases) EXPECT_EQ(int_param_low32(Json::parse(c.params), "n", 4), c.expected) << c.params;
}

TEST(Base64, decodes_canonical_standard_base64_only) {
  auto bytes = [](std::string_view text) { return std::get<std::vector<std::uint8_t>>(decode_base64(text)); };
  EXPECT_EQ(bytes(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(bytes("AAAAAA=="), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(bytes("+/8="), (std::vector<std::uint8_t>{0xFB, 0xFF}));
  EXPECT_EQ(bytes("AACAPw=="), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  // Besides bad lengths and misplaced padding, leftover bits must be zero: the B in "AB==" sets
  // one that belongs to no byte. Line breaks and the URL alphabet's "-" and "_" are refused too.
  for (const char* bad : {"AAA", "AAAAA===", "AA=A", "AB==", "AAB=", "AA\nAA==", "AA-_", "=AAA"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_base64(bad))) << bad;
  }
}

}  // namespace
}  // namespace kestrune
