#include "records/base64.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(Base64, writes_both_alphabets_and_reads_back_every_length) {
  const std::string bytes("\xfb\xff\x00\x10\x83\xbf", 6);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    auto part = bytes.substr(0, size);
    EXPECT_EQ(decode_base64(encode_base64(part)), part) << size;
    EXPECT_EQ(decode_base64url(encode_base64url(part)), part) << size;
  }
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
  EXPECT_EQ(encode_base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(encode_base64("abc"), "YWJj");
}

// A text is read only in the form writing gives, so no two texts stand for the same bytes.
TEST(Base64, is_read_only_in_its_canonical_form) {
  struct Case {
    const char* text;
    std::optional<std::string> standard;
    std::optional<std::string> url;
  } cases[] = {
      {"", "", ""},
      {"YQ==", "a", "a"},
      {"YWI=", "ab", "ab"},
      {"YWJj", "abc", "abc"},
      {"YQ", std::nullopt, "a"},             // the URL form goes without padding
      {"YR==", std::nullopt, std::nullopt},  // unused bits that are not zero
      {"YWJ=", std::nullopt, std::nullopt},
      {"Y=Q=", std::nullopt, std::nullopt},
      {"YQ==YQ==", std::nullopt, std::nullopt},
      {"+/8=", "\xfb\xff", std::nullopt},
      {"-_8", std::nullopt, "\xfb\xff"},
      {"YWJjZ", std::nullopt, std::nullopt},  // a length no bytes give
      {"YW Jj", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64(c.text), c.standard) << c.text;
    EXPECT_EQ(decode_base64url(c.text), c.url) << c.text;
  }
}

}  // namespace
}  // namespace tovrinax
