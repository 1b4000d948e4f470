// What filing a meeting asks of the rooms above the projects feature: the glossary pass, the
// project summary's update and the batch import's queue, each found in the App's state.
#include "projects/project_membership.hpp"

#include "database/sqlite/pool.hpp"
#include "projects/pending_services.hpp"
#include "projects/project_store.hpp"
#include "testing/library_app.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tovrinax::projects {
namespace {

// Places recording functions where the App would find the real services. The glossary and the
// updater write into one shared list, so the tests check the order between them as well as the
// calls.
class ProjectMembership : public database::testing::AppWithDataFolder {
 protected:
  // The fatal ASSERT macros return from the function and cannot be used in a constructor, so a
  // failed database creation is added as a plain failure.
  ProjectMembership() {
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    app_->state().manage(std::make_shared<GlossaryAfterProjectChange>(GlossaryAfterProjectChange{
        [this](App&, std::string meeting_id) { note("glossary " + meeting_id); }}));
    app_->state().manage(std::make_shared<ProjectSummaryUpdater>(
        ProjectSummaryUpdater{[this](App&, std::string project_id) { note("update " + project_id); }}));
    app_->state().manage(std::make_shared<BatchQueueProbe>(
        BatchQueueProbe{[this](std::string_view meeting_id) { return meeting_id == held_by_batch; }}));
    auto connection = pool().acquire();
    for (const std::string id : {"m1", "m2"})
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id, id,
                          "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00");
  }

  database::ConnectionPool& pool() { return *app_->state().try_get<database::AppState>()->db_manager->pool(); }
  // Locked because spawn_project_update_for_meeting reaches the updater from a background task
  // while the test thread reads the list.
  void note(std::string what) {
    std::lock_guard lock(mutex);
    heard.push_back(std::move(what));
  }
  // Empties the list as it reads it, so the next check sees only what came after this one.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(heard, {});
  }

  std::mutex mutex;
  std::vector<std::string> heard;
  // Needs no lock: the batch queue is asked on the calling thread, before any task is queued.
  std::string held_by_batch;
};

TEST_F(ProjectMembership, a_move_runs_the_glossary_pass_and_updates_both_projects_and_no_move_runs_nothing) {
  const std::string a = create_project_row(InterfaceLanguage::zh_tw, pool(), "A").value().id;
  const std::string b = create_project_row(InterfaceLanguage::zh_tw, pool(), "B").value().id;
  struct Step {
    std::optional<std::string> project;
    std::vector<std::string> heard;
  };
  // The steps build on each other: each starts from the project the one before left. The first
  // finds m1 unfiled, so only A is updated; the move to B updates the project left before the one
  // entered.
  const Step steps[] = {
      {a, {"glossary m1", "update " + a}},
      {a, {}},  // already there
      {b, {"glossary m1", "update " + a, "update " + b}},
      {std::nullopt, {"glossary m1", "update " + b}},
      {std::string("  "), {}},  // blank is unfiled too
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(assign_meeting_to_project(*app_, "m1", step.project));
    // No wait is needed, since assigning calls the recorders on the test's own thread.
    EXPECT_EQ(taken(), step.heard) << step.project.value_or("(none)");
  }
}

TEST_F(ProjectMembership, a_summarised_meeting_updates_its_project_unless_the_batch_import_still_holds_it) {
  const std::string a = create_project_row(InterfaceLanguage::zh_tw, pool(), "A").value().id;
  const std::string b = create_project_row(InterfaceLanguage::zh_tw, pool(), "B").value().id;
  ASSERT_TRUE(assign_meeting_to_project(*app_, "m1", a));
  ASSERT_TRUE(assign_meeting_to_project(*app_, "m2", b));
  // Drops what the two filings above recorded, so that only the updates asked for below are
  // counted.
  taken();
  held_by_batch = "m2";
  // The held meeting goes first: an update of its project would be queued before the others.
  spawn_project_update_for_meeting(*app_, "m2");
  spawn_project_update_for_meeting(*app_, "m1");
  spawn_project_update_for_meeting(*app_, "m1");
  // Waits for two or more, not for exactly two, so that a wrong extra update shows up in the
  // comparison below instead of as a timeout.
  ASSERT_TRUE(tovrinax::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return heard.size() >= 2;
  }));
  EXPECT_EQ(taken(), (std::vector<std::string>{"update " + a, "update " + a}));
}

}  // namespace
}  // namespace tovrinax::projects
