// The check that tells whether a meeting is too short or nearly silent to keep: its recorded length
// (from its folder's "metadata.json"), its transcribed speech and characters, and whether the user
// has worked on it (project, notes, named speakers, transcript edits, kept short) or it is still
// open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
namespace database {
class ConnectionPool;
}

struct CleanupRule {
  std::uint32_t min_minutes = 5;
  std::uint32_t trash_days = 30;
  bool enabled = true;
};

struct CleanupVerdict {
  double seconds = 0;
  std::string reason;  // "short" or "silent"
};

// No verdict, or "short" / "silent"; a database failure throws "會議資料讀寫失敗：…".
std::optional<CleanupVerdict> check_meeting_cleanup(database::ConnectionPool& pool, std::string_view meeting_id,
                                                    const CleanupRule& rule);

}  // namespace tovrinax
