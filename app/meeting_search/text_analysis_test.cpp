#include "meeting_search/text_analysis.hpp"

#include "testing/repeat.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

using Terms = std::vector<std::string>;

TEST(SearchTextAnalysis, splits_cjk_runs_into_pairs_and_lowercases_words) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  for (const auto& [text, tokens] : std::vector<Case>{
           {"Q3 預算會議, 我", "q3 預算 算會 會議 我"},
           {"A 我 B", "a 我 b"},
           {"", ""},
           {"ÉTÉ_été", "été été"},
           {"\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C2"},  // the final sigma takes its final form
           {"ｆｕｌｌ１ 全形", "ｆｕｌｌ１ 全形"},
           {"かなカナ한국", "かな なカ カナ ナ한 한국"},
       }) {
    EXPECT_EQ(analyze_search_text(text), tokens) << text;
  }
}

TEST(SearchTextAnalysis, query_terms_drop_stop_words_and_fillers_and_fall_back_to_the_question) {
  struct Case {
    std::string question;
    Terms terms;
  };
  for (const auto& [question, terms] : std::vector<Case>{
           {"What did we discuss in the meeting?", {"what", "did", "we", "discuss", "in", "the", "meeting"}},
           {"會議", {"會議"}},
           {"誰是主持人", {"主持", "持人"}},
           {"Budget budget BUDGET", {"budget"}},
           {"預算 預算", {"預算"}},
           {"5 x Q3", {"5", "q3"}},
           {"錢的", {"錢"}},
           {"我們上週討論的預算報告", {"預算", "算報", "報告"}},
           {"", {}},
       }) {
    EXPECT_EQ(extract_query_terms(question), terms) << question;
  }
}

TEST(SearchTextAnalysis, match_expression_quotes_terms_and_skips_empty_ones) {
  EXPECT_EQ(join_terms_or({"a\"b", "", "預算"}), "\"a\"\"b\" OR \"預算\"");
  EXPECT_EQ(join_terms_or({}), std::nullopt);
  EXPECT_EQ(join_terms_or({"", ""}), std::nullopt);
}

using tovrinax::testing::repeat;

TEST(SearchTextAnalysis, snippets_open_a_third_of_the_window_before_the_first_hit) {
  // 500 characters, "key" placed at a chosen character position.
  auto text_with_key_at = [](std::size_t at) { return repeat("甲", at) + "key" + repeat("乙", 497 - at); };

  auto middle = make_snippet(text_with_key_at(200), {"key"}, 120);
  EXPECT_EQ(middle, "…" + repeat("甲", 40) + "key" + repeat("乙", 77) + "…");
  auto early = make_snippet(text_with_key_at(10), {"zzz", "key"}, 120);
  EXPECT_EQ(early, repeat("甲", 10) + "key" + repeat("乙", 107) + "…");
  auto late = make_snippet(text_with_key_at(490), {"key"}, 120);
  EXPECT_EQ(late, "…" + repeat("甲", 110) + "key" + repeat("乙", 7));

  // The earliest occurrence of any term anchors the window, whatever the order of the terms.
  auto two = repeat("x", 100) + "beta" + repeat("x", 100) + "alpha" + repeat("x", 291);
  EXPECT_TRUE(make_snippet(two, {"alpha", "beta"}, 120).starts_with("…" + repeat("x", 40) + "beta"));
  // Lower-casing that changes the length (U+0130) gives up the anchor.
  auto dotted = "\u0130" + repeat("x", 300) + "key" + repeat("x", 196);
  EXPECT_EQ(make_snippet(dotted, {"key"}, 120), "\u0130" + repeat("x", 119) + "…");
  EXPECT_EQ(make_snippet("  short text \n", {"x"}, 120), "short text");
}

}  // namespace
}  // namespace tovrinax::meeting_search
