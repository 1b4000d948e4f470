// The meeting trash: a meeting moved there keeps its segments, speakers, summaries and files and
// leaves the lists and searches that skip trashed rows, until it is restored or purged.
#pragma once

#include "database/sqlite/time_stamp.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

// Tells every window that these meetings went into the trash, came out of it, were deleted for
// good, were merged or unmerged, or had their summary saved: "meetings-changed" with the list of
// their ids, after the change is stored, so that the lists, the open meeting and the ask page's
// sources read them again. Sent by every road that changes a meeting so; nothing for an empty list.
// A failed send is ignored.
void emit_meetings_changed(App& app, const std::vector<std::string>& meeting_ids);

// Tells every window that these meetings went into the trash or came out of it (moved there,
// restored, merged into another or unmerged): "meetings-changed" as above, and "people-changed",
// since the people count only the meetings out of the trash, so that every window's people page
// and meeting speakers read them again instead of counting the meetings as before. Nothing for an
// empty list.
void emit_meetings_trashed_or_restored(App& app, const std::vector<std::string>& meeting_ids);

inline constexpr std::string_view meeting_not_in_library_key = "meeting.notInLibrary";

// Why a meeting was not moved to the trash: it is missing or already there (`not_in_library`, with
// the text of `meeting_not_in_library_key`), or a step failed (its database text). `in_trash` when
// the step that failed came after the meeting went into the trash: the windows must still learn it.
struct TrashFailure {
  bool not_in_library = false;
  std::string text;
  bool in_trash = false;
};

// Marks the meeting trashed at `when`, remembering and then dropping its project membership, and
// queues it for the search index. Answers the project it had. Each step is its own statement: a
// failure leaves the earlier steps done.
std::expected<std::optional<std::string>, TrashFailure> move_meeting_to_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                              std::string_view meeting_id,
                                                                              database::UtcTime when);

inline constexpr std::string_view cleanup_log_target = "app_lib::cleanup";

// Deletes the meeting's rows in one transaction: its chunks, summaries and transcript lines, the
// meeting row (the rest follows by cascade) and, for a meeting that was only on this computer but
// has a server copy, a `share_removals` row for the share sync. False when there was no such
// meeting; a database failure throws (nothing is deleted then).
bool delete_meeting_records(database::ConnectionPool& pool, std::string_view meeting_id);

}  // namespace tovrinax
