/*
 * Runs the live glossary against a migrated database and headless Apps in one long scenario. Its
 * steps depend on each other: the slot goes from project p1 to empty, to the keyword list, to p2,
 * and is emptied at the end by a refresh that finds no terms.
 */
#include "glossary/active.hpp"
#include "testing/headless_app.hpp"
#include "testing/migrated_library.hpp"
#include "whisper_engine/text_filters.hpp"

#include <gtest/gtest.h>

namespace tovrinax::glossary {
namespace {

struct ActiveLibrary : tovrinax::testing::MigratedLibrary {
  ActiveLibrary() {
    run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u'), "
        "('project-keywords', 'Keywords', 'c', 'u'), ('p2', 'Empty', 'c', 'u')");
  }
  void term(const std::string& project, TermInput input) {
    // EXPECT rather than ASSERT semantics: a term that fails to save is reported, but the scenario
    // goes on without it.
    EXPECT_TRUE(save_glossary_term(pool, {.project_id = project, .input = input, .source = "manual"}));
  }
};

TEST(ActiveGlossary, a_project_glossary_merged_with_the_keyword_list_corrects_live_text_and_hints_recognition) {
  ActiveLibrary library;
  auto app = tovrinax::testing::make_test_app();
  library.term("p1", {"Tovrinax", {"托瓦納"}});
  library.term("p1", {"Mirola", {}, Category::product, "", true});
  library.term("project-keywords", {"Tovrinax", {"Tovrinex"}});     // the project's own term wins
  library.term("project-keywords", {"Kestrune", {"托瓦納", "kestrun"}});  // 托瓦納 stays the project's
  library.term("project-keywords", {"tovrinax"});                   // other letter case: another term
  library.run(
      "INSERT INTO glossary_exceptions (project_id, original, corrected, created_at) VALUES ('project-keywords', 'kestrun', 'Kestrune', 'c')");

  auto glossary = load_active_glossary(library.pool, std::string(" p1 "));
  ASSERT_TRUE(glossary);
  EXPECT_EQ(glossary->project_id, "p1");
  // Mirola was saved second but is pinned, so it leads. The keyword list's terms follow the
  // project's, without its "Tovrinax", whose text p1 already has.
  EXPECT_EQ(glossary->hint_terms, (std::vector<std::string>{"Mirola", "Tovrinax", "Kestrune", "tovrinax"}));
  set_active_glossary(*app, glossary);
  // "Tovrinex" stays because the keyword term that listed it was dropped whole, spellings
  // included. "kestrun" stays because the keyword list's exception was merged in too.
  EXPECT_EQ(apply_active_glossary(*app, "托瓦納 met kestrun and Tovrinex"), "Tovrinax met kestrun and Tovrinex");
  auto hint = whisper::recognition_hints(*app)->current_asr_glossary_hint();
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->terms, glossary->hint_terms);
  auto other = tovrinax::testing::make_test_app();
  EXPECT_FALSE(current_active_glossary(*other)) << "another App keeps its own";
  EXPECT_FALSE(whisper::recognition_hints(*other)->current_asr_glossary_hint());

  // Without a project (or with a blank one) the keyword list alone, under its own id; it is
  // installed only when no other glossary came first.
  auto keywords = load_active_glossary(library.pool, std::string("  "));
  ASSERT_TRUE(keywords);
  EXPECT_EQ(keywords->project_id, "project-keywords");
  activate_keyword_glossary(*app, library.pool);
  EXPECT_EQ(current_active_glossary(*app)->project_id, "p1");
  // Installing null empties the slot and the recognition hint together, which makes room for the
  // keyword list below.
  set_active_glossary(*app, nullptr);
  EXPECT_EQ(apply_active_glossary(*app, "托瓦納"), "托瓦納");
  EXPECT_FALSE(whisper::recognition_hints(*app)->current_asr_glossary_hint());
  activate_keyword_glossary(*app, library.pool);
  EXPECT_EQ(current_active_glossary(*app)->project_id, "project-keywords");
  // Without p1's terms, 托瓦納 belongs to Kestrune, and the keyword list's own "Tovrinax" brings back
  // its spelling "Tovrinex".
  EXPECT_EQ(apply_active_glossary(*app, "托瓦納 and Tovrinex"), "Kestrune and Tovrinax");

  // An empty project still gets the keyword list, under the project's id.
  refresh_active_glossary(*app, library.pool, std::string("p2"));
  EXPECT_EQ(current_active_glossary(*app)->project_id, "p2");
  library.run("DELETE FROM glossary_terms");
  // With no term left in either list the load gives null, and the refresh installs that, so the
  // glossary in force before does not linger.
  refresh_active_glossary(*app, library.pool, std::string("p2"));
  EXPECT_FALSE(current_active_glossary(*app));
}

}  // namespace
}  // namespace tovrinax::glossary
