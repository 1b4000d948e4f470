// Deleting a project from its page: what else named the project lets go of it.
#include "project_summary/project_commands.hpp"

#include "database/sqlite/pool.hpp"
#include "testing/library_app.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tovrinax::projects {
namespace {

class ProjectDelete : public database::testing::AppWithDataFolder {
 protected:
  ProjectDelete() {
    register_project_commands(app_->commands());
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
  }

  database::ConnectionPool& pool() { return *app_->state().try_get<database::AppState>()->db_manager->pool(); }

  std::string create_project(const std::string& name) {
    auto project = call("project_create", {{"name", name}});
    if (!project) ADD_FAILURE() << project.error();
    return project ? (*project)["id"].get<std::string>() : "";
  }

  void add_folder(const std::string& id, std::optional<std::string> project) {
    auto connection = pool().acquire();
    connection->execute(
        "INSERT INTO watch_folders (id, source_path, include_subfolders, dest_path, mode, project_id, language, "
        "enabled, created_at, updated_at) VALUES (?, ?, 0, ?, 'auto', ?, 'en', 1, ?, ?)",
        id, (data_ / id).string(), (data_ / (id + "-moved")).string(), project, "2026-01-01T00:00:00+00:00",
        "2026-01-01T00:00:00+00:00");
  }

  // Each folder's project, by folder id; "-" for none.
  std::map<std::string, std::string> folder_projects() {
    auto connection = pool().acquire();
    auto rows = connection->query("SELECT id, project_id FROM watch_folders ORDER BY id");
    std::map<std::string, std::string> found;
    while (rows.step()) found[rows.get<std::string>(0)] = rows.get<std::optional<std::string>>(1).value_or("-");
    return found;
  }
};

// A folder that filed into the deleted project files into none ("file automatically" is then
// true); a folder of another project keeps its own.
TEST_F(ProjectDelete, a_watched_folder_filing_into_the_deleted_project_files_into_none) {
  const std::string gone = create_project("Gone");
  const std::string kept = create_project("Kept");
  add_folder("f1", gone);
  add_folder("f2", kept);
  add_folder("f3", std::nullopt);
  add_folder("f4", gone);

  auto deleted = call("project_delete", {{"projectId", gone}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, Json(0));
  EXPECT_EQ(folder_projects(), (std::map<std::string, std::string>{{"f1", "-"}, {"f2", kept}, {"f3", "-"}, {"f4", "-"}}));
}

}  // namespace
}  // namespace tovrinax::projects
