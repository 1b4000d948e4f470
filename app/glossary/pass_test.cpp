#include "glossary/pass.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::glossary {
namespace {

// A migrated library: projects "p1" (the term Tovrinax, misheard as 托瓦納) and "p2" (empty), and
// the meeting "m1" in p1 whose lines are given.
struct PassLibrary : tovrinax::testing::MigratedLibrary {
  explicit PassLibrary(const std::vector<std::string>& lines) {
    run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u'), ('p2', 'Other', 'c', 'u')");
    run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'M', 'c', 'u')");
    run("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m1', 'p1', 'a')");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto connection = pool.acquire();
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time) VALUES (?, 'm1', ?, ?, ?)",
          "t" + std::to_string(i + 1), lines[i], "00:0" + std::to_string(i), static_cast<double>(i));
    }
    EXPECT_TRUE(save_glossary_term(pool, {.project_id = "p1",
                                          .input = {"Tovrinax", {"托瓦納", "Tovrinex"}},
                                          .source = "manual"}));
  }
  std::string sql(const std::string& statement) { return rows(statement); }
  GlossaryMeetingState pass(bool allow_llm = false, bool force = false) {
    auto state = run_glossary_pass(pool, "m1", {.allow_llm = allow_llm, .force = force, .proofreader = proofreader});
    EXPECT_TRUE(state) << state.error();
    EXPECT_TRUE(*state);
    return state && *state ? **state : GlossaryMeetingState{};
  }
  std::string text(const std::string& id) { return sql("SELECT transcript FROM transcripts WHERE id = '" + id + "'"); }
  std::shared_ptr<const Proofreader> proofreader;  // none: the model step is not available
};

TEST(GlossaryPass, corrects_misheard_spellings_with_one_edit_per_line_and_one_row_per_change) {
  PassLibrary library({"托瓦納 and Tovrinex ship", "Tovrinax is spelt right", "nothing here"});
  auto state = library.pass();
  EXPECT_EQ(state.project_id, "p1");
  EXPECT_EQ(state.replace_count, 2);
  EXPECT_EQ(state.llm_status, "none");
  EXPECT_EQ(library.text("t1"), "Tovrinax and Tovrinax ship");
  EXPECT_EQ(library.text("t2"), "Tovrinax is spelt right");
  EXPECT_EQ(library.sql("SELECT transcript_id || ':' || original || '>' || corrected || ':' || kind || ':' || project_id "
                        "FROM transcript_corrections ORDER BY id"),
            "t1:托瓦納>Tovrinax:replace:p1\nt1:Tovrinex>Tovrinax:replace:p1");
  EXPECT_EQ(library.sql("SELECT transcript_id || '|' || original_text || '|' || source FROM transcript_edits"),
            "t1|托瓦納 and Tovrinex ship|glossary");

  // Nothing changed: the stored state comes back as it is; forced, only what is still possible counts.
  auto again = library.pass();
  EXPECT_EQ(again.updated_at, state.updated_at);
  EXPECT_EQ(library.pass(false, true).replace_count, 2);
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM transcript_corrections"), "2");
}

TEST(GlossaryPass, a_reverted_correction_marked_never_again_stays_reverted_through_later_passes) {
  PassLibrary library({"托瓦納 ship"});
  library.pass();
  auto id = std::stoll(library.sql("SELECT id || '' FROM transcript_corrections"));

  auto reverted = revert_correction_for_good(InterfaceLanguage::zh_tw, library.pool, id, true);
  ASSERT_TRUE(reverted) << reverted.error();
  EXPECT_TRUE(reverted->reverted);
  EXPECT_EQ(reverted->meeting_id, "m1");
  EXPECT_EQ(library.text("t1"), "托瓦納 ship");
  EXPECT_EQ(library.sql("SELECT original || '>' || corrected FROM glossary_exceptions WHERE project_id = 'p1'"),
            "托瓦納>Tovrinax");
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM transcript_edits"), "0");  // back to its original text
  // A second call finds it reverted already: false, the exception stays one row.
  EXPECT_FALSE(revert_correction_for_good(InterfaceLanguage::zh_tw, library.pool, id, true)->reverted);
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM glossary_exceptions"), "1");
  EXPECT_FALSE(revert_correction_for_good(InterfaceLanguage::zh_tw, library.pool, 999, true)->meeting_id);

  // The exception changed the glossary's fingerprint: the next pass runs and leaves the pair alone.
  auto state = library.pass();
  EXPECT_EQ(state.replace_count, 1);
  EXPECT_EQ(library.text("t1"), "托瓦納 ship");
}

// The project whose glossary made the change was deleted since: its line is put back and no
// exception is kept for a project that is gone, where the revert failed as a library failure and
// the line kept the gone glossary's spelling.
TEST(GlossaryPass, a_correction_of_a_deleted_project_is_put_back_without_an_exception) {
  PassLibrary library({"托瓦納 ship"});
  library.pass();
  auto id = std::stoll(library.sql("SELECT id || '' FROM transcript_corrections"));
  library.run("DELETE FROM project_meetings WHERE project_id = 'p1'");
  library.run("DELETE FROM projects WHERE id = 'p1'");
  auto reverted = revert_correction_for_good(InterfaceLanguage::zh_tw, library.pool, id, true);
  ASSERT_TRUE(reverted) << reverted.error();
  EXPECT_TRUE(reverted->reverted);
  EXPECT_EQ(library.text("t1"), "托瓦納 ship");
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM glossary_exceptions"), "0");
}

TEST(GlossaryPass, a_failed_revert_changes_nothing_at_all) {
  PassLibrary library({"托瓦納 ship"});
  library.pass();
  auto id = std::stoll(library.sql("SELECT id || '' FROM transcript_corrections"));
  library.run("DELETE FROM transcripts WHERE id = 't1'");
  auto reverted = revert_correction_for_good(InterfaceLanguage::zh_tw, library.pool, id, true);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error(), "這一句已經不在逐字稿裡（可能在垃圾桶）");
  EXPECT_EQ(library.sql("SELECT reverted || '' FROM transcript_corrections"), "0");
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM glossary_exceptions"), "0");
  // Reverting the whole meeting marks what cannot be put back, without counting it.
  EXPECT_EQ(revert_meeting_corrections(InterfaceLanguage::zh_tw, library.pool, "m1").value(), 0u);
  EXPECT_EQ(library.sql("SELECT reverted || '' FROM transcript_corrections"), "1");
}

TEST(GlossaryPass, a_meeting_that_changed_project_first_gets_its_corrections_put_back) {
  PassLibrary library({"托瓦納 ship"});
  library.pass();
  EXPECT_TRUE(save_glossary_term(library.pool, {.project_id = "p1",
                                                .input = {"Tovrinax ship", {"Tovrinax shop"}},
                                                .source = "manual"}));
  library.run("UPDATE transcripts SET transcript = 'Tovrinax shop' WHERE id = 't1'");
  library.pass(false, true);  // a second correction on text the first one produced
  EXPECT_EQ(library.text("t1"), "Tovrinax ship");

  library.run("UPDATE project_meetings SET project_id = 'p2' WHERE meeting_id = 'm1'");
  auto state = library.pass();
  EXPECT_EQ(state.project_id, "p2");
  EXPECT_EQ(state.llm_status, "skipped");
  EXPECT_EQ(state.fingerprint, "cbf29ce484222325");
  EXPECT_EQ(state.replace_count, 0);
  EXPECT_EQ(library.text("t1"), "托瓦納 shop");  // newest first: each change found its own text
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM transcript_corrections WHERE reverted = 0"), "0");

  library.run("DELETE FROM project_meetings");
  auto none = run_glossary_pass(library.pool, "m1", {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM glossary_meeting_state"), "0");
}

TEST(GlossaryPass, the_model_step_outcome_is_stored_in_the_llm_status) {
  PassLibrary library({"托瓦納 ship"});
  // A provider's refusal as the chat client words it: its code stays in front of the whole text.
  const std::string refused = "serverError:503|模型供應商回覆了錯誤（HTTP 503）。請稍後再試，或換一個模型。";
  std::vector<ProofreadOutcome> outcomes = {{.target_error = "no model"},
                                            {.corrections = 2, .failed_windows = 1, .last_error = "timed out"},
                                            {.corrections = 1, .failed_windows = 2, .last_error = refused},
                                            {.corrections = 1}};
  std::size_t asked = 0;
  library.proofreader = std::make_shared<Proofreader>(Proofreader{
      [&](database::ConnectionPool&, const ProofreadRequest& request) -> std::expected<ProofreadOutcome, std::string> {
        EXPECT_EQ(request.project_id, "p1");
        EXPECT_EQ(request.terms.size(), 1u);
        return outcomes[asked++];
      }});
  EXPECT_EQ(library.pass(true).llm_status, "failed");
  EXPECT_EQ(library.pass(true).error, "1 段校正失敗：timed out");
  EXPECT_EQ(library.pass(true).error, "serverError:503|2 段校正失敗：模型供應商回覆了錯誤（HTTP 503）。請稍後再試，或換一個模型。");
  auto done = library.pass(true);
  EXPECT_EQ(done.llm_status, "done");
  EXPECT_EQ(done.llm_count, 4);
  EXPECT_EQ(done.error, std::nullopt);
  // Done and unchanged: the model is not asked again; a pass without the model step keeps "none".
  library.pass(true);
  EXPECT_EQ(asked, 4u);
  EXPECT_EQ(library.pass(false, true).llm_status, "none");
}

TEST(GlossaryPass, a_model_step_that_fails_to_read_or_write_the_transcript_is_stored_as_failed_with_its_reason) {
  // The pass ends with the reason, and the stored state no longer reads as under way: the page
  // would show it as cut off by the program's end, which it was not.
  PassLibrary library({"托瓦納 ship"});
  const std::string full = "資料庫錯誤：database or disk is full";
  library.proofreader = std::make_shared<Proofreader>(Proofreader{
      [&](database::ConnectionPool&, const ProofreadRequest&) -> std::expected<ProofreadOutcome, std::string> {
        return std::unexpected(full);
      }});
  auto state = run_glossary_pass(library.pool, "m1", {.allow_llm = true, .proofreader = library.proofreader});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), full);
  auto stored = load_glossary_meeting_state(library.pool, "m1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->llm_status, "failed");
  EXPECT_EQ((*stored)->error, full);
  EXPECT_EQ((*stored)->replace_count, 1) << "the replacements before it stay counted";
}

}  // namespace
}  // namespace tovrinax::glossary
