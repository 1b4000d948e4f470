// Projects and the meetings filed into them: which project a meeting belongs to (one
// `project_meetings` row at most per meeting), reading, creating and naming projects, filing a
// meeting, and the hand-off that refreshes a project's rolling summary after its meetings changed.
// Database failures come back as "資料庫錯誤：" followed by the database's own text.
#pragma once

#include "records/caught.hpp"
#include "records/json.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class Connection;
class ConnectionPool;
}  // namespace database

namespace projects {

struct ProjectRecord {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_error;
};

// The value of `work`, or the catalogue's message `key` in `language` with the text of the
// exception it threw as its {cause}.
template <class F>
auto call_reporting_with(InterfaceLanguage language, std::string_view key, F&& work)
    -> std::expected<decltype(work()), std::string>;

// "db.error" with the text of the exception `work` threw.
template <class F>
auto database_call(InterfaceLanguage language, F&& work) -> std::expected<decltype(work()), std::string> {
  return call_reporting_with(language, "db.error", std::forward<F>(work));
}

std::string database_error_text(InterfaceLanguage language, std::string_view cause);

// Trimmed of Unicode white space and cut to 100 characters; "project.nameEmpty" when blank.
std::expected<std::string, std::string> normalize_project_name(InterfaceLanguage language, std::string_view name);

std::expected<std::optional<ProjectRecord>, std::string> load_project(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                      std::string_view project_id);
// Inserts a project of an already cleaned name inside the caller's transaction; answers its id.
std::string insert_project_on(database::Connection& connection, std::string_view clean_name);
// A new project "project-<uuid>" with the cleaned name, read back.
std::expected<ProjectRecord, std::string> create_project_row(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view name);

// Files the meeting into `project_id`, or out of its project when none; answers the previous
// project. Filing into the same project writes nothing. Schedules no summary update.
std::expected<std::optional<std::string>, std::string> set_meeting_project(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id, const std::optional<std::string>& project_id);

// A meeting or project that does not exist, with the text the pages show.
struct FilingRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `set_meeting_project` inside the caller's transaction: throws FilingRefused, or the database's
// error.
std::optional<std::string> file_meeting_on(InterfaceLanguage language, database::Connection& connection, std::string_view meeting_id,
                                           const std::optional<std::string>& project_id);

// What follows a filing that `file_meeting_on` made: the series' remembered project and, when
// the project changed, the glossary pass and the rolling updates of both projects.
struct MeetingFiling {
  std::string_view meeting_id;
  std::optional<std::string> previous;  // the project it was filed on before, if any
  std::optional<std::string> target;    // the project it is filed on now, if any
};
void after_meeting_filed(App& app, database::ConnectionPool& pool, const MeetingFiling& filing);

// Files the meeting as `set_meeting_project` does and, when its project changed, starts the
// glossary pass of the meeting and the rolling updates of the previous and the new project. A
// meeting of a recurring calendar series also sets the series' remembered project. An empty or
// blank `project_id` means no project.
std::expected<void, std::string> assign_meeting_to_project(App& app, std::string_view meeting_id,
                                                           const std::optional<std::string>& project_id);

}  // namespace projects

// The meeting's project id, none, or the database error's text.
std::expected<std::optional<std::string>, std::string> find_meeting_project(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                            std::string_view meeting_id);

// Takes the meeting out of its project; a meeting without one is no error.
std::expected<void, std::string> remove_meeting_from_project(InterfaceLanguage language, database::ConnectionPool& pool,
                                                             std::string_view meeting_id);

// The update of a project's rolling summary, as the project summary room (above this one) places it
// in the App's state.
struct ProjectSummaryUpdater {
  std::function<void(App& app, std::string project_id)> spawn;
};
// Starts the update of the project's rolling summary in the background and returns at once; the
// task reports its own failures in the log. Without the App's updater, requests are only logged.
void spawn_project_summary_update(App& app, std::string project_id);

// Runs `work` in the background with the library's database; nothing when the program or the
// database is gone by then.
void spawn_with_library(App& app, std::function<void(App&, database::ConnectionPool&)> work);

// After a meeting's summary is finished: the update of its project, if it has one (none while a
// batch import still holds the meeting; a failed lookup is dropped).
void spawn_project_update_for_meeting(App& app, std::string meeting_id);

template <class F>
auto projects::call_reporting_with(InterfaceLanguage language, std::string_view key, F&& work)
    -> std::expected<decltype(work()), std::string> {
  return caught(std::forward<F>(work), [language, key](std::string_view what) {
    return lookup_message(language, key, {{"cause", std::string(what)}});
  });
}

}  // namespace tovrinax
