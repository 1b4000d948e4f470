#include "glossary/replacer.hpp"

#include <gtest/gtest.h>

namespace tovrinax::glossary {
namespace {

struct Case {
  const char* text;
  const char* corrected;
  std::vector<GlossaryMatch> matches;
};

void expect_cases(const GlossaryReplacer& replacer, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto result = apply_glossary_replacer(replacer, c.text);
    EXPECT_EQ(result.text, c.corrected) << c.text;
    EXPECT_EQ(result.matches, c.matches) << c.text;
  }
}

TEST(GlossaryReplacer, cjk_matches_anywhere_and_a_correct_term_is_stepped_over_whole) {
  auto replacer = build_glossary_replacer({{" 甘特圖\u3000", {"甘特途"}}, {"AI 助理", {"助理"}}}, {});
  expect_cases(replacer, {
                             {"甘特途今天更新", "甘特圖今天更新", {{"甘特途", "甘特圖", 0, 3}}},
                             {"甘特圖和甘特途", "甘特圖和甘特圖", {{"甘特途", "甘特圖", 4, 7}}},
                             {"甘特途 ok", "甘特圖 ok", {{"甘特途", "甘特圖", 0, 3}}},  // character, not byte, positions
                             {"請 AI 助理和助理", "請 AI 助理和AI 助理", {{"助理", "AI 助理", 8, 10}}},
                             {"", "", {}},
                         });
}

TEST(GlossaryReplacer, latin_letters_and_digits_need_a_word_boundary_and_case_is_exact) {
  auto replacer = build_glossary_replacer({{"Zentrix", {"Zentri"}}, {"No. 7", {"101"}}}, {});
  expect_cases(replacer, {
                             {"Zentrix report", "Zentrix report", {}},
                             {"a Zentri report", "a Zentrix report", {{"Zentri", "Zentrix", 2, 8}}},
                             {"Zentrics", "Zentrics", {}},
                             {"my_Zentri", "my_Zentrix", {{"Zentri", "Zentrix", 3, 9}}},
                             {"zentri", "zentri", {}},
                             {"Zentri", "Zentrix", {{"Zentri", "Zentrix", 0, 6}}},
                             {"2101 1010", "2101 1010", {}},
                             {"編號101號", "編號No. 7號", {{"101", "No. 7", 2, 5}}},
                             {"éZentri", "éZentri", {}},
                         });
}

// Words of the alphabets written with spaces between words (Latin with its accents, Greek,
// Cyrillic) end where a letter of theirs does not follow: a misheard name inside a longer word is
// not that name, where "Светлана" became "Светалана" and "Αναφορά" "Άνναφορά". CJK text and the
// alphabets whose words carry particles or prefixes (Korean, Hebrew, Arabic) still match anywhere.
TEST(GlossaryReplacer, words_of_every_spaced_alphabet_need_a_word_boundary) {
  auto replacer = build_glossary_replacer(
      {{"Света", {"Свет"}}, {"Άννα", {"Ανα"}}, {"Işık", {"Isık"}}, {"Jürgen", {"Jürg"}}, {"회의", {"회이"}}, {"Мирола", {"Mirola"}}},
      {});
  expect_cases(replacer, {
                             {"Светлана придёт", "Светлана придёт", {}},
                             {"Свет придёт", "Света придёт", {{"Свет", "Света", 0, 4}}},
                             {"Свет, привет", "Света, привет", {{"Свет", "Света", 0, 4}}},
                             {"Ο Αναφορά", "Ο Αναφορά", {}},
                             {"η Ανα είπε", "η Άννα είπε", {{"Ανα", "Άννα", 2, 5}}},
                             {"Isıkçı geldi", "Isıkçı geldi", {}},
                             {"Isık geldi", "Işık geldi", {{"Isık", "Işık", 0, 4}}},
                             {"Jürgens Haus", "Jürgens Haus", {}},
                             {"Jürgs", "Jürgs", {}},
                             {"Jürg kommt", "Jürgen kommt", {{"Jürg", "Jürgen", 0, 4}}},
                             {"회이는 끝났다", "회의는 끝났다", {{"회이", "회의", 0, 2}}},
                             {"проектMirola", "проектMirola", {}},
                             {"проект Mirola", "проект Мирола", {{"Mirola", "Мирола", 7, 13}}},
                             {"會議Mirola", "會議Мирола", {{"Mirola", "Мирола", 2, 8}}},
                         });
}

// A term or a misheard spelling pasted from a Mac has its accents decomposed; the recogniser writes
// them composed. Each is the same spelling, and the correction writes the term composed, so the
// word reads and is found as typed. A spelling that is only the start of a letter ("Cafe" of a
// decomposed "Café", "ประช" of "ประชุม") is not one, nor is a letter without the emoji joined to it.
TEST(GlossaryReplacer, a_decomposed_spelling_is_the_composed_one_and_no_letter_is_split) {
  auto replacer = build_glossary_replacer(
      {{"Zu\u0308rich", {"Zurich", "Zu\u0308rik"}}, {"Müller", {"Mu\u0308ler", "Muller"}}, {"Mu\u0308ller", {"Mueller"}}, {"Kaffee", {"Cafe"}},
       {"ประชุม", {"ประช"}}, {"Dev 👩", {"Def 👩"}}},
      {});
  expect_cases(replacer, {
                             {"nach Zürik und Zurich", "nach Zürich und Zürich", {{"Zürik", "Zürich", 5, 10}, {"Zurich", "Zürich", 15, 21}}},
                             {"Herr Müler und Muller", "Herr Müller und Müller", {{"Müler", "Müller", 5, 10}, {"Muller", "Müller", 15, 21}}},
                             {"Mueller", "Müller", {{"Mueller", "Müller", 0, 7}}},
                             {"Cafe\u0301 oder Cafe", "Cafe\u0301 oder Kaffee", {{"Cafe", "Kaffee", 11, 15}}},
                             {"ประชุม ประช", "ประชุม ประชุม", {{"ประช", "ประชุม", 7, 11}}},
                             {"Def 👩\u200D💻 und Def 👩", "Def 👩\u200D💻 und Dev 👩", {{"Def 👩", "Dev 👩", 12, 17}}},
                         });
  EXPECT_EQ(replacer.entries().size(), 13u);  // the decomposed and the composed "Müller" are one term
}

// A transcript line with its accents decomposed (pasted in from a Mac, or from a file imported
// as written) holds the spellings as a composed one does, whichever way the glossary has them; a
// match is told in the line's own characters and the term goes in composed.
TEST(GlossaryReplacer, a_decomposed_line_holds_the_spellings_of_a_composed_one) {
  auto replacer =
      build_glossary_replacer({{"Mu\u0308ller", {"Mu\u0308ler", "Muler"}}, {"Zürich", {"Zürik"}}, {"회의록", {"회이록"}}}, {});
  expect_cases(replacer, {
                             {"Herr Mu\u0308ler und Mu\u0308ller", "Herr Müller und Mu\u0308ller",
                              {{"Mu\u0308ler", "Müller", 5, 11}}},
                             {"nach Zu\u0308rik, Muler", "nach Zürich, Müller",
                              {{"Zu\u0308rik", "Zürich", 5, 11}, {"Muler", "Müller", 13, 18}}},
                             {"Herr Müler", "Herr Müller", {{"Müler", "Müller", 5, 10}}},
                             {"Cafe\u0301 Zu\u0308rik\u0301", "Cafe\u0301 Zu\u0308rik\u0301", {}},
                             // Hangul in its letters' parts, as a Mac's file names write it.
                             {"\u1112\u116C\u110B\u1175\u1105\u1169\u11A8 정리", "회의록 정리",
                              {{"\u1112\u116C\u110B\u1175\u1105\u1169\u11A8", "회의록", 0, 7}}},
                         });
}

TEST(GlossaryReplacer, exceptions_terms_and_first_owners_keep_spellings_from_being_rewritten) {
  auto replacer = build_glossary_replacer(
      {{"晴川", {"晴穿", "情川", "晴穿", " ", "晴川"}}, {"Sol", {}}, {"Solis", {"Sol", "Soli"}}, {"Solace", {"Soli"}}},
      {{"情川", "晴川"}});
  expect_cases(replacer, {
                             {"晴穿和情川", "晴川和情川", {{"晴穿", "晴川", 0, 2}}},
                             {"Sol and Soli", "Sol and Solis", {{"Soli", "Solis", 8, 12}}},
                         });
  EXPECT_EQ(replacer.entries().size(), 6u);  // 晴川, Sol, Solis, Solace, 晴穿, Soli
  EXPECT_EQ(replacer.entries().front().pattern_text, "Solace");  // longest first
  EXPECT_FALSE(glossary_replacer_is_noop(replacer));
  EXPECT_TRUE(glossary_replacer_is_noop(build_glossary_replacer({{"Only", {}}, {"  ", {"x"}}}, {})));
  EXPECT_TRUE(glossary_replacer_is_noop(GlossaryReplacer{}));
}

TEST(GlossaryReplacer, overlapping_candidates_leftmost_first_then_longest) {
  auto replacer = build_glossary_replacer({{"ABCD", {"abc"}}, {"X", {"bcde"}}}, {});
  // "abc" starts first and wins over the longer "bcde" that would overlap it.
  expect_cases(replacer, {{"abcde", "abcde", {}}, {"abc de", "ABCD de", {{"abc", "ABCD", 0, 3}}},
                          {"a bcde", "a X", {{"bcde", "X", 2, 6}}}});
}

}  // namespace
}  // namespace tovrinax::glossary
