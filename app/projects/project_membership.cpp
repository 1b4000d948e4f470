/*
 * Keeps the project of a meeting in `project_meetings` and sets off the work that follows a
 * change. Assigning a meeting commits the filing in one immediate transaction first, and only then
 * writes the series' remembered project and starts the glossary pass and the summary updates, so
 * that background work finds the new filing. Refusals and database errors come back as text in the
 * caller's language. The summary updater is looked up in the App's state, with a log line as the
 * fallback.
 */
#include "projects/project_membership.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/pending_services.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"


namespace tovrinax {
namespace projects {
namespace {

// Counted in decoded characters (code points), not in bytes of UTF-8.
constexpr std::size_t name_limit = 100;

// The row must already have been stepped onto a result. Columns are read by name, so the order
// that SELECT * returns them in does not matter.
ProjectRecord read_project_row(database::Statement& row) {
  return ProjectRecord{
      .id = row.get<std::string>("id"),
      .name = row.get<std::string>("name"),
      .created_at = row.get<std::string>("created_at"),
      .updated_at = row.get<std::string>("updated_at"),
      .last_error = row.get<std::optional<std::string>>("last_error"),
  };
}

bool blank(std::string_view text) {
  auto chars = meeting_search::decode_utf8(text);
  return meeting_search::trim_white_space(chars).empty();
}

// The series' remembered project follows the meeting; a failure is only logged.
void remember_series_project(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id,
                             const std::optional<std::string>& project_id) {
  auto uid = recurring_series_of_meeting(pool, meeting_id);
  if (!uid) return;
  auto written = database_call(language, [&] {
    auto connection = pool.acquire();
    if (project_id) {
      connection->execute(
          "INSERT INTO calendar_series_projects (uid, project_id, updated_at) VALUES (?, ?, ?) "
          "ON CONFLICT(uid) DO UPDATE SET project_id = excluded.project_id, updated_at = excluded.updated_at",
          *uid, *project_id, database::now_time_stamp());
    } else {
      // The row is keyed by the series' uid, so taking a single meeting out of its project makes
      // the whole series forget its project.
      connection->execute("DELETE FROM calendar_series_projects WHERE uid = ?", *uid);
    }
  });
  if (!written) LOG_WARN("app_lib::calendar", "calendar: remembering the series project failed: {}", written.error());
}

}  // namespace

std::string database_error_text(InterfaceLanguage language, std::string_view cause) {
  return lookup_message(language, "db.error", {{"cause", std::string(cause)}});
}

std::expected<std::string, std::string> normalize_project_name(InterfaceLanguage language, std::string_view name) {
  auto chars = meeting_search::decode_utf8(name);
  auto trimmed = meeting_search::trim_white_space(chars);
  // A name of nothing but invisible marks would stand in the sidebar as an empty row.
  auto shows_nothing = std::ranges::all_of(trimmed, [](char32_t c) { return meeting_search::is_invisible_mark(c) || meeting_search::is_white_space(c); });
  // all_of is true for an empty range, so an empty name and one of nothing but white space are
  // refused here as well.
  if (shows_nothing) return std::unexpected(lookup_message(language, "project.nameEmpty"));
  if (trimmed.size() <= name_limit) return meeting_search::encode_utf8(trimmed);
  // The cut falls before a character seen whole (a flag, a joined emoji, a letter with its
  // marks) that the limit would split, or half of it would end the name; a single such
  // character longer than the limit is cut at the limit.
  auto whole = meeting_search::grapheme_boundaries(trimmed);
  // The name is longer than the limit here, so whole[100] exists. With a two-character flag at
  // positions 99 and 100, whole[100] is false and whole[99] true: the cut moves to 99 and the flag
  // goes entirely. If the walk reaches 0, the first visible character alone is longer than the
  // limit, and cutting there would leave an empty name.
  auto cut = name_limit;
  while (cut > 0 && !whole[cut]) --cut;
  return meeting_search::encode_utf8(trimmed.substr(0, cut > 0 ? cut : name_limit));
}

// There are two layers to check: the outer one carries a failed read, and an empty optional inside
// a success means that no project has this id.
std::expected<std::optional<ProjectRecord>, std::string> load_project(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                      std::string_view project_id) {
  return database_call(language, [&]() -> std::optional<ProjectRecord> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT * FROM projects WHERE id = ?", project_id);
    if (!row.step()) return std::nullopt;
    return read_project_row(row);
  });
}

std::string insert_project_on(database::Connection& connection, std::string_view clean_name) {
  std::string id = "project-" + new_uuid_v4();
  auto now = database::now_time_stamp();
  connection.execute("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)", id, clean_name, now,
                     now);
  return id;
}

std::expected<ProjectRecord, std::string> create_project_row(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view name) {
  auto clean = TRY(normalize_project_name(language, name));
  // The connection is local to the lambda, so it is let go before load_project acquires one of its
  // own.
  auto inserted = TRY(database_call(language, [&] {
    auto connection = pool.acquire();
    return insert_project_on(*connection, clean);
  }));
  auto project = TRY(load_project(language, pool, inserted));
  if (!project) return std::unexpected(lookup_message(language, "project.createFailed"));
  return std::move(*project);
}

// Takes several statements that belong together, and a refusal can come after the first reads, so
// the transaction has to be the caller's. The meeting is checked before the project; when both are
// missing, the text is the one about the meeting.
std::optional<std::string> file_meeting_on(InterfaceLanguage language, database::Connection& connection, std::string_view meeting_id,
                                           const std::optional<std::string>& project_id) {
  if (!connection.query("SELECT 1 FROM meetings WHERE id = ?", meeting_id).step())
    throw FilingRefused(lookup_message(language, "meeting.notFound"));
  // Read before the delete or the upsert below, which replaces the one row that tells it.
  std::optional<std::string> previous;
  if (auto row = connection.query("SELECT project_id FROM project_meetings WHERE meeting_id = ?", meeting_id); row.step())
    previous = row.get<std::optional<std::string>>(0);
  auto now = database::now_time_stamp();
  if (!project_id) {
    connection.execute("DELETE FROM project_meetings WHERE meeting_id = ?", meeting_id);
  } else {
    if (!connection.query("SELECT 1 FROM projects WHERE id = ?", *project_id).step())
      throw FilingRefused(lookup_message(language, "project.notFound"));
    // Leaves before any write, so added_at and the project's updated_at keep their old times when
    // nothing moved.
    if (previous == project_id) return previous;
    connection.execute(
        "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES (?, ?, ?) "
        "ON CONFLICT(meeting_id) DO UPDATE SET project_id = excluded.project_id, added_at = excluded.added_at",
        meeting_id, *project_id, now);
    connection.execute("UPDATE projects SET updated_at = ? WHERE id = ?", now, *project_id);
  }
  // Marks the project the meeting left. A move from A to B marks B above and A here; taking the
  // meeting out of A marks A alone; a meeting that was unfiled and stays so marks none.
  if (previous) connection.execute("UPDATE projects SET updated_at = ? WHERE id = ?", now, *previous);
  return previous;
}

std::expected<std::optional<std::string>, std::string> set_meeting_project(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id, const std::optional<std::string>& project_id) {
  try {
    auto connection = pool.acquire();
    // Immediate takes SQLite's write lock before the first read, so no other connection can refile
    // the meeting between reading its previous project and writing the new one.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto previous = file_meeting_on(language, *connection, meeting_id, project_id);
    transaction.commit();
    return previous;
  } catch (const FilingRefused& refused) {
    // FilingRefused is itself a std::exception, so this handler must stand before the general one;
    // otherwise a missing meeting would be shown wrapped in the database error text.
    return std::unexpected(std::string(refused.what()));
  } catch (const std::exception& error) {
    return std::unexpected(database_error_text(language, error.what()));
  }
}

void after_meeting_filed(App& app, database::ConnectionPool& pool, const MeetingFiling& filing) {
  const auto& [meeting_id, previous, target] = filing;
  // Runs even when the project stayed the same, so filing a meeting again into its own project
  // still sets the series' row. The steps below need a real change.
  remember_series_project(interface_language(app), pool, meeting_id, target);
  if (previous != target) {
    spawn_glossary_after_project_change(app, std::string(meeting_id), target);
    if (previous) spawn_project_summary_update(app, *previous);
    if (target) spawn_project_summary_update(app, *target);
  }
}

std::expected<void, std::string> assign_meeting_to_project(App& app, std::string_view meeting_id,
                                                           const std::optional<std::string>& project_id) {
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected(app_text(app, "db.notReady"));
  std::optional<std::string> target;
  // A blank id becomes none here; passed on as it is, it would be looked up as a project and
  // refused as not found.
  if (project_id && !blank(*project_id)) target = *project_id;
  auto previous = TRY(set_meeting_project(interface_language(app), *pool, meeting_id, target));
  after_meeting_filed(app, *pool, {.meeting_id = meeting_id, .previous = previous, .target = target});
  return {};
}

}  // namespace projects

std::expected<std::optional<std::string>, std::string> find_meeting_project(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                            std::string_view meeting_id) {
  return projects::database_call(language, [&]() -> std::optional<std::string> {
    auto connection = pool.acquire();
    // No row and a row whose project_id is NULL both come out as none; a database failure comes
    // out as the error text.
    auto row = connection->query("SELECT project_id FROM project_meetings WHERE meeting_id = ?", meeting_id);
    if (!row.step()) return std::nullopt;
    return row.get<std::optional<std::string>>(0);
  });
}

std::expected<void, std::string> remove_meeting_from_project(InterfaceLanguage language, database::ConnectionPool& pool,
                                                             std::string_view meeting_id) {
  return projects::database_call(language,
      [&] {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM project_meetings WHERE meeting_id = ?", meeting_id); });
}

void spawn_project_summary_update(App& app, std::string project_id) {
  // The function is tested too, since calling an empty std::function throws.
  if (auto updater = app.state().try_get<ProjectSummaryUpdater>(); updater && updater->spawn) {
    updater->spawn(app, std::move(project_id));
    return;
  }
  app.runtime().spawn([project_id = std::move(project_id)] {
    LOG_INFO("app_lib::projects", "Project summary update requested; project_id={}", project_id);
  });
}

void spawn_with_library(App& app, std::function<void(App&, database::ConnectionPool&)> work) {
  // The task holds the App weakly, so waiting work does not keep a closing program alive. Once
  // locked, the App stays alive until `work` returns, which is why `work` may take it by
  // reference.
  std::weak_ptr<App> handle = app.weak_from_this();
  app.runtime().spawn_blocking([handle, work = std::move(work)] {
    auto app = handle.lock();
    if (!app) return;
    auto pool = database::library_pool(*app);
    if (!pool) return;
    work(*app, *pool);
  });
}

void spawn_project_update_for_meeting(App& app, std::string meeting_id) {
  // Asked on the calling thread before anything is queued, so the answer is the queue's state at
  // the moment of the call, not at the time the task runs.
  if (projects::is_meeting_in_batch_queue(app, meeting_id)) return;
  spawn_with_library(app, [meeting_id = std::move(meeting_id)](App& app, database::ConnectionPool& pool) {
    auto project = find_meeting_project(interface_language(app), pool, meeting_id);
    // The first test drops a failed lookup, the second a meeting that is in no project.
    if (project && *project) spawn_project_summary_update(app, **project);
  });
}

}  // namespace tovrinax
