#include "cleanup/cleanup_check.hpp"

#include "core/log.hpp"

namespace tovrinax {

std::optional<CleanupVerdict> check_meeting_cleanup(database::ConnectionPool&, std::string_view meeting_id,
                                                    const CleanupRule& rule) {
  LOG_DEBUG("app_lib::cleanup", "The clean-up check is not available in this version; meeting_id={} min_minutes={}",
            meeting_id, rule.min_minutes);
  return std::nullopt;
}

}  // namespace tovrinax
