// The check that tells whether a meeting is too short or nearly silent to keep. The clean-up
// feature owns it; this version does not have the check yet, so it finds nothing and logs so.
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

std::optional<CleanupVerdict> check_meeting_cleanup(database::ConnectionPool& pool, std::string_view meeting_id,
                                                    const CleanupRule& rule);

}  // namespace tovrinax
