/*
 * Checks the glossary import, the category words, the two list filters and the JSON form of the
 * glossary records. Import cases are compared as JSON text, so one string covers every field of an
 * entry, and a changed key name or key order fails them too.
 */
#include "records/glossary_filters.hpp"
#include "records/glossary_import.hpp"
#include "records/glossary_term.hpp"

#include "testing/record_outcome.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::read_outcome;

// The bare word "nothing" is not valid JSON, so a refused line cannot be mistaken for an entry.
std::string written(const std::optional<TermInput>& entry) {
  return entry ? write_json(to_json_value(*entry)) : "nothing";
}

// The Tovrinax case mixes full-width and ASCII separators, has an empty form between "、" and "，"
// that must vanish, and a fifth field that must be ignored. The bullet cases need several bullets
// removed in a row, once with a name left over and once with nothing.
TEST(ParseGlossaryImportLine, reads_term_misheard_forms_category_and_note) {
  struct Case {
    std::string_view line, entry;
  } cases[] = {
      {"• Alice", R"({"term":"Alice","misheard":[],"category":"other","note":"","pinned":false})"},
      {"Tovrinax ｜ 拖拉機，托维纳、，tov rin ax | 公司 | maker | ignored",
       R"({"term":"Tovrinax","misheard":["拖拉機","托维纳","tov rin ax"],"category":"company","note":"maker",)"
       R"("pinned":false})"},
      {"k8s | kates;k eights/ks | jargon", R"({"term":"k8s","misheard":["kates","k eights","ks"],"category":"term",)"
                                           R"("note":"","pinned":false})"},
      {"Zed | zet", R"({"term":"Zed","misheard":["zet"],"category":"other","note":"","pinned":false})"},
      {"Zed | | flavour", R"({"term":"Zed","misheard":[],"category":"other","note":"","pinned":false})"},
      {"*-• Bob | | PERSON ", R"({"term":"Bob","misheard":[],"category":"person","note":"","pinned":false})"},
      {"• - * ", "nothing"},
      {" | misheard", "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(parse_glossary_import_line(c.line)), c.entry) << c.line;
}

TEST(GlossaryImportLines, skips_blank_comment_and_termless_lines) {
  // Mixes both line endings and ends without one, so the last line must be read as well. The line
  // "-  " holds only a bullet and therefore no term.
  auto entries = glossary_import_lines("# header\r\n\r\n  Alice | Alis \r\n-  \n#Bob\nCarol｜Karol｜人名");
  // Stops the test here on a wrong count, since the lines below index into the entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].term, "Alice");
  EXPECT_EQ(entries[0].misheard, std::vector<std::string>{"Alis"});
  EXPECT_EQ(entries[1].term, "Carol");
  EXPECT_EQ(entries[1].category, Category::person);
}

// The traditional "產品" is known while the simplified "产品" is `other`, and "persons" shows that a
// known word at the start is not enough.
TEST(ParseGlossaryCategory, knows_english_and_traditional_chinese_words_only) {
  struct Case {
    std::string_view text;
    Category category;
  } cases[] = {
      {" People ", Category::person}, {"人", Category::person},          {"ORG", Category::company},
      {"客戶", Category::company},    {"廠商", Category::company},       {"產品", Category::product},
      {"产品", Category::other},      {"專有名詞", Category::term},      {"Jargon", Category::term},
      {"", Category::other},          {"other", Category::other},       {"persons", Category::other},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_glossary_category(c.text), c.category) << c.text;
}

TEST(CleanMisheardValues, keeps_trimmed_strings_other_than_the_term) {
  // 3, null and ["x"] are not strings, "" and "  " are empty once trimmed, and "Tovrinax" is the
  // term itself, which leaves only " tov ".
  EXPECT_EQ(clean_misheard_values(parse_json(R"([3, "", "Tovrinax", " tov ", null, ["x"], "  "])"), "Tovrinax"),
            std::vector<std::string>{"tov"});
  EXPECT_TRUE(clean_misheard_values(parse_json(R"([1, "", "Ann"])"), "Ann").empty());
  // A bare string is not an array, so it gives no forms even though it differs from the term.
  EXPECT_TRUE(clean_misheard_values(parse_json(R"("Ann2")"), "Ann").empty());
}

TEST(UniqueByTrimmedText, keeps_the_first_of_each_trimmed_text_in_order) {
  // "a " repeats "a" and the last "b" repeats " b". The kept " b" shows that trimming serves the
  // comparison only, and "B" stays because case counts.
  EXPECT_EQ(unique_by_trimmed_text(std::vector<std::string>{"a", " b", "a ", "B", "b"}),
            (std::vector<std::string>{"a", " b", "B"}));
  std::vector<TermInput> inputs = {{.term = "x", .note = "first"}, {.term = " x", .note = "second"}, {.term = "y"}};
  // A pointer to member serves as `text_of`, since the filter calls it through std::invoke.
  auto kept = unique_by_trimmed_text(inputs, &TermInput::term);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].note, "first");
  EXPECT_EQ(kept[1].term, "y");
}

TEST(TermInputRead, every_field_defaults_and_category_names_are_exact) {
  EXPECT_EQ(read_outcome<TermInput>("{}"), R"({"term":"","misheard":[],"category":"other","note":"","pinned":false})");
  // An array fills the fields in layout order, and those past its end take their defaults.
  EXPECT_EQ(read_outcome<TermInput>(R"(["T",["t"],"person"])"),
            R"({"term":"T","misheard":["t"],"category":"person","note":"","pinned":false})");
  // Reading a record is stricter than parse_glossary_category, which would accept "Person".
  EXPECT_EQ(read_outcome<TermInput>(R"({"category":"Person"})"),
            "unknown variant `Person`, expected one of `person`, `company`, `product`, `term`, `other`");
  EXPECT_EQ(read_outcome<TermInput>(R"({"misheard":["a",2]})"), "invalid type: integer `2`, expected a string");
}

TEST(GlossaryTermWrite, uses_camel_case_keys_in_order) {
  GlossaryTerm term{.id = "g1", .project_id = "project-1", .term = "Zed", .misheard = {"zet"},
                    .category = Category::product, .note = "", .pinned = true, .source = "manual",
                    .created_at = "2024-01-01T00:00:00Z", .updated_at = "2024-01-02T00:00:00Z"};
  // The empty note is written out rather than dropped.
  EXPECT_EQ(write_json(to_json_value(term)),
            R"({"id":"g1","projectId":"project-1","term":"Zed","misheard":["zet"],"category":"product","note":"",)"
            R"("pinned":true,"source":"manual","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z"})");
}

}  // namespace
}  // namespace tovrinax
