// A project update that meets the library closed by the program's end.
#include "project_summary/project_update.hpp"

#include "database/database.hpp"
#include "testing/library_app.hpp"
#include "testing/wait_until.hpp"

namespace tovrinax::projects {
namespace {

class ProjectUpdateAtQuit : public database::testing::AppWithDataFolder {};

// The quit closes the library under a running update: the log says the update stopped, not that
// it failed, and nothing is written as the project's last error.
TEST_F(ProjectUpdateAtQuit, an_update_the_closing_library_ends_is_no_failure) {
  auto created = call("initialize_fresh_database");
  ASSERT_TRUE(created) << created.error();
  auto state = app_->state().try_get<database::AppState>();
  ASSERT_TRUE(state);
  database::close_database(*state->db_manager);
  spawn_project_update(*app_, "project-1", false);
  ASSERT_TRUE(tovrinax::testing::wait_until(
      [&] { return log_.count("INFO", "app_lib::projects", "Project summary update stopped: the program is closing") == 1; }));
  EXPECT_EQ(log_.count("WARN", "app_lib::projects", "Project summary update failed"), 0U);
}

}  // namespace
}  // namespace tovrinax::projects
