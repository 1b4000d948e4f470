/*
 * Checks summary translation without running a model: the text helpers get literal input, the
 * store writes to a migrated library, and the setting goes through its text form. Exact hashes,
 * budgets and section counts are written out, so a shifted threshold, separator or prompt rule
 * shows up as a failure. The cases share no state. Order matters inside the store case, where each
 * write starts from the row the one before it left.
 */
#include "bilingual/bilingual.hpp"
#include "bilingual/summary_text.hpp"

#include "records/utf8.hpp"
#include "testing/migrated_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovrinax::bilingual {
namespace {

// No notes and empty notes hash alike, since both trim to nothing after the separator. The digits
// are literals, so a change of separator, of the order of the two parts or of the trimming fails
// here even if the function still agrees with itself.
TEST(SummaryTranslationText, the_fingerprint_follows_the_trimmed_summary_and_notes) {
  EXPECT_EQ(summary_source_hash("abc", std::nullopt), "6386152d76579ab6");
  EXPECT_EQ(summary_source_hash("  abc\n", std::string()), "6386152d76579ab6");
  EXPECT_EQ(summary_source_hash("abc", std::string("def")), "8b3ec1a4a3f7614b");
  EXPECT_EQ(summary_source_hash("abc", std::string(" def ")), "8b3ec1a4a3f7614b");
  EXPECT_NE(summary_source_hash("abd", std::string("def")), "8b3ec1a4a3f7614b");
}

TEST(SummaryTranslationText, the_target_is_the_first_of_the_users_languages_the_summary_is_not_in) {
  // An empty `target` means that no translation is offered. `meeting_languages` comes last and has
  // a default, so a row that doesn't need it stops at four values.
  struct Case {
    std::string_view summary, interface_language;
    std::optional<std::string_view> meeting_language;
    std::optional<std::string> target;
    std::vector<std::string> meeting_languages = {};
  };
  const std::string english = "## Decisions\nWe ship the new release on Friday, after the review with the whole team.";
  const std::string german = "## Entscheidungen\nWir liefern die neue Version am Freitag nach der Besprechung mit dem ganzen Team.";
  // Two rows worth tracing: the Chinese summary has 6 Han characters beside 9 Latin letters, and 4
  // * 6 is not below 9 / 2, so it stays Chinese and both zh-TW candidates are passed over for
  // English. The empty summary has no letters to count, ends as Chinese too, and so gives a zh-TW
  // user English.
  for (const auto& c : std::vector<Case>{
           {english, "zh-TW", "auto", "zh-TW"},
           {english, "zh-CN", std::nullopt, "zh-CN"},
           // An English user who chose one language: nothing to offer; with a second one, that one.
           {english, "en", "auto-translate", std::nullopt},
           {english, "en", "en", std::nullopt},
           {english, "en", "zh-TW", "zh-TW"},
           {english, "de", "auto", "de"},
           {german, "de", "de", "en"},
           {"## 決議\n週五出貨，API review", "zh-TW", "zh-TW", "en"},
           {"## 決議\n週五出貨，API review", "en", "auto", "en"},
           {"## 決議\n週五出貨，API review", "ja", "auto", "ja"},
           {"", "zh-TW", std::nullopt, "en"},
           // The languages the first run chose count when the recording is set to automatic.
           {english, "en", "auto", "zh-TW", {"en", "zh-TW"}},
           {english, "en", "auto", std::nullopt, {"en"}},
           {english, "en", "en", "ja", {"en", "ja", "ko"}},
           {english, "de", "auto", "de", {"en", "ja"}},
           // Meeting languages name the writing: "zh" is Simplified, Taiwanese is written in
           // Traditional characters; a language the translation cannot name is passed over.
           {english, "en", "zh", "zh-CN"},
           {english, "en", "nan-TW", "zh-TW"},
           {english, "en", "auto", "vi", {"en", "x-private", "vi"}},
           // Japanese and Korean summaries are told from Chinese by their kana and Hangul.
           {"## 決定事項\n金曜日にリリースします。レビューのあとで出荷します。", "ja", "ja", "en"},
           {"## 決定事項\n金曜日にリリースします。レビューのあとで出荷します。", "zh-TW", "auto", "zh-TW"},
           {"## 결정 사항\n금요일에 새 버전을 출시합니다.", "ko", "auto", "en"},
       })
    EXPECT_EQ(summary_translation_target(c.summary, c.interface_language, c.meeting_language, c.meeting_languages), c.target)
        << c.summary.substr(0, 16) << " / " << c.interface_language;
}

// Gives a section of exactly `chars` characters: filler is cut to `chars` - 1, then the newline
// that the next heading needs before it is added. The text is ASCII, so bytes and characters
// agree. `chars` has to exceed the heading's length, or the resize cuts into the heading.
std::string heading_section(int number, std::size_t chars) {
  auto section = fmt::format("## Part {}\n", number);
  while (section.size() + 1 < chars) section += "word ";
  section.resize(chars - 1);
  section.push_back('\n');
  return section;
}

TEST(SummaryTranslationText, sections_split_at_headings_and_merge_while_they_fit) {
  std::string small;
  for (int i = 0; i < 5; ++i) small += fmt::format("## Topic {}\n- point\n", i);
  EXPECT_EQ(split_summary_sections(small, section_limit).size(), 1u);

  // Two sections of 1000 join into 2001 characters; a third would bring 3001, above 2400, so the
  // six end up in pairs.
  std::string large;
  for (int i = 0; i < 6; ++i) large += heading_section(i, 1000);
  auto sections = split_summary_sections(large, section_limit);
  ASSERT_EQ(sections.size(), 3u);
  for (const auto& section : sections) {
    // The fit is tested before the two newlines of a joint are added, hence the two characters of
    // leeway.
    EXPECT_LE(utf8_char_count(section), section_limit + 2);
    EXPECT_EQ(count_markdown_headings(section), 2u);
  }

  // A long section without headings is cut at blank lines; a table stays with the text before it.
  auto paragraphs = fmt::format("{}\n\n{}\n\n| x | y |\n|---|---|", std::string(1400, 'a'), std::string(1400, 'b'));
  // 1400 + 1400 is over the limit, so the cut falls between the two paragraphs.
  auto cut = split_summary_sections(paragraphs, section_limit);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[1].starts_with("bbb"));
  EXPECT_NE(cut[1].find("| x | y |"), std::string::npos);

  // Level four and a hash without a space start no section but count as headings.
  EXPECT_EQ(split_summary_sections("## A\ntext\n#### deep\n#tag\n", 10).size(), 1u);
  EXPECT_EQ(count_markdown_headings("## A\n#### deep\n#tag\nplain"), 3u);
  // Blank input gives no section at all, not one empty section.
  EXPECT_TRUE(split_summary_sections(" \n\n", section_limit).empty());
}

TEST(SummaryTranslationText, prompts_and_answers) {
  auto zh = bilingual_system_prompt("zh-TW", std::nullopt, false);
  EXPECT_NE(zh.find("翻譯成台灣繁體中文。"), std::string::npos);
  EXPECT_EQ(zh.find("\n6."), std::string::npos);
  // A glossary of nothing but spaces counts as none, so the word for it must not appear in this
  // prompt.
  auto notes = bilingual_system_prompt("ja", std::string("  "), true);
  EXPECT_NE(notes.find("翻譯成Japanese。"), std::string::npos);
  EXPECT_NE(bilingual_system_prompt("xx", std::nullopt, false).find("翻譯成English。"), std::string::npos);
  EXPECT_NE(notes.find("\n6. "), std::string::npos);
  EXPECT_EQ(notes.find("詞彙表"), std::string::npos);
  EXPECT_TRUE(bilingual_system_prompt("en", std::string(" - Mirola\n"), false).ends_with(
      "\n\n- Mirola\n（專有名詞照詞彙表的寫法；備註裡有英文寫法時，譯文用那個英文寫法。）"));

  // Three shapes of a fenced answer: closed, opened but never closed, and a bare fence, which
  // leaves nothing.
  EXPECT_EQ(clean_summary_translation_reply("<think>x</think>\n```markdown\n## A\ntext\n```\n"), "## A\ntext");
  EXPECT_EQ(clean_summary_translation_reply("```md\n## A"), "## A");
  EXPECT_EQ(clean_summary_translation_reply("```"), "");
  // 5 characters give 3 * 5 + 512 = 527, raised to the floor of 1024; 2400 give 7712, which lies
  // between the bounds.
  EXPECT_EQ(section_answer_budget("short"), 1024u);
  EXPECT_EQ(section_answer_budget(std::string(2400, 'a')), 7712u);
}

// A meeting keeps one translation: when the old language's row cannot be removed, the new one is
// not stored beside it.
TEST(SummaryTranslationStore, a_new_language_replaces_the_old_one_in_one_write) {
  testing::MigratedLibrary library;
  library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'M', 'c', 'u')");
  ASSERT_TRUE(save_summary_translation(library.pool, {.meeting_id = "m", .language = "en", .status = "done"}));
  ASSERT_TRUE(save_summary_translation(library.pool, {.meeting_id = "m", .language = "ja", .status = "done"}));
  EXPECT_EQ(library.rows("SELECT language FROM summary_translations"), "ja");
  // From here on every delete on the table aborts, so storing "de" cannot remove the "ja" row.
  library.run("CREATE TRIGGER refuse_removal BEFORE DELETE ON summary_translations "
              "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  EXPECT_FALSE(save_summary_translation(library.pool, {.meeting_id = "m", .language = "de", .status = "pending"}));
  // The status is read as well: the refused write must leave neither a "de" row nor a changed "ja"
  // row.
  EXPECT_EQ(library.rows("SELECT language || ' ' || status FROM summary_translations"), "ja done");
}

TEST(SummaryTranslationSettings, only_a_boolean_switches_it_on) {
  // Ties the reader to the key and the value form that the writer uses.
  EXPECT_TRUE(read_auto_translate(bilingual_settings_text(true)));
  EXPECT_EQ(bilingual_settings_text(false), "{\n  \"autoTranslate\": false\n}");
  EXPECT_TRUE(read_auto_translate(R"({"autoTranslate": true, "other": 1})"));
  EXPECT_FALSE(read_auto_translate(R"({"autoTranslate": "true"})"));
  // A key given twice turns the setting off, even though both values agree.
  EXPECT_FALSE(read_auto_translate(R"({"autoTranslate": true, "autoTranslate": true})"));
  EXPECT_FALSE(read_auto_translate("not json"));
}

}  // namespace
}  // namespace tovrinax::bilingual
