/*
 * Moves a meeting to the trash, deletes the records of one that is already there, and announces
 * such changes to the app. The `deleted_at` column ties the steps together: the move sets it only
 * where it is null, and the deletion accepts only a meeting where it is set. Neither of the two
 * emits an event, so announcing the change is left to the caller. The deletion touches database
 * rows only, not the meeting's folder.
 */
#include "cleanup/trash.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "projects/project_membership.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace tovrinax {

// Returns the project the meeting was in, or an empty optional when it had none. The steps do not
// share one transaction, so a later one can fail after the meeting is already in the trash;
// `in_trash` in the failure tells the caller so.
std::expected<std::optional<std::string>, TrashFailure> move_meeting_to_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                              std::string_view meeting_id,
                                                                              database::UtcTime when) {
  auto failed = [](std::string text) { return std::unexpected(TrashFailure{.text = std::move(text)}); };
  // Looked up before anything changes, because the update stores the project in
  // `trashed_project_id` and the membership itself is removed further down.
  auto project = find_meeting_project(language, pool, meeting_id);
  if (!project) return failed(project.error());
  try {
    auto connection = pool.acquire();
    // The condition on `deleted_at` keeps a second move from overwriting the first time stamp and
    // project. Such a move changes no row and is reported like an unknown id.
    auto changed = connection->execute(
        "UPDATE meetings SET deleted_at = ?, trashed_project_id = ? WHERE id = ? AND deleted_at IS NULL",
        database::format_time_stamp(when), *project, meeting_id);
    if (changed == 0)
      return std::unexpected(TrashFailure{.not_in_library = true, .text = lookup_message(language, meeting_not_in_library_key)});
  } catch (const std::exception& error) {
    return failed(lookup_message(language, "meeting.storageFailed", {{"cause", error.what()}}));
  }
  // From here on the meeting is marked as trashed, and a failure does not undo that.
  auto failed_in_trash = [](std::string text) { return std::unexpected(TrashFailure{.text = std::move(text), .in_trash = true}); };
  if (*project) {
    if (auto removed = remove_meeting_from_project(language, pool, meeting_id); !removed)
      return failed_in_trash(removed.error());
  }
  try {
    auto connection = pool.acquire();
    // Marks the meeting in `search_dirty`; a row that would break a uniqueness rule is skipped
    // instead of failing the move.
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", meeting_id);
  } catch (const std::exception& error) {
    return failed_in_trash(lookup_message(language, "meeting.storageFailed", {{"cause", error.what()}}));
  }
  return *project;
}

namespace {
constexpr std::string_view meeting_log_target = "app_lib::database::repositories::meeting";
}

// Returns false when the meeting does not exist or is not in the trash, and throws for a blank id
// or a database failure. All changes share one transaction and are kept only if `commit` is
// reached.
bool delete_meeting_records(database::ConnectionPool& pool, std::string_view meeting_id) {
  if (trim_whitespace(meeting_id).empty())
    throw std::invalid_argument("meeting_id cannot be empty");
  auto connection = pool.acquire();
  try {
    // An immediate transaction takes SQLite's write lock at once, so no other connection can
    // restore the meeting between the check below and the deletes.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    // Checked again inside the transaction: a restore that came between the caller's look and
    // this one keeps the meeting.
    std::int64_t share_level = 1;
    // Copied out of the row because they are needed after the query has ended, to decide on the
    // `share_removals` entry.
    std::optional<std::string> server_id, server_owner;
    {
      auto row = connection->query(
          "SELECT share_level, server_meeting_id, server_owner FROM meetings WHERE id = ? AND deleted_at IS NOT NULL",
          meeting_id);
      if (!row.step()) {
        LOG_ERROR(meeting_log_target, "Meeting {} not found for deletion", meeting_id);
        return false;
      }
      share_level = row.get<std::int64_t>(0);
      server_id = row.get<std::optional<std::string>>(1);
      server_owner = row.get<std::optional<std::string>>(2);
    }
    // The questions asked of this meeting alone go with it (their messages by the cascade): no
    // page lists them once the meeting is gone, and they quote it. Threads across meetings stay.
    for (std::string_view sql : {"DELETE FROM transcript_chunks WHERE meeting_id = ?",
                                 "DELETE FROM summary_processes WHERE meeting_id = ?",
                                 "DELETE FROM transcripts WHERE meeting_id = ?",
                                 "DELETE FROM ask_threads WHERE scope = ? AND scope <> 'all'"})
      connection->execute(sql, meeting_id);
    // Recorded in the same transaction as the deletion, since the server id is lost with the
    // meeting's row.
    if (share_level == 1 && server_id)
      connection->execute(
          "INSERT OR IGNORE INTO share_removals (server_meeting_id, server_owner, created_at) VALUES (?, ?, ?)",
          *server_id, server_owner, database::now_time_stamp());
    if (connection->execute("DELETE FROM meetings WHERE id = ?", meeting_id) == 0) return false;
    transaction.commit();
  } catch (const std::exception& error) {
    LOG_ERROR(meeting_log_target, "Failed to delete meeting {}: {}", meeting_id, error.what());
    // Logged here and passed on, so the caller can tell a database failure from the plain false of
    // a meeting that is not in the trash.
    throw;
  }
  LOG_INFO(meeting_log_target, "Successfully deleted meeting {} and all associated data", meeting_id);
  return true;
}

// An empty list sends no event.
void emit_meetings_changed(App& app, const std::vector<std::string>& meeting_ids) {
  if (meeting_ids.empty()) return;
  app.events().emit<"meetings-changed">(meeting_ids);
}

// The empty list is checked here too, because "people-changed" would otherwise go out although no
// meeting changed.
void emit_meetings_trashed_or_restored(App& app, const std::vector<std::string>& meeting_ids) {
  if (meeting_ids.empty()) return;
  emit_meetings_changed(app, meeting_ids);
  app.events().emit<"people-changed">(PeopleChange{});
}

}  // namespace tovrinax
