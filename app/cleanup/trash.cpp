#include "cleanup/trash.hpp"

#include "database/pool.hpp"
#include "projects/project_membership.hpp"

namespace tovrinax {

std::expected<std::optional<std::string>, std::string> move_meeting_to_trash(database::ConnectionPool& pool,
                                                                             std::string_view meeting_id,
                                                                             database::UtcTime when) {
  auto project = find_meeting_project(pool, meeting_id);
  if (!project) return std::unexpected(project.error());
  try {
    auto connection = pool.acquire();
    auto changed = connection->execute(
        "UPDATE meetings SET deleted_at = ?, trashed_project_id = ? WHERE id = ? AND deleted_at IS NULL",
        database::format_time_stamp(when), *project, meeting_id);
    if (changed == 0) return std::unexpected(std::string(meeting_not_in_library_text));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (*project) {
    if (auto removed = remove_meeting_from_project(pool, meeting_id); !removed)
      return std::unexpected(removed.error());
  }
  try {
    auto connection = pool.acquire();
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return *project;
}

}  // namespace tovrinax
