/*
 * Pins down how the store treats settings, classification rows and tags, against a temporary
 * folder and a migrated database. Loading settings from the file is forgiving and ends in the
 * defaults, while the reading behind the command answers a fault with a text, so the two are
 * tested apart. The tests of stored rows share a fixture that puts the meeting 'm1' in place, and
 * they read the columns back with plain SQL, so they check what was stored.
 */
#include "classify/store.hpp"

#include "testing/database_log.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::classify {
namespace {

using database::testing::MigratedDatabase;
using database::testing::TempDir;

TEST(ClassifySettingsFile, reads_whole_objects_only_and_falls_back_to_the_defaults) {
  TempDir dir;
  // The stream truncates the file on opening and closes at the end of the statement, so a case
  // replaces the one before it and is on disk before the load.
  auto write = [&](std::string_view text) { std::ofstream(dir.path() / settings_file_name) << text; };
  const ClassifySettings defaults;
  struct Case {
    const char* text;
    ClassifySettings expected;
  };
  // The refused texts mostly carry a false flag that a lenient reader would pick up. Both
  // "autoTags" values are false in the repeated key, so getting the default true back shows that
  // the whole object was dropped.
  const Case cases[] = {
      {R"( {"autoTags": false, "other": 1} )", {.auto_classify = true, .auto_tags = false}},
      {R"({"autoClassify": "yes"})", defaults},
      {R"({"autoTags": false, "autoTags": false})", defaults},  // a key twice
      {R"({"autoTags": false} x)", defaults},
      {"", defaults},
      {"[false]", defaults},  // the array form is for the command only
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(load_classify_settings(dir.path()), c.expected) << c.text;
  }
  EXPECT_EQ(load_classify_settings(std::nullopt), defaults);
  EXPECT_EQ(load_classify_settings(dir.path() / "missing"), defaults);

  // Two flags differ from the defaults, so a load that silently fell back would not compare equal.
  // The folder "new" does not exist yet: saving has to create it.
  ClassifySettings saved{.auto_classify = false, .auto_tags = true, .only_existing_tags = true};
  ASSERT_TRUE(save_classify_settings(dir.path() / "new", saved));
  EXPECT_EQ(load_classify_settings(dir.path() / "new"), saved);
  std::ifstream file(dir.path() / "new" / settings_file_name);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text, "{\n  \"autoClassify\": false,\n  \"autoTags\": true,\n  \"onlyExistingTags\": true\n}");
}

TEST(ClassifySettingsArgument, accepts_an_object_or_up_to_three_flags) {
  constexpr auto en = InterfaceLanguage::en;
  auto object = read_classify_settings(en, Json::parse(R"({"autoClassify": false, "autoTags": false})"));
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->only_existing_tags);
  // A short array fills from the front: one value sets auto_classify and leaves the other two
  // flags at their defaults.
  auto array = read_classify_settings(en, Json::parse("[false]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (ClassifySettings{.auto_classify = false}));
  // Each fault is named in the language asked for.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"[true, true, true, true]", "The settings hold at most three values"},
      {"[1]", "Each setting must be true or false"},
      {"true", "The settings must be an object"},
      {R"({"autoTags": 1})", "autoTags must be true or false"},
      {R"({"autoTags": true, "autoTags": false})", "A settings field appears twice"},
      {"{", "The settings are not valid JSON"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(read_classify_settings_text(en, text).error(), error) << text;
  EXPECT_EQ(read_classify_settings(InterfaceLanguage::zh_tw, Json::parse("[1]")).error(), "設定的值必須是 true 或 false");
}

class ClassificationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'T', 'c', 'u')");
  }
  // A column name cannot be a bound parameter, so it is formatted into the SQL; pass literals. SQL
  // NULL comes back as nullopt, which the tests tell apart from an empty string.
  std::optional<std::string> column(const char* name) {
    return db.scalar<std::string>(fmt::format("SELECT {} FROM meeting_classification WHERE meeting_id = 'm1'", name));
  }
  void save(const ClassifyProposal& proposal, bool decided) {
    auto connection = db.pool().acquire();
    save_meeting_classification(*connection, proposal, decided);
  }
  MigratedDatabase db;
};

TEST_F(ClassificationStore, a_decided_proposal_replaces_a_suggestion_and_keeps_a_type_already_set) {
  ClassifyProposal proposal{.meeting_id = "m1", .project_id = "p1", .source = "llm", .reason = "why",
                            .meeting_type = "standup", .type_source = "rule"};
  save(proposal, false);
  EXPECT_EQ(column("suggested_project_id"), "p1");
  EXPECT_EQ(column("suggested_reason"), "why");
  EXPECT_EQ(column("project_id"), std::nullopt);
  EXPECT_EQ(column("meeting_type"), "standup");

  // Leaves a row with a type but no type source. The next save brings "retro" with source "rule":
  // the type must stay "standup" while the empty source is filled, so the two columns are kept
  // independently.
  db.exec("UPDATE meeting_classification SET type_source = NULL");
  proposal.reason = "";
  proposal.meeting_type = "retro";
  save(proposal, true);
  EXPECT_EQ(column("project_source"), "llm");
  EXPECT_EQ(column("project_id"), "p1");
  EXPECT_EQ(column("project_reason"), "");  // empty, not NULL
  EXPECT_EQ(column("suggested_project_id"), std::nullopt);
  EXPECT_EQ(column("meeting_type"), "standup");  // kept
  EXPECT_EQ(column("type_source"), "rule");      // filled where it was NULL

  // An undecided proposal without a project clears the filing too: project_id goes from "p1" back
  // to NULL.
  save({.meeting_id = "m1"}, false);
  EXPECT_EQ(column("project_id"), std::nullopt);
  EXPECT_EQ(column("suggested_project_id"), std::nullopt);
}

TEST_F(ClassificationStore, lists_a_meetings_tags_by_name_with_ascii_case_folded) {
  {
    auto connection = db.pool().acquire();
    // Inserted out of order, with "alpha2" as a near match that must remain a tag of its own.
    for (auto name : {"beta", "Alpha", "alpha2"}) {
      auto id = ensure_tag(InterfaceLanguage::zh_tw, *connection, name);
      connection->execute("INSERT INTO meeting_tags (meeting_id, tag_id, source) VALUES ('m1', ?, 'auto')", id);
    }
    EXPECT_EQ(ensure_tag(InterfaceLanguage::zh_tw, *connection, "ALPHA"),
              ensure_tag(InterfaceLanguage::zh_tw, *connection, "alpha"));  // one tag
  }
  auto tags = list_meeting_tags(InterfaceLanguage::zh_tw, db.pool(), "m1");
  ASSERT_TRUE(tags);
  std::vector<std::string> names;
  for (const auto& [name, source] : *tags) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
  EXPECT_TRUE(list_meeting_tags(InterfaceLanguage::zh_tw, db.pool(), "none")->empty());
}

TEST(TagNames, lose_white_space_and_leading_number_signs) {
  // Trimming gives "## Design", dropping both signs leaves " Design", and the second trim removes
  // the space that stood behind them.
  EXPECT_EQ(clean_tag_name("  ## Design "), "Design");
  EXPECT_EQ(clean_tag_name("#"), "");
  EXPECT_EQ(clean_tag_name("\u3000a#b"), "a#b");
  // Invisible marks that pasted text brings at its ends make no second, identical-looking tag.
  EXPECT_EQ(clean_tag_name("\u200F\u0645\u064A\u0632\u0627\u0646\u064A\u0629\u200F"), "\u0645\u064A\u0632\u0627\u0646\u064A\u0629");
  EXPECT_EQ(clean_tag_name("\uFEFF # \u200B預算\u200B\u3000"), "預算");
  // The direction mark stands before the "#", so it must go first or the sign would not count as
  // leading.
  EXPECT_EQ(clean_tag_name("\u2067#design\u2069"), "design");
  EXPECT_EQ(clean_tag_name("\u200B"), "");
  EXPECT_EQ(clean_tag_name("a\u200Bb"), "a\u200Bb") << "only at the ends";
  EXPECT_EQ(clean_tag_name("\U0001F469\u200D\U0001F4BB"), "\U0001F469\u200D\U0001F4BB") << "a joined emoji stays whole";
  auto id = compact_id("batch-");
  // Six characters of prefix and 32 digits. The search below starts at index 6, past the prefix's
  // own hyphen at index 5.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.find('-', 6), std::string::npos);
}

}  // namespace
}  // namespace tovrinax::classify
