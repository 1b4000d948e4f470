/*
 * Checks how a text's writing is judged: East Asian scripts by counting letters, Latin-script
 * languages through CLD2. The expected values depend on the OpenCC tables and the CLD2 detector as
 * well as on this program's own rules.
 */
#include "text/writing.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(EastAsianWriting, tells_the_scripts_apart_by_their_letters) {
  const std::vector<std::pair<std::string, std::optional<EastAsianWriting>>> cases = {
      {"预算确定，下个季度增加人手。", EastAsianWriting::simplified_chinese},
      {"預算確定，下一季增加人手。", EastAsianWriting::traditional_chinese},
      {"会议在月底", EastAsianWriting::simplified_chinese},
      {"會議在月底", EastAsianWriting::traditional_chinese},
      {"予算は月末までに確定します。", EastAsianWriting::japanese},
      {"会議の資料", EastAsianWriting::japanese},
      {"회의는 월말에 끝납니다", EastAsianWriting::korean},
      // Characters both Chinese scripts write alike decide nothing.
      {"王小明", std::nullopt},
      {"大家早安", std::nullopt},
      {"Guten Morgen, Jürgen", std::nullopt},
      {"", std::nullopt},
  };
  // A single kana settles "会議の資料" as Japanese before its Chinese characters are weighed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(east_asian_writing(count_east_asian_letters(text)), expected) << text;
}

TEST(EastAsianWriting, letters_add_up_across_texts) {
  auto letters = count_east_asian_letters("會議");
  letters += count_east_asian_letters("会议纪要");
  // Two characters from the first text and four from the second. 要 is written alike in both
  // scripts and adds to this total only, so Simplified wins by 3 to 2.
  EXPECT_EQ(letters.han, 6u);
  EXPECT_EQ(letters.traditional_only, 2u);
  EXPECT_EQ(letters.simplified_only, 3u);  // 会, 议, 纪
  EXPECT_EQ(east_asian_writing(letters), EastAsianWriting::simplified_chinese);
  EXPECT_EQ(language_tag(EastAsianWriting::traditional_chinese), "zh-TW");
}

TEST(LatinLanguage, reads_the_latin_words_of_a_mixed_text) {
  // The Chinese sentence reaches CLD2 as a single space between the German words.
  EXPECT_EQ(latin_language_tag("Guten Morgen zusammen, wir besprechen heute das Budget für das nächste Quartal. "
                               "王小明：預算確定。 Die offenen Fragen klären wir bis Ende des Monats."),
            "de-DE");
  EXPECT_EQ(latin_language_tag("Good morning everyone, today we go through the budget for the next quarter."), "en-US");
  // Has no Latin letters at all, and "OK" below has two; both stay under the minimum of 12, so
  // CLD2 is not asked.
  EXPECT_EQ(latin_language_tag("預算確定，下一季增加人手。"), std::nullopt);
  EXPECT_EQ(latin_language_tag("OK"), std::nullopt);
  // Words in which CLD2 finds no language are none, not the English it answers for want of one.
  EXPECT_EQ(latin_language_tag("Comparto mi pantalla"), std::nullopt);
  // Its 14 letters pass the minimum, so the missing answer comes from the detection itself.
  EXPECT_EQ(latin_language_tag("Muy bien, gracias"), std::nullopt);
}

}  // namespace
}  // namespace tovrinax
