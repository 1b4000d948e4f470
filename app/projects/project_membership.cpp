#include "projects/project_membership.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/pool.hpp"

namespace tovrinax {

std::expected<std::optional<std::string>, std::string> find_meeting_project(database::ConnectionPool& pool,
                                                                            std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT project_id FROM project_meetings WHERE meeting_id = ?", meeting_id);
    if (!row.step()) return std::optional<std::string>{};
    return row.get<std::optional<std::string>>(0);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> remove_meeting_from_project(database::ConnectionPool& pool,
                                                             std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM project_meetings WHERE meeting_id = ?", meeting_id);
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void spawn_project_summary_update(App& app, std::string project_id) {
  // The rolling project summary is written by the projects feature; until it runs in this build
  // the request is only recorded.
  app.runtime().spawn([project_id = std::move(project_id)] {
    LOG_INFO("app_lib::projects", "Project summary update requested; project_id={}", project_id);
  });
}

}  // namespace tovrinax
