#include "meeting_search/text_analysis.hpp"

#include "testing/repeat.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

using Terms = std::vector<std::string>;

TEST(SearchTextAnalysis, splits_cjk_runs_into_pairs_and_folds_words) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  for (const auto& [text, tokens] : std::vector<Case>{
           {"Q3 預算會議, 我", "q3 預算 算會 會議 我"},
           {"A 我 B", "a 我 b"},
           {"", ""},
           {"ÉTÉ_été", "ete ete"},
           // Full case folding: every sigma is σ, ß and ẞ are ss, ligatures come apart, İ and the
           // dotless ı are a plain i.
           {"\u03A3\u039F\u03A6\u039F\u03A3 \u03C3\u03BF\u03C6\u03BF\u03C2", "\u03C3\u03BF\u03C6\u03BF\u03C3 \u03C3\u03BF\u03C6\u03BF\u03C3"},
           {"Schloßgarten SCHLOSSGARTEN \u1E9E", "schlossgarten schlossgarten ss"},
           {"\uFB01le \uFB02ow", "file flow"},
           {"\u0130stanbul ISPARTA \u0131l\u0131k", "istanbul isparta ilik"},
           {"ｆｕｌｌ１ 全形", "ｆｕｌｌ１ 全形"},
           {"かなカナ한국", "かな なカ カナ ナ한 한국"},
           // Thai words are told apart in a sentence without spaces, each with its vowels and
           // tone marks, as Hindi keeps its vowel signs and viramas; Latin accents go.
           {"เราจะประชุมกัน", "เรา จะ ประชุม กัน"},
           {"क्षमा काम Café", "क्षमा काम cafe"},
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
           {"Schloßgarten", {"schlossgarten"}},
           {"SCHLOSSGARTEN schlossgarten", {"schlossgarten"}},
           {"", {}},
       }) {
    EXPECT_EQ(extract_query_terms(question), terms) << question;
  }
}

TEST(SearchTextAnalysis, numbers_written_with_marks_between_their_digit_groups_are_phrases_of_their_groups) {
  struct Case {
    std::string question;
    Terms phrases;
  };
  for (const auto& [question, phrases] : std::vector<Case>{
           {"12,500", {"12 500"}},
           {"Who spent 1.250.000 at 10:30 on 2026-01-04, and 12,500?", {"1 250 000", "10 30", "2026 01 04", "12 500"}},
           {"12,500 or 12.500 or 12'500 or 12\u202F500 or 12\u00A0500", {"12 500"}},
           // Numbers apart, alone, or parts of a longer word hold no phrase of their own.
           {"12 500 and 12500", {}},
           {"Q3,500 and 500k,2 and 12,", {}},
           {"預算12,500歐元", {"12 500"}},
       })
    EXPECT_EQ(number_phrases(question), phrases) << question;
}

TEST(SearchTextAnalysis, match_expression_quotes_terms_and_skips_empty_ones) {
  EXPECT_EQ(join_terms_or({"a\"b", "", "預算"}), "\"a\"\"b\" OR \"預算\"");
  EXPECT_EQ(join_terms_or({}), std::nullopt);
  EXPECT_EQ(join_terms_or({"", ""}), std::nullopt);
}

TEST(SearchTextAnalysis, tokens_know_the_characters_they_stand_for) {
  auto tokens = search_tokens("Q3 預算會議, Straße!");
  std::vector<std::pair<std::string, TextRange>> got;
  for (const auto& token : tokens) got.emplace_back(token.text, token.range);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, TextRange>>{
                     {"q3", {0, 2}}, {"預算", {3, 5}}, {"算會", {4, 6}}, {"會議", {5, 7}}, {"strasse", {9, 15}}}));

  // A word's combining marks are its own, and a CJK character's are composed with it.
  got.clear();
  for (const auto& token : search_tokens("Zu\u0308rich \u304B\u3099\u3093 \u0301x"))
    got.emplace_back(token.text, token.range);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, TextRange>>{{"zurich", {0, 7}}, {"がん", {8, 11}}, {"x", {13, 14}}}));

  // Words are found again by their accent-free folded form, whole words only.
  EXPECT_EQ(find_terms("Die ZÖLLE steigen, zollen", {"zolle"}), (std::vector<TextRange>{{4, 9}}));
  EXPECT_EQ(find_terms("im Schloßgarten", {"schlossgarten"}), (std::vector<TextRange>{{3, 15}}));
  EXPECT_EQ(find_terms("restart the art", {"art"}), (std::vector<TextRange>{{12, 15}}));
  EXPECT_EQ(find_terms("預算會議", {"預算", "會議"}), (std::vector<TextRange>{{0, 2}, {2, 4}}));
  // A voicing mark or a vowel sign makes another word, which is not marked.
  EXPECT_EQ(find_terms("ガスとカス", {"ガス"}), (std::vector<TextRange>{{0, 2}}));
  EXPECT_EQ(find_terms("काम कम", {"कम"}), (std::vector<TextRange>{{4, 6}}));
}

using tovrinax::testing::repeat;

TEST(SearchTextAnalysis, snippets_open_a_third_of_the_window_before_the_first_word_found) {
  // 500 characters, "key" placed at a chosen character position; CJK characters may be cut anywhere.
  auto text_with_key_at = [](std::size_t at) { return repeat("甲", at) + "key" + repeat("乙", 497 - at); };

  auto middle = cut_snippet(text_with_key_at(200), {"key"}, 120);
  EXPECT_EQ(middle.text, "…" + repeat("甲", 40) + "key" + repeat("乙", 77) + "…");
  EXPECT_EQ(middle.marks, (std::vector<TextRange>{{41, 44}}));
  auto early = make_snippet(text_with_key_at(10), {"zzz", "key"}, 120);
  EXPECT_EQ(early, repeat("甲", 10) + "key" + repeat("乙", 107) + "…");
  auto late = make_snippet(text_with_key_at(490), {"key"}, 120);
  EXPECT_EQ(late, "…" + repeat("甲", 110) + "key" + repeat("乙", 7));

  // The earliest word found anchors the window, whatever the order of the terms.
  auto two = repeat("x ", 50) + "beta " + repeat("y ", 50) + "alpha " + repeat("z ", 145);
  EXPECT_TRUE(make_snippet(two, {"alpha", "beta"}, 120).starts_with("…" + repeat("x ", 20) + "beta"));
  EXPECT_EQ(make_snippet("  short text \n", {"x"}, 120), "short text");
  // A character whose lower-case form is longer (U+0130) no longer moves the window off the word.
  auto dotted = "\u0130 " + repeat("x ", 150) + "key " + repeat("x ", 98);
  EXPECT_EQ(cut_snippet(dotted, {"key"}, 120).marks, (std::vector<TextRange>{{41, 44}}));
}

TEST(SearchTextAnalysis, snippets_cut_between_words_and_mark_what_was_found) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::size_t max_chars;
    std::string snippet;
    std::vector<TextRange> marks;
  };
  for (const auto& [text, terms, max_chars, snippet, marks] : std::vector<Case>{
           // The window would open in "joining": it starts after it, and closes as much later.
           {"Thank you for joining the planning meeting today", {"planning"}, 30, "…the planning meeting today", {{5, 13}}},
           // It would close in "today": it ends before it.
           {"Thank you for joining the planning meeting today", {"planning"}, 24, "…the planning meeting…", {{5, 13}}},
           // An apostrophe keeps its word whole; separators after a cut word are left out.
           {"abc don't stop budget review now more", {"budget"}, 24, "…stop budget review now…", {{6, 12}}},
           // So does a number's separator: "12,500" is not cut to "12,".
           {"the budget is 12,500 euros", {"budget"}, 17, "the budget is…", {{4, 10}}},
           {"Kosten: 12.500 Euro, 3,5 Tage", {"kosten"}, 10, "Kosten:…", {{0, 6}}},
           // Korean puts spaces between its words: it is cut there, not between any two syllables.
           {"회의록작성자 오늘 예산 논의", {"예산"}, 12, "…오늘 예산 논의", {{4, 6}}},
           {"안녕하세요 여러분 오늘은 예산 계획을 논의하겠습니다", {"예산"}, 16, "…오늘은 예산 계획을…", {{5, 7}}},
           // An emoji with its skin tone, a family of joined emoji and a flag are never cut apart.
           {"budget talk \U0001F44D\U0001F3FD more", {"budget"}, 13, "budget talk…", {{0, 6}}},
           {"budget talk \U0001F468\u200D\U0001F469\u200D\U0001F467 now", {"budget"}, 15, "budget talk…", {{0, 6}}},
           {"budget talk \U0001F1E9\U0001F1EA now", {"budget"}, 13, "budget talk…", {{0, 6}}},
           // Words found are marked wherever they stand in the snippet, folded and without accents.
           {"Die Zölle und die ZOLLE", {"zolle"}, 120, "Die Zölle und die ZOLLE", {{4, 9}, {18, 23}}},
           {"我們的預算會議", {"預算", "算會", "會議"}, 120, "我們的預算會議", {{3, 7}}},
           // Marks count UTF-16 code units, as the pages do: 𝒜 takes two.
           {"\U0001D49C budget", {"budget"}, 120, "\U0001D49C budget", {{3, 9}}},
           // A word longer than the window is cut where it must be, and marked as far as it shows.
           {"see " + repeat("a", 40), {repeat("a", 40)}, 20, "see " + repeat("a", 16) + "…", {{4, 20}}},
           {"", {"budget"}, 120, "", {}},
       }) {
    auto cut = cut_snippet(text, terms, max_chars);
    EXPECT_EQ(cut.text, snippet) << text;
    EXPECT_EQ(cut.marks, marks) << text;
  }
}

}  // namespace
}  // namespace tovrinax::meeting_search
