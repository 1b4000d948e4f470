#include "trash/trash_actions.hpp"

#include "audio/recording/unsaved_recordings.hpp"
#include "audio/recordings_folder.hpp"
#include "cleanup/trash.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_merge/merge_records.hpp"
#include "platform/paths.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "records/whole_file.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace tovrinax::trash {
namespace {

namespace fs = std::filesystem;

std::string storage_error(InterfaceLanguage language, std::string_view cause) {
  return lookup_message(language, "meeting.storageFailed", {{"cause", std::string(cause)}});
}

template <class F>
auto storage_call(InterfaceLanguage language, F&& work) -> std::expected<decltype(work()), std::string> {
  try {
    return work();
  } catch (const std::exception& error) {
    return std::unexpected(storage_error(language, error.what()));
  }
}

// The offset an RFC 3339 text ends with, in minutes east of UTC ("Z" is 0); none without one.
std::optional<int> offset_minutes(std::string_view text) {
  if (text.ends_with('Z') || text.ends_with('z')) return 0;
  if (text.size() < 6) return std::nullopt;
  auto tail = text.substr(text.size() - 6);
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return std::nullopt;
  auto digit = [&](std::size_t at) { return tail[at] - '0'; };
  for (std::size_t at : {1, 2, 4, 5})
    if (tail[at] < '0' || tail[at] > '9') return std::nullopt;
  int minutes = (digit(1) * 10 + digit(2)) * 60 + digit(4) * 10 + digit(5);
  return tail[0] == '-' ? -minutes : minutes;
}

// What the deletion mark of a purge holds, so that a folder it left behind (the program killed
// before the folder was gone) is told from one whose recording the user let go, which stays.
constexpr std::string_view purged_mark_text = "purged\n";

// Removes what the folder holds, then its deletion mark, then the folder itself: a removal cut
// short keeps the mark.
std::error_code remove_marked_folder(const fs::path& folder) {
  const fs::path mark = folder / audio::let_go_file_name;
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator listing(folder, error), end; !error && listing != end; listing.increment(error))
    if (listing->path() != mark) entries.push_back(listing->path());
  for (const auto& entry : entries) {
    std::error_code removed;
    fs::remove_all(entry, removed);
    if (removed && !error) error = removed;
  }
  if (!error) fs::remove_all(folder, error);
  return error;
}

}  // namespace

std::string purge_time_text(std::string_view deleted_at, std::uint32_t trash_days) {
  auto when = database::parse_rfc3339(deleted_at);
  auto offset = offset_minutes(deleted_at);
  if (!when || !offset) return {};
  auto local = *when + std::chrono::days(trash_days) + std::chrono::minutes(*offset);
  auto text = database::format_time_stamp(local);
  text.resize(text.size() - 6);  // "+00:00"
  int minutes = *offset < 0 ? -*offset : *offset;
  text.append(fmt::format("{}{:02}:{:02}", *offset < 0 ? '-' : '+', minutes / 60, minutes % 60));
  return text;
}

std::expected<std::vector<TrashEntry>, std::string> list_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                                                               std::uint32_t trash_days) {
  return storage_call(language, [&] {
    std::vector<TrashEntry> entries;
    auto connection = pool.acquire();
    auto rows = connection->query(
        fmt::format("SELECT id, title, created_at, deleted_at, share_level, share_issue, {0}, "
                    "(SELECT primary_id FROM meeting_merges WHERE {1} ORDER BY created_at DESC LIMIT 1), "
                    "(SELECT MAX(expires_at) FROM meeting_merges WHERE {1}) FROM meetings "
                    "WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC",
                    keeps_online_copy_sql,
                    "secondary_id = meetings.id AND undone_at IS NULL AND expires_at > ?1"),
        database::now_time_stamp());
    while (rows.step()) {
      TrashEntry entry;
      entry.id = rows.get<std::string>(0);
      entry.title = rows.get<std::optional<std::string>>(1).value_or("");
      entry.created_at = rows.get<std::optional<std::string>>(2).value_or("");
      entry.deleted_at = rows.get<std::string>(3);
      entry.purge_at = purge_time_text(entry.deleted_at, trash_days);
      entry.share_level = rows.get<std::int64_t>(4);
      entry.share_issue = rows.get<std::optional<std::string>>(5);
      entry.keeps_online_copy = rows.get<std::int64_t>(6) != 0;
      entry.merged_into = rows.get<std::optional<std::string>>(7);
      // A meeting merged into another stays while the merge can be undone: its day comes no
      // earlier than the merge's end.
      if (auto undoable_until = rows.get<std::optional<std::string>>(8)) {
        auto until = database::parse_rfc3339(*undoable_until);
        auto purge = database::parse_rfc3339(entry.purge_at);
        if (until && purge && *until > *purge) entry.purge_at = *undoable_until;
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  });
}

std::expected<std::optional<std::string>, RestoreFailure> restore_meeting(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                          std::string_view meeting_id) {
  const std::string id(meeting_id);
  auto taken_out = [&]() -> std::expected<std::optional<std::string>, std::string> {
    auto merged = TRY(storage_call(language, [&] { return meeting_merge::is_undoable_merge_secondary(pool, id); }));
    if (merged) return std::unexpected(lookup_message(language, "trash.mergedRestore"));
    auto trashed = TRY(storage_call(language, [&]() -> std::optional<std::optional<std::string>> {
      auto connection = pool.acquire();
      auto row = connection->query("SELECT deleted_at, trashed_project_id FROM meetings WHERE id = ?", id);
      if (!row.step() || !row.get<std::optional<std::string>>(0)) return std::nullopt;
      return row.get<std::optional<std::string>>(1);
    }));
    if (!trashed) return std::unexpected(not_in_trash_text(language));
    TRY(storage_call(language, [&] {
      auto connection = pool.acquire();
      return connection->execute("UPDATE meetings SET deleted_at = NULL, trashed_project_id = NULL WHERE id = ?", id);
    }));
    return *trashed;
  }();
  if (!taken_out) return std::unexpected(RestoreFailure{.text = std::move(taken_out.error())});

  auto put_back = [&]() -> std::expected<std::optional<std::string>, std::string> {
    std::optional<std::string> project_id;
    if (const auto& previous = *taken_out) {
      auto project = TRY(projects::load_project(language, pool, *previous));
      if (project) {
        TRY(projects::set_meeting_project(language, pool, id, *previous));
        project_id = *previous;
      }
    }
    TRY(storage_call(language, [&] {
      auto connection = pool.acquire();
      return connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", id);
    }));
    return project_id;
  }();
  if (!put_back) return std::unexpected(RestoreFailure{.text = std::move(put_back.error()), .out_of_trash = true});
  return *put_back;
}

std::expected<void, std::string> purge_trashed_meeting(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id,
                                                       const std::vector<fs::path>& roots, const PurgedFolder& let_go,
                                                       const FolderInUse& in_use) {
  const std::string id(meeting_id);
  auto folder = TRY(storage_call(language, [&]() -> std::optional<std::optional<std::string>> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ? AND deleted_at IS NOT NULL", id);
    if (!row.step()) return std::nullopt;
    return row.get<std::optional<std::string>>(0);
  }));
  if (!folder) return std::unexpected(not_in_trash_text(language));
  auto merged = TRY(storage_call(language, [&] { return meeting_merge::is_undoable_merge_secondary(pool, id); }));
  if (merged) return std::unexpected(lookup_message(language, "trash.mergedPurge"));
  const auto& path = *folder;
  std::error_code error;
  const bool has_folder = path && !path->empty() && fs::is_directory(*path, error);
  // The recording of a further part would lose its folder, and with it everything it recorded.
  if (has_folder && in_use && in_use(fs::path(*path))) return std::unexpected(lookup_message(language, "trash.recordingPurge"));
  // A folder that another meeting still names, itself or a folder within it (a recording saved as
  // two meetings, one of them deleted), holds that meeting's recording: it stays.
  bool shared = false;
  if (has_folder) {
    std::string within = *path;
    while (within.size() > 1 && within.ends_with('/')) within.pop_back();
    within += '/';
    shared = TRY(storage_call(language, [&] {
      auto connection = pool.acquire();
      return connection
          ->query("SELECT 1 FROM meetings WHERE id <> ? AND (folder_path = ? OR instr(folder_path, ?) = 1) LIMIT 1", id, *path,
                  within)
          .step();
    }));
  }
  const bool inside = has_folder && !shared && audio::path_is_inside_roots(*path, roots);
  // The folder is marked before its meeting goes: what a removal cut short (by a kill, or a file
  // held open) leaves is never offered back as an unsaved recording of a meeting deleted for good.
  if (inside)
    if (auto marked = write_file_kept(fs::path(*path) / audio::let_go_file_name, purged_mark_text,
                                      platform::user_file_permissions());
        !marked)
      LOG_WARN(cleanup_log_target, "cleanup: recording folder could not be marked as deleted: {}", marked.error());
  std::expected<bool, std::string> deleted;
  try {
    deleted = delete_meeting_records(pool, id);
  } catch (const std::exception& error) {
    // A text index out of step with the lines is set aside, so that the purge tried again succeeds.
    deleted = std::unexpected(database::set_aside_text_indexes_after(pool, error)
                                  ? failure_text(language, FailureKind::library_failed)
                                  : storage_error(language, error.what()));
  }
  if (!deleted || !*deleted) {
    // The meeting stays in the trash, and its folder unmarked.
    if (inside) platform::remove_file_quietly(fs::path(*path) / audio::let_go_file_name);
    return std::unexpected(deleted ? lookup_message(language, "trash.deleteFailed") : deleted.error());
  }

  if (shared) {
    LOG_INFO(cleanup_log_target, "cleanup: recording folder is still another meeting's; left in place");
    return {};
  }
  if (let_go && path && !path->empty()) let_go(fs::path(*path));
  if (!has_folder) return {};
  if (!inside) {
    LOG_WARN(cleanup_log_target, "cleanup: recording folder is outside the recordings folders; left in place");
    return {};
  }
  if (auto removed = remove_marked_folder(*path))
    LOG_WARN(cleanup_log_target, "cleanup: recording folder could not be removed: {}", removed.message());
  return {};
}

std::expected<std::vector<std::string>, std::string> expired_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                   std::uint32_t trash_days, database::UtcTime now) {
  auto cutoff = now - std::chrono::days(trash_days);
  return storage_call(language, [&] {
    std::vector<std::string> ids;
    auto connection = pool.acquire();
    auto rows = connection->query(
        fmt::format("SELECT id FROM meetings WHERE deleted_at IS NOT NULL AND deleted_at < ? "
                    "AND id NOT IN (SELECT secondary_id FROM meeting_merges WHERE undone_at IS NULL AND expires_at > ?) "
                    "AND NOT {}",
                    keeps_online_copy_sql),
        database::format_time_stamp(cutoff), database::format_time_stamp(now));
    while (rows.step()) ids.push_back(rows.get<std::string>(0));
    return ids;
  });
}

std::size_t remove_folders_of_cut_purges(database::ConnectionPool& pool, const std::vector<fs::path>& roots,
                                         const FolderInUse& in_use) {
  // Every folder a meeting names (also one in the trash), in its canonical form: a folder reached
  // through a link, or written with a trailing "/", is the same folder.
  auto canonical = [](const fs::path& folder) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(folder, error);
    return (error ? folder : resolved).lexically_normal();
  };
  std::vector<fs::path> named;
  try {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT folder_path FROM meetings WHERE folder_path IS NOT NULL AND folder_path <> ''");
    while (rows.step()) named.push_back(canonical(rows.get<std::string>(0)));
  } catch (const std::exception& error) {
    LOG_WARN(cleanup_log_target, "cleanup: {}", error.what());
    return 0;
  }
  // The folder itself or one within it.
  auto still_named = [&](const fs::path& folder) {
    auto within = canonical(folder);
    return std::any_of(named.begin(), named.end(), [&](const fs::path& path) {
      auto [end, _] = std::mismatch(within.begin(), within.end(), path.begin(), path.end());
      return end == within.end() || (std::next(end) == within.end() && end->empty());
    });
  };
  std::size_t removed = 0;
  for (const auto& root : roots) {
    std::error_code error;
    std::vector<fs::path> folders;
    for (fs::directory_iterator listing(root, error), end; !error && listing != end; listing.increment(error)) {
      std::error_code kind;
      if (listing->is_directory(kind) && !listing->is_symlink(kind)) folders.push_back(listing->path());
    }
    for (const auto& folder : folders) {
      auto mark = read_file(folder / audio::let_go_file_name);
      if (!mark || *mark != purged_mark_text) continue;
      // A meeting still names it (the program stopped before the meeting's rows went): it stays.
      if (still_named(folder) || (in_use && in_use(folder)) || !audio::path_is_inside_roots(folder, roots)) continue;
      if (auto failed = remove_marked_folder(folder)) {
        LOG_WARN(cleanup_log_target, "cleanup: recording folder could not be removed: {}", failed.message());
        continue;
      }
      ++removed;
    }
  }
  if (removed > 0)
    LOG_INFO(cleanup_log_target, "cleanup: removed {} recording folders of meetings deleted for good", removed);
  return removed;
}

std::vector<std::string> TrashClockWatch::look(database::ConnectionPool& pool) {
  // Less than this is the clock's own drift and its small corrections.
  constexpr auto least_step = std::chrono::minutes(5);
  const auto wall = wall_();
  const auto elapsed = elapsed_();
  std::vector<std::string> moved;
  try {
    auto connection = pool.acquire();
    if (previous_) {
      const auto step =
          (wall - previous_->first) - std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - previous_->second);
      if (step >= least_step || step <= -least_step) {
        database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
        for (const auto& meeting : trashed_) {
          // A time still to come at the previous look was not given by the clock as it stood then
          // (one that ran behind, as after a start without a battery-backed clock): the step is
          // likely the clock catching up, and moving the time with it would keep it for ever.
          auto when = database::parse_rfc3339(meeting.deleted_at);
          if (!when || *when > previous_->first) continue;
          if (connection->execute("UPDATE meetings SET deleted_at = ? WHERE id = ? AND deleted_at = ?",
                                  database::format_time_stamp(*when + step), meeting.id, meeting.deleted_at) > 0)
            moved.push_back(meeting.id);
        }
        transaction.commit();
        LOG_INFO(cleanup_log_target, "cleanup: the clock was set by {} s; {} meetings in the trash keep their days",
                 std::chrono::duration_cast<std::chrono::seconds>(step).count(), moved.size());
      }
    }
    std::vector<Trashed> trashed;
    auto rows = connection->query("SELECT id, deleted_at FROM meetings WHERE deleted_at IS NOT NULL");
    while (rows.step()) trashed.push_back({rows.get<std::string>(0), rows.get<std::string>(1)});
    trashed_ = std::move(trashed);
  } catch (const std::exception& error) {
    // The next look takes the same step again from the same previous look.
    LOG_WARN(cleanup_log_target, "cleanup: {}", error.what());
    return {};
  }
  previous_ = {wall, elapsed};
  return moved;
}

std::vector<std::string> run_trash_purge_pass(InterfaceLanguage language, database::ConnectionPool& pool, std::uint32_t trash_days,
                                 const std::vector<fs::path>& roots, database::UtcTime now, const PurgedFolder& let_go,
                                 const FolderInUse& in_use) {
  remove_folders_of_cut_purges(pool, roots, in_use);
  auto ids = expired_trash(language, pool, trash_days, now);
  if (!ids) {
    LOG_WARN(cleanup_log_target, "cleanup: {}", ids.error());
    return {};
  }
  std::vector<std::string> purged;
  for (const auto& id : *ids) {
    if (auto done = purge_trashed_meeting(language, pool, id, roots, let_go, in_use); done) {
      purged.push_back(id);
    } else {
      LOG_WARN(cleanup_log_target, "cleanup: purging a trashed meeting failed: {}", done.error());
    }
  }
  if (!ids->empty()) LOG_INFO(cleanup_log_target, "cleanup: purged {} meetings from the trash", purged.size());
  return purged;
}

}  // namespace tovrinax::trash
