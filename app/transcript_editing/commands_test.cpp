/*
 * Runs the transcript editing commands by name against a fresh library and checks three things:
 * the answers, the stored rows and the "transcript-changed" events. The fixture registers the
 * commands and starts listening; each test then opens the library itself, which lets one test call
 * the commands before that. Rows are seeded and read with plain SQL through the pool the commands'
 * database uses, so the checks do not rely on the commands under test.
 */
#include "database/library_index.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "testing/library_app.hpp"
#include "testing/wait_until.hpp"
#include "transcript_editing/register.hpp"
#include "transcript_editing/text_edit.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tovrinax::transcript_editing {
namespace {

// The program's commands on a fresh library with meeting "m1" and its line "t1".
class LineCommands : public database::testing::AppWithDataFolder {
 protected:
  LineCommands() {
    register_transcript_editing(*app_);
    // The lock is needed because commands are also called from several threads at once, and the
    // listener may then run on any of them.
    app_->events().listen("transcript-changed", [this](const Json& payload) {
      std::lock_guard lock(events_lock_);
      changed_.push_back(payload);
    });
  }
  // Returns void because a fatal gtest assertion can only be used in such a function. It must run
  // before `text_of_t1`, which needs `pool_`.
  void open_library() {
    auto created = call("initialize_fresh_database");
    ASSERT_TRUE(created) << created.error();
    pool_ = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool_->acquire();
    connection->execute_script(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'M', 'c', 'u');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'the budge', '00:01')");
  }
  std::string text_of_t1() {
    auto connection = pool_->acquire();
    auto row = connection->query("SELECT transcript FROM transcripts WHERE id = 't1'");
    return row.step() ? row.get<std::string>(0) : "<none>";
  }
  std::vector<Json> take_changed() {
    std::lock_guard lock(events_lock_);
    // Empties the list as it hands it over, so the next check sees only the events sent since this
    // one.
    return std::exchange(changed_, {});
  }
  std::shared_ptr<database::ConnectionPool> pool_;
  std::mutex events_lock_;
  std::vector<Json> changed_;
};

TEST_F(LineCommands, refuse_every_call_until_the_library_is_open) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"transcript_edit_text", {{"transcriptId", "t1"}, {"text", "x"}}},
           {"transcript_trash_list", Json::object()},
           {"transcript_trash_restore", Json::object()}}) {
    // `open_library` has not been called, so the error must come from the missing database and not
    // from the arguments.
    auto answer = call(name, args);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "資料庫尚未就緒") << name;
  }
}

TEST_F(LineCommands, edit_list_and_revert_a_line_with_its_original_kept) {
  open_library();
  // `readText` is the text the caller last saw and must match the stored one. The new text is
  // stored without its outer spaces.
  ASSERT_TRUE(call("transcript_edit_text", {{"transcriptId", "t1"}, {"text", " the budget "}, {"readText", "the budge"}}));
  EXPECT_EQ(text_of_t1(), "the budget");
  EXPECT_EQ(take_changed(), (std::vector<Json>{{{"meetingId", "m1"}}}));
  auto edits = call("transcript_edits_list", {{"meetingId", "m1"}}).value();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["transcriptId"], "t1");
  // The edit row keeps the text from before the edit, which is what the revert puts back.
  EXPECT_EQ(edits[0]["originalText"], "the budge");
  EXPECT_EQ(edits[0]["source"], "user");

  // A page that still shows the old text cannot put it back over the newer one.
  auto stale = call("transcript_revert_text", {{"transcriptId", "t1"}, {"readText", "the budge"}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), stale_text_message(interface_language(*app_)));
  ASSERT_TRUE(call("transcript_revert_text", {{"transcriptId", "t1"}, {"readText", "the budget"}}));
  EXPECT_EQ(text_of_t1(), "the budge");
  EXPECT_EQ(call("transcript_edits_list", {{"meetingId", "m1"}}).value(), Json::array());
  // The revert removed the edit row, so a second one has nothing to go back to and is refused.
  // Without `readText` there is no staleness check to fail first.
  EXPECT_EQ(call("transcript_revert_text", {{"transcriptId", "t1"}}).error(), "這一句沒有被編輯過");

  // A trashed line's edit row is kept but not listed; the undo brings both back.
  ASSERT_TRUE(call("transcript_edit_text", {{"transcriptId", "t1"}, {"text", "budget"}}));
  // Answers the number of lines moved, here one.
  EXPECT_EQ(call("transcript_trash_segments", {{"ids", {"t1"}}}).value(), 1);
  EXPECT_EQ(call("transcript_edits_list", {{"meetingId", "m1"}}).value(), Json::array());
  auto trash = call("transcript_trash_list", {{"meetingId", "m1"}}).value();
  ASSERT_EQ(trash.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : trash[0].items()) keys.push_back(key);
  // Comparing vectors also fixes the order of the fields, not just their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "transcriptId", "meetingId", "meetingTitle", "text", "audioStartTime", "deletedAt"}));
  EXPECT_EQ(call("transcript_trash_restore", {{"transcriptIds", {"t1"}}}).value(), 1);
  // The edit made before the line was trashed is listed again, so the line can still be reverted.
  EXPECT_EQ(call("transcript_edits_list", {{"meetingId", "m1"}}).value().size(), 1u);
  EXPECT_EQ(call("transcript_trash_purge_old", {{"meetingId", "m1"}}).value(), 0);
}

// A line changed behind the text index's back (as an import of an earlier version left it): its
// delete meets the index out of step. The line goes to the trash all the same, and the index is
// built again, holding the lines as they are.
TEST_F(LineCommands, a_line_the_text_index_is_out_of_step_with_goes_to_the_trash_and_the_index_is_built_again) {
  open_library();
  {
    auto connection = pool_->acquire();
    // The order matters: 't2' goes in while the triggers are whole, and the update trigger is
    // dropped before 't1' changes. The index then still holds "the budge" for a line that says
    // something else.
    connection->execute_script(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t2', 'm1', 'the next line', '00:02');"
        "DROP TRIGGER transcript_trigrams_upd;"
        "UPDATE transcripts SET transcript = 'words the index never had' WHERE id = 't1'");
  }
  auto trashed = call("transcript_trash_segments", {{"ids", {"t1"}}});
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(*trashed, 1);
  EXPECT_EQ(text_of_t1(), "<none>");
  auto trash = call("transcript_trash_list", {{"meetingId", "m1"}}).value();
  ASSERT_EQ(trash.size(), 1u);
  // The trash takes the text from the line itself, not from the index.
  EXPECT_EQ(trash[0]["text"], "words the index never had");
  EXPECT_EQ(take_changed(), (std::vector<Json>{{{"meetingId", "m1"}}}));
  // The command may answer before the index is built again, so the test polls. Each try takes a
  // connection and gives it back before the next.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] {
    auto connection = pool_->acquire();
    return database::text_indexes_complete(*connection);
  }));
  // The rebuilt index follows the next delete without a hitch.
  EXPECT_EQ(call("transcript_trash_segments", {{"ids", {"t2"}}}).value(), 1);
}

TEST_F(LineCommands, of_two_concurrent_edits_of_one_line_one_wins_and_the_other_is_told) {
  open_library();
  // Both differ from the stored "the budge", so each would be a real change if it came alone.
  const std::vector<std::string> texts = {"the budget", "the bud get"};
  // Sized before the threads start: each writes its own element, so no lock is needed and the
  // vector never reallocates.
  std::vector<CommandResult> answers(texts.size());
  {
    // The inner block ends by joining the threads, so both answers are complete before they are
    // read below.
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < texts.size(); ++i)
      callers.emplace_back([&, i] {
        // Both callers claim to have read "the budge". Whichever is stored first makes that claim
        // untrue for the other.
        answers[i] = call("transcript_edit_text", {{"transcriptId", "t1"}, {"text", texts[i]}, {"readText", "the budge"}});
      });
  }
  // Either caller may win. If both failed, the next assertion stops the test; if both succeeded,
  // the one after it does.
  int won = answers[0] ? 0 : 1;
  ASSERT_TRUE(answers[won]) << answers[won].error();
  ASSERT_FALSE(answers[1 - won]);
  EXPECT_EQ(answers[1 - won].error(), stale_text_message(interface_language(*app_)));
  EXPECT_EQ(text_of_t1(), texts[won]);
  // Only the winning edit announces a change; the refused one sends no event.
  EXPECT_EQ(take_changed().size(), 1u);
}

}  // namespace
}  // namespace tovrinax::transcript_editing
