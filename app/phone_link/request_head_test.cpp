/*
 * Feeds whole and broken request heads to the parser and checks the status, the fields and the
 * number of bytes used. The cases follow the rules one at a time: line ends, blanks, characters,
 * field count, size limit and the range of a content length.
 */
#include "phone_link/request_head.hpp"

#include <gtest/gtest.h>

namespace tovrinax::phone_link {
namespace {

TEST(PhoneRequestHead, reads_the_request_line_and_fields) {
  const std::string text =
      "POST /v1/recordings?x=1 HTTP/1.1\r\nHost: 10.0.0.2\r\nX-SHA256:  abc \r\nContent-Length: 5\r\n\r\nhello";
  auto parsed = parse_request_head(text);
  ASSERT_EQ(parsed.status, HeadStatus::complete);
  // The five bytes of "hello" belong to the body and must not be counted.
  EXPECT_EQ(parsed.consumed, text.size() - 5);
  EXPECT_EQ(parsed.head.method, "POST");
  EXPECT_EQ(parsed.head.path, "/v1/recordings");
  EXPECT_EQ(parsed.head.header("x-sha256"), "abc");
  EXPECT_EQ(parsed.head.header("content-length"), "5");
  EXPECT_FALSE(parsed.head.header("authorization"));
}

TEST(PhoneRequestHead, refuses_malformed_heads_and_waits_for_unfinished_ones) {
  struct Case {
    std::string text;
    HeadStatus status;
  };
  // One field more than the limit of 100, on an otherwise valid head, so that only the count can
  // refuse it.
  const std::string many_fields = [] {
    std::string text = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i) text += "a: b\r\n";
    return text + "\r\n";
  }();
  // The second case lacks just its last line feed and must wait, not fail. The case with a zero
  // byte gives its length, 26, because a plain literal would end at that byte.
  const Case cases[] = {
      {"GET /v1/hello HTTP/1.1\r\n", HeadStatus::incomplete},
      {"GET /v1/hello HTTP/1.1\r\nHost: x\r\n\r", HeadStatus::incomplete},
      {"GET /v1/hello HTTP/1.1\n\n", HeadStatus::incomplete},  // bare line feeds end nothing
      {"GET /v1/hello HTTP/2\r\n\r\n", HeadStatus::bad},
      {"GET  /v1/hello HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"GET v1/hello HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"G(T / HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"GET /a\x7f HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1.1\r\nA: b\nc\r\n\r\n", HeadStatus::bad},
      {std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), HeadStatus::bad},
      {"\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {many_fields, HeadStatus::bad},
      {"GET / HTTP/1.0\r\n\r\n", HeadStatus::complete},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_request_head(c.text).status, c.status) << c.text;
}

TEST(PhoneRequestHead, refuses_a_head_over_the_limit_before_it_ends) {
  std::string text = "GET / HTTP/1.1\r\nA: " + std::string(200, 'x');
  // 219 bytes without an end are already over 100, so the answer is bad and not incomplete.
  EXPECT_EQ(parse_request_head(text, 100).status, HeadStatus::bad);
  EXPECT_EQ(parse_request_head(text + "\r\n\r\n", 100).status, HeadStatus::bad);
  // The same head, 223 bytes with its end, passes under the larger limit, which shows that only
  // the size was at fault above.
  EXPECT_EQ(parse_request_head(text + "\r\n\r\n", 1000).status, HeadStatus::complete);
}

TEST(PhoneRequestHead, reads_content_lengths_strictly) {
  // The two long numbers are the largest 64-bit value and the one after it, so an overflow must
  // give none and not wrap to 0.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"1073741824", 1073741824},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text;
}

}  // namespace
}  // namespace tovrinax::phone_link
