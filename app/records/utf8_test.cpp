/*
 * Runs the UTF-8 helpers over tables of byte strings, mostly at the edges of what is well-formed
 * or at a cut that falls inside a character. The reading, counting and cutting by characters go
 * through next_code_point, so a change to how far it moves on ill-formed bytes shows in several
 * tests at once. The last test pairs append_utf8 with next_code_point.
 */
#include "records/utf8.hpp"

#include "records/text_basics.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

// Each ill-formed case with what the lossy decoding makes of it: one U+FFFD per maximal subpart.
TEST(Utf8, tells_well_formed_from_ill_formed_and_replaces_each_maximal_subpart) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
  };
  // The number of U+FFFD follows from where next_code_point stops: after E0 the byte 80 is below
  // the lowest allowed A0, so E0, 80 and AF each fail alone and give three, while F0 9F 98 is a
  // good start cut short and gives one. A literal is split before "b" because a hex escape would
  // take the b as another digit.
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                       // U+10FFFF
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong '/'
      {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong, three bytes
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // a surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"a\xF0\x9F\x98", false, "a\xEF\xBF\xBD"},                            // cut off by the end
      {"\xE4\xB8" "b", false, "\xEF\xBF\xBD" "b"},                          // cut off by a new character
      {"\x80", false, "\xEF\xBF\xBD"},                                      // a lone continuation byte
      {"\xFF", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(utf8_char_count(c.bytes), utf8_char_count(c.lossy)) << "counted as the characters it reads as";
  }
}

TEST(Utf8, cuts_after_a_number_of_characters_never_inside_one) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view first;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x", 2, "\xC3\xA9\xE4\xB8\xAD"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\xE4\xB8" "bc", 2, "\xE4\xB8" "b"},  // a broken character counts as one
  };
  // The count is in the trace because the same text appears with more than one count.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)) + " " + std::to_string(c.count));
    EXPECT_EQ(first_utf8_chars(c.text, c.count), c.first);
  }
}

TEST(Utf8, cuts_at_a_number_of_bytes_back_to_where_a_character_starts) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view head;
  };
  // With limit 3 the cut in "a\xE4\xB8\xAD" steps back over AD and B8 to E4 at index 1, which
  // leaves "a".
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xE4\xB8\xAD", 3, "a"},                    // inside the second character
      {"a\xE4\xB8\xAD", 4, "a\xE4\xB8\xAD"},      // right after it
      {"\xF0\x9F\x98\x80z", 2, ""},               // no whole character fits
      {"ab", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)) + " " + std::to_string(c.limit));
    EXPECT_EQ(utf8_head_bytes(c.text, c.limit), c.head);
  }
}

TEST(Utf8, writes_and_reads_back_every_length) {
  // The values sit on both sides of the changes in length: U+07FF takes two bytes and U+0800
  // three. U+FFFD must come back as a value, since only ill-formed bytes give none.
  for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    append_utf8(out, c);
    std::size_t at = 0;
    EXPECT_EQ(next_code_point(out, at), c);
    EXPECT_EQ(at, out.size());
  }
}

}  // namespace
}  // namespace tovrinax
