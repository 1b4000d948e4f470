// Which project a meeting belongs to (one `project_meetings` row at most per meeting), and the
// hand-off that refreshes a project's rolling summary after its meetings changed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

// The meeting's project id, none, or the database error's text.
std::expected<std::optional<std::string>, std::string> find_meeting_project(database::ConnectionPool& pool,
                                                                            std::string_view meeting_id);

// Takes the meeting out of its project; a meeting without one is no error.
std::expected<void, std::string> remove_meeting_from_project(database::ConnectionPool& pool,
                                                             std::string_view meeting_id);

// Starts the update of the project's rolling summary in the background and returns at once; the
// task reports its own failures in the log.
void spawn_project_summary_update(App& app, std::string project_id);

}  // namespace tovrinax
