/*
 * Checks the three public functions with tables of inputs and expected results, and utf8_lossy
 * directly, since UTF-8 bodies are decoded through it.
 */
#include "net/text_decoding.hpp"

#include "records/text_basics.hpp"

#include <gtest/gtest.h>

namespace tovrinax::net {
namespace {

// Covers case, outer blanks, labels that map to a differently named encoding, and labels that must
// find nothing, such as one with an inner space.
TEST(TextDecoding, labels_are_looked_up_as_the_encoding_standard_writes_them) {
  struct Case {
    std::string label;
    std::optional<std::string_view> encoding;
  };
  for (const Case& c : std::vector<Case>{{" Latin1 ", "windows-1252"}, {"GB2312", "GBK"}, {"x-gbk", "GBK"},
                                         {"big5-hkscs", "Big5"}, {"utf-16", "UTF-16LE"}, {"UTF8", "UTF-8"},
                                         {"ks_c_5601-1987", "EUC-KR"}, {"iso-2022-kr", "replacement"},
                                         {"utf-7", std::nullopt}, {"", std::nullopt}, {"latin 1", std::nullopt}})
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

// Covers a quoted value with an escaped quote, a charset after another parameter, a type without a
// slash, and a byte outside ASCII that voids the whole header.
TEST(TextDecoding, the_charset_parameter_of_a_content_type) {
  struct Case {
    std::string header;
    std::optional<std::string> charset;
  };
  for (const Case& c : std::vector<Case>{{"text/plain; charset=GBK", "GBK"},
                                         {"text/html;CHARSET=\"big5\";q=1", "big5"},
                                         {"text/plain; format=flowed; charset=utf-8", "utf-8"},
                                         {"text/plain;\tcharset=\"a\\\"b\"", "a\"b"},
                                         {"text/plain", std::nullopt},
                                         {"garbage; charset=gbk", std::nullopt},
                                         {"text/plain; charset=gbk\x80", std::nullopt}})
    EXPECT_EQ(charset_of_content_type(c.header), c.charset) << c.header;
}

TEST(TextDecoding, byte_order_marks_win_and_bad_bytes_become_replacement_characters) {
  EXPECT_EQ(decode_text_body("\xEF\xBB\xBFok", "text/plain; charset=gbk"), "ok");
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(decode_text_body(std::string("\xFE\xFF\0h", 4), "text/plain; charset=utf-8"), "h");
  EXPECT_EQ(decode_text_body(std::string("\xFF\xFEh\0", 4), std::nullopt), "h");
  // 3D D8 reads as 0xD83D, a lead surrogate with nothing after it.
  EXPECT_EQ(decode_text_body(std::string("h\0\x3D\xD8", 4), "text/plain; charset=utf-16le"), "h\xEF\xBF\xBD");
  // C4 E3 is one GBK character; the FF after it becomes a single U+FFFD.
  EXPECT_EQ(decode_text_body("\xC4\xE3\xFF", "text/plain; charset=gbk"), "你\xEF\xBF\xBD");
  // Each ill-formed sequence gives one U+FFFD, as browsers show it.
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98" "b\xC0\xAF\xED\xA0\x80"),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The complete four-byte sequence, cut short above, passes through unchanged.
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tovrinax::net
