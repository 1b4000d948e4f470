// What the trash does besides taking meetings in: its list with the time each meeting may be
// purged, the restore into the meeting's project, the purge of one meeting (rows, then its
// recording folder when it lies inside the recording roots) and the retention pass.
#pragma once

#include "database/sqlite/time_stamp.hpp"
#include "platform/elapsed_clock.hpp"
#include "records/record.hpp"
#include "text/messages.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::trash {

inline std::string not_in_trash_text(InterfaceLanguage language) { return lookup_message(language, "trash.notInTrash"); }

// A meeting that may still have a copy on the online service; the retention pass spares it.
inline constexpr std::string_view keeps_online_copy_sql =
    "(share_issue IS 'upload_unknown' OR (share_level > 1 AND server_meeting_id IS NOT NULL))";

struct TrashEntry {
  std::string id;
  std::string title;
  std::string created_at;
  std::string deleted_at;
  std::string purge_at;  // empty when `deleted_at` is no RFC 3339 time
  std::int64_t share_level = 1;
  std::optional<std::string> share_issue;
  bool keeps_online_copy = false;
  // The meeting this one was merged into, while the merge can be undone: it comes back only
  // through that meeting's undo, so it is no meeting to restore by itself.
  std::optional<std::string> merged_into;
};

constexpr auto record_layout(std::type_identity<TrashEntry>) {
  using E = TrashEntry;
  return record<E>("TrashEntry", field<&E::id>("id"), field<&E::title>("title"), field<&E::created_at>("createdAt"),
                   field<&E::deleted_at>("deletedAt"), field<&E::purge_at>("purgeAt"),
                   field<&E::share_level>("shareLevel"), field<&E::share_issue>("shareIssue"),
                   field<&E::keeps_online_copy>("keepsOnlineCopy"), field<&E::merged_into>("mergedInto").omitted_when_absent());
}

// `deleted_at` plus `trash_days` days, written with the offset of the stored text; empty when the
// text is no RFC 3339 time.
std::string purge_time_text(std::string_view deleted_at, std::uint32_t trash_days);

// The trash, most recently trashed first. Errors: "會議資料讀寫失敗：…".
std::expected<std::vector<TrashEntry>, std::string> list_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                                                               std::uint32_t trash_days);

// Why a restore failed, and whether the meeting had already left the trash by then (a failure
// to put it back into its project or to queue it for the search index comes after that): the
// windows must still learn that it moved.
struct RestoreFailure {
  std::string text;
  bool out_of_trash = false;
};

// Takes the meeting out of the trash and back into the project it was in (when that still
// exists); answers that project. Each step is its own statement.
std::expected<std::optional<std::string>, RestoreFailure> restore_meeting(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                          std::string_view meeting_id);

// What else goes with a meeting deleted for good, given its recording folder (also one that is gone).
using PurgedFolder = std::function<void(const std::filesystem::path&)>;
// Whether a running recording writes into the folder (a meeting continued with a further part).
using FolderInUse = std::function<bool(const std::filesystem::path&)>;

// Deletes a trashed meeting for good: its rows in one transaction, then its recording folder, but
// only when the folder lies inside `roots` (otherwise it stays, with a warning) and no other
// meeting names it or a folder within it (then it stays with that meeting). A meeting whose folder
// a recording writes into (`in_use`) is refused and stays in the trash. `let_go` hears
// of the folder once the rows are gone. A delete that meets a transcript index out of step with
// the lines sets the indexes aside and is refused as the library's failure: tried again, it
// succeeds (database::resume_index_build has the builder fill them).
std::expected<void, std::string> purge_trashed_meeting(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id,
                                                       const std::vector<std::filesystem::path>& roots,
                                                       const PurgedFolder& let_go = {}, const FolderInUse& in_use = {});

// The ids of trashed meetings older than `trash_days` at `now`, without those that may have an
// online copy or are the appended meeting of a merge that can still be undone.
std::expected<std::vector<std::string>, std::string> expired_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                   std::uint32_t trash_days, database::UtcTime now);

// Removes the recording folders, directly within the roots, that a purge marked and left behind
// (the program was stopped after the meeting's rows went, before its folder did) and that no
// meeting names; answers how many went. A folder the user let go of in the recovery dialog stays.
std::size_t remove_folders_of_cut_purges(database::ConnectionPool& pool, const std::vector<std::filesystem::path>& roots,
                                         const FolderInUse& in_use = {});

// Keeps the times of the meetings in the trash in step with the wall clock when it is set while
// the program runs (set back a year, a meeting trashed before would stay a year longer; set
// forward, it would go at the next pass). Each look compares how far the wall clock went since
// the previous look with the time that passed (sleep included); when the two differ by more than
// a few minutes, the meetings that were in the trash at the previous look, with the time they had
// then and no later than the clock read then, move by the same step. A meeting trashed since then
// keeps its time.
class TrashClockWatch {
 public:
  explicit TrashClockWatch(std::function<database::UtcTime()> wall = database::utc_now,
                           platform::ElapsedNow elapsed = platform::ElapsedClock::now)
      : wall_(std::move(wall)), elapsed_(std::move(elapsed)) {}
  // Answers the ids of the meetings whose time moved. A database failure is logged and moves nothing.
  std::vector<std::string> look(database::ConnectionPool& pool);

 private:
  struct Trashed {
    std::string id;
    std::string deleted_at;
  };
  std::function<database::UtcTime()> wall_;
  platform::ElapsedNow elapsed_;
  std::optional<std::pair<database::UtcTime, platform::ElapsedTime>> previous_;
  std::vector<Trashed> trashed_;
};

// One retention pass: first the folders that purges cut short left behind, then the expired
// meetings; answers the ids of those that went.
std::vector<std::string> run_trash_purge_pass(InterfaceLanguage language, database::ConnectionPool& pool,
                                              std::uint32_t trash_days, const std::vector<std::filesystem::path>& roots,
                                              database::UtcTime now, const PurgedFolder& let_go = {},
                                              const FolderInUse& in_use = {});

}  // namespace tovrinax::trash
