/*
 * Checks the glossary store, from validation through saves and batches to the fingerprint, and the
 * prompt text made from it. Tests that need a database build their own Library and work in its
 * projects p1 and p2. Many expectations are the exact messages and prompt lines, so a change of
 * wording fails here as well as a change of behaviour. Within a test the steps build on each
 * other: later counts and ids depend on the saves before them.
 */
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "glossary/prompt_blocks.hpp"
#include "glossary/store.hpp"
#include "testing/glossary_library.hpp"
#include "testing/temp_dir.hpp"
#include "testing/write_between.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

namespace tovrinax::glossary {
namespace {

using Library = tovrinax::testing::GlossaryLibrary;

// The defaults let a test name only the fields it is about. Category other is also the value that
// a batch merge may replace.
TermInput input(std::string term, std::vector<std::string> misheard = {}, Category category = Category::other,
                std::string note = "", bool pinned = false) {
  return {std::move(term), std::move(misheard), category, std::move(note), pinned};
}

TEST(GlossaryTerms, entries_are_trimmed_and_checked_before_they_are_stored) {
  // U+3000 is the full-width space of Chinese text. If trimming missed it, this would be stored as
  // a term of one invisible character.
  EXPECT_EQ(validate_glossary_term(InterfaceLanguage::zh_tw, input(" \u3000 ")).error(), "請輸入正確寫法");
  EXPECT_EQ(validate_glossary_term(InterfaceLanguage::zh_tw, input(std::string(61, 'x'))).error(), "正確寫法最多 60 字");
  EXPECT_EQ(validate_glossary_term(InterfaceLanguage::en, input(std::string(61, 'x'))).error(),
            "The correct spelling holds at most 60 characters");
  // Sixty of these characters take 180 bytes in UTF-8, so this fails if the limit is ever counted
  // in bytes.
  std::string sixty_chinese;
  for (int i = 0; i < 60; ++i) sixty_chinese += "詞";
  EXPECT_TRUE(validate_glossary_term(InterfaceLanguage::zh_tw, input(sixty_chinese)).has_value());

  // Of the five spellings, the first is kept without its spaces, the second equals the term, the
  // third repeats the first and the fourth is empty. The last stays because the comparison is
  // case-sensitive.
  auto valid = validate_glossary_term(InterfaceLanguage::zh_tw, input("Tovrinax", {" 托瓦納 ", "Tovrinax", "托瓦納", "", "tovrinax"}, Category::product,
                                            std::string(301, 'n')));
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->misheard, (std::vector<std::string>{"托瓦納", "tovrinax"}));
  EXPECT_EQ(valid->note, std::string(300, 'n') + "…");
  std::vector<std::string> many;
  // 34 of the 35 spellings are usable, so the limit of 30 still cuts: s0 to s2 and s4 to s30 are
  // kept.
  for (int i = 0; i < 35; ++i) many.push_back(i == 3 ? std::string(61, 'y') : "s" + std::to_string(i));
  auto cut = validate_glossary_term(InterfaceLanguage::zh_tw, input("T", many));
  ASSERT_EQ(cut->misheard.size(), 30u);
  EXPECT_EQ(cut->misheard[3], "s4");  // the over-long one is dropped and the next takes its place

  // The names are trimmed and English synonyms are matched in any case. The simplified form of
  // "product" is not known and becomes other, while the traditional form is recognised.
  struct Case {
    const char* text;
    Category category;
  } categories[] = {{" People ", Category::person}, {"ORG", Category::company}, {"專有名詞", Category::term},
                    {"产品", Category::other},       {"", Category::other},         {"產品", Category::product}};
  for (const auto& c : categories) EXPECT_EQ(parse_glossary_category(c.text), c.category) << c.text;
}

TEST(GlossaryTerms, saves_update_by_id_or_spelling_and_refuse_clashes_and_foreign_ids) {
  Library library;
  auto first = save_glossary_term(library.pool, {.project_id = "p1",
                                                 .input = input(" Tovrinax ", {"托瓦納"}),
                                                 .source = "manual"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->term, "Tovrinax");
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_EQ(first->created_at.size(), 20u);  // YYYY-MM-DDThh:mm:ssZ

  // The same spelling without id updates that entry; its source and creation time stay.
  auto again = save_glossary_term(library.pool, {.project_id = "p1",
                                                 .id = "",
                                                 .input = input("Tovrinax", {"拖瓦納"}, Category::product),
                                                 .source = "csv"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  // A plain save replaces the misheard list; only the batch add joins the old and new ones.
  EXPECT_EQ(again->misheard, std::vector<std::string>{"拖瓦納"});
  EXPECT_EQ(again->source, "manual");

  auto other = save_glossary_term(library.pool, {.project_id = "p1", .input = input("Kestrune"), .source = "manual"});
  // The id picks the Kestrune row and the new spelling belongs to the first one, so the update
  // breaks the unique rule and is refused, leaving both rows as they were.
  EXPECT_EQ(save_glossary_term(library.pool, {.project_id = "p1",
                                              .id = other->id,
                                              .input = input("Tovrinax"),
                                              .source = "manual"}).error(), "已經有這個詞了");
  EXPECT_TRUE(save_glossary_term(library.pool, {.project_id = "p1",
                                                .id = other->id,
                                                .input = input("KESTRUNE"),
                                                .source = "manual"}).has_value());
  // An id counts only together with its project. The save must report a missing term here, neither
  // changing p1's row nor adding one to p2.
  EXPECT_EQ(save_glossary_term(library.pool, {.project_id = "p2",
                                              .id = first->id,
                                              .input = input("Tovrinax"),
                                              .source = "manual"}).error(), "找不到這個詞");

  auto listed = list_glossary_terms(library.pool, "p1");
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->front().term, "KESTRUNE");
  // Deleting is fine with an id that is not there, and listing an unknown project gives an empty
  // list, not an error.
  ASSERT_TRUE(delete_glossary_term(library.pool, "no-such-id"));
  EXPECT_TRUE(list_glossary_terms(library.pool, "unknown")->empty());
}

// The project was deleted while its glossary stayed open (another window, a sync): the new term
// is refused as a project that is no longer there, in the interface language, where the page was
// told that the library had failed and to try again, which never helps.
TEST(GlossaryTerms, a_term_for_a_deleted_project_is_refused_as_a_missing_project) {
  Library library;
  library.run("DELETE FROM projects WHERE id = 'p2'");
  // Two languages show that the refusal follows the language of the save and not its default,
  // which is zh_tw.
  for (auto language : {InterfaceLanguage::zh_tw, InterfaceLanguage::hi}) {
    auto saved = save_glossary_term(
        library.pool, {.project_id = "p2", .input = input("Tovrinax"), .source = "manual", .language = language});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), lookup_message(language, "project.notFound"));
  }
  // Listing a missing project succeeds with no terms, so the batch gets as far as the insert, and
  // the error seen here is the one the save returned.
  auto imported = add_glossary_terms(InterfaceLanguage::en, library.pool, "p2", {input("Kestrune")}, "manual");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "This project could not be found");
  EXPECT_TRUE(list_glossary_terms(library.pool, "p2")->empty());
}

// The search index or a classification writes while a new term is saved, after the save has looked
// the spelling up and counted the project's terms: the save waits for that write rather than failing
// at once on what it read, and both are kept.
TEST(GlossaryTerms, a_new_term_is_kept_when_another_write_comes_after_its_lookups) {
  Library library;
  tovrinax::testing::WriteBetweenReadAndWrite other(library.pool, "UPDATE projects SET name = 'Renamed' WHERE id = 'p2'");
  auto saved = save_glossary_term(library.pool, {.project_id = "p1", .input = input("Tovrinax"), .source = "manual"});
  // Without this check the test would also pass when the other write never came in between, and
  // would then prove nothing.
  ASSERT_TRUE(other.came());
  EXPECT_EQ(other.failure(), "");
  ASSERT_TRUE(saved) << saved.error();
  other.finish();
  ASSERT_EQ(list_glossary_terms(library.pool, "p1")->size(), 1u);
  // The other write touches another table and another project, so each of the two results can be
  // checked by itself.
  EXPECT_EQ(*load_project_name(library.pool, "p2"), "Renamed");
}

TEST(GlossaryTerms, a_batch_merges_known_spellings_and_stops_at_the_project_limit) {
  Library library;
  ASSERT_TRUE(save_glossary_term(library.pool, {.project_id = "p1",
                                                .input = input("Ann", {"a"}, Category::person, "lead"),
                                                .source = "manual"}));
  ASSERT_TRUE(save_glossary_term(library.pool, {.project_id = "p1",
                                                .input = input("Acme", {}, Category::other),
                                                .source = "manual"}));
  // Ann is known, so she gains "b" and the pin but keeps her note and category; Acme's category
  // was other and is filled in. The blank entry is skipped and appears in neither count.
  auto result = add_glossary_terms(InterfaceLanguage::zh_tw, 
      library.pool, "p1",
      {input("Ann", {"b", "a"}, Category::company, "other note", true), input("Acme", {}, Category::company),
       input("  "), input("New"), input("New", {"nu"})},
      "csv");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->added, 2u);  // "New" twice: inserted, then updated in place
  EXPECT_EQ(result->merged, 2u);
  auto terms = list_glossary_terms(library.pool, "p1").value();
  auto find = [&](std::string_view spelling) {
    return *std::find_if(terms.begin(), terms.end(), [&](const GlossaryTerm& t) { return t.term == spelling; });
  };
  EXPECT_EQ(find("Ann").misheard, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(find("Ann").note, "lead");
  EXPECT_EQ(find("Ann").category, Category::person);
  EXPECT_TRUE(find("Ann").pinned);
  EXPECT_EQ(find("Acme").category, Category::company);
  EXPECT_EQ(find("New").misheard, std::vector<std::string>{"nu"});

  {
    auto connection = library.pool.acquire();
    // Ann, Acme and New are stored already, so 1,997 fillers bring the project to exactly 2,000.
    // Direct inserts in one transaction spare a lookup, a count and a commit for each filler.
    database::Transaction transaction(*connection);
    for (int i = 0; i < 1997; ++i)
      connection->execute("INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at) VALUES (?, 'p1', ?, 'c', 'u')",
                          "id-" + std::to_string(i), "filler " + std::to_string(i));
    transaction.commit();
  }
  // Ann comes first to show that a merge passes in a full project; the refusal comes from the
  // second entry alone.
  auto full = add_glossary_terms(InterfaceLanguage::zh_tw, library.pool, "p1", {input("Ann"), input("One more")}, "csv");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), "一個專案最多 2,000 個詞");
  // Without an id the spelling is looked up before the terms are counted, so this is an update and
  // the limit does not apply.
  EXPECT_TRUE(save_glossary_term(library.pool, {.project_id = "p1",
                                                .input = input("Acme", {"ak"}),
                                                .source = "manual"}).has_value());
}

TEST(GlossaryPrompt, lines_keep_pinned_terms_first_within_a_character_budget_and_the_fingerprint_follows_spellings) {
  // A note made only of white space must add nothing to the line. The pinned term is passed last
  // below, so its first place in the output comes from the formatter; B and A keep the order
  // given.
  GlossaryTerm b{"1", "p", "B", {}, Category::term, " \u3000", false, "manual", "", ""};
  GlossaryTerm a{"2", "p", "A", {"ay", "eh"}, Category::person, " CEO ", false, "manual", "", ""};
  GlossaryTerm pinned{"3", "p", "預算", {}, Category::other, "", true, "manual", "", ""};
  EXPECT_EQ(format_glossary_lines({b, a, pinned}, 2500), "- 預算（其他）\n- B（術語）\n- A（人名）：常被聽錯成 ay、eh；CEO");
  // The line has 8 characters and its line break makes 9, so a budget of 9 holds it and leaves no
  // room for B. With 8 not even the first line fits, and no part of it is written.
  EXPECT_EQ(format_glossary_lines({pinned, b}, 9), "- 預算（其他）");  // 9 characters with its line break
  EXPECT_EQ(format_glossary_lines({pinned, b}, 8), "");

  // Nothing is hashed here, so this is the starting value of the hash.
  EXPECT_EQ(glossary_fingerprint({}, {}), "cbf29ce484222325");
  auto base = glossary_fingerprint({a, b}, {});
  // Notes and categories must not change the fingerprint; a new misheard spelling, another order
  // or an exception must, as the checks below show.
  auto noted = a;
  noted.note = "changed";
  noted.category = Category::company;
  EXPECT_EQ(glossary_fingerprint({noted, b}, {}), base);
  auto heard = a;
  heard.misheard.push_back("ey");
  EXPECT_NE(glossary_fingerprint({heard, b}, {}), base);
  EXPECT_NE(glossary_fingerprint({b, a}, {}), base);
  EXPECT_NE(glossary_fingerprint({a, b}, {{"ay", "A"}}), base);
}

TEST(GlossaryPrompt, a_project_block_has_the_header_of_its_prompts_language_and_a_meeting_without_project_has_none) {
  Library library;
  // With no terms there must be no block at all, not a header with nothing under it.
  EXPECT_FALSE(glossary_block_for_project(library.pool, "p1", true).has_value());
  ASSERT_TRUE(save_glossary_term(library.pool, {.project_id = "p1",
                                                .input = input("Tovrinax", {"托瓦納"}, Category::product),
                                                .source = "manual"}));
  EXPECT_EQ(glossary_block_for_project(library.pool, "p1", true),
            "專有名詞（這個專案的詞彙表，請使用這些正確寫法）：\n- Tovrinax（產品）：常被聽錯成 托瓦納");
  // An English prompt has no Chinese in it for a small model to copy into its answer.
  EXPECT_EQ(glossary_block_for_project(library.pool, "p1", false),
            "Proper nouns (this project's glossary; use these spellings):\n- Tovrinax (product): often misheard as 托瓦納");
  EXPECT_FALSE(glossary_block_for_meeting(library.pool, "no-meeting", true).has_value());
}

}  // namespace
}  // namespace tovrinax::glossary
