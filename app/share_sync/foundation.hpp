// What the sharing sync's steps share: the lock that keeps a pass, a link refresh, a summary sync
// and a retry from overlapping, the reading of the database and of the service's refusals, the
// share issue codes a meeting carries, and the guarded writes of those issues.
#pragma once

#include "core/ticket_lock.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "share_sync/cloud_api.hpp"

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrinax::share_sync {

inline constexpr std::string_view sync_target = "app_lib::share_sync";

// The App's lock of the sync of its database; waiters take it in the order they asked for it.
struct ShareSyncLock {
  TicketLock lock;
};

class ShareSyncGuard {
 public:
  explicit ShareSyncGuard(App& app);
  ~ShareSyncGuard() { held_->lock.unlock(); }
  ShareSyncGuard(const ShareSyncGuard&) = delete;
  ShareSyncGuard& operator=(const ShareSyncGuard&) = delete;

 private:
  std::shared_ptr<ShareSyncLock> held_;
};

// Logs "Sharing could not be synced, database: {}" and gives storage.
CloudError log_share_db_error(const std::exception& error);

// Final issues wait for the user; a pass does not visit such a meeting again on its own.
bool is_final_share_issue(std::string_view issue);

// The issue a refusal of the service stands for.
std::string issue_from_error_answer(int status, std::string_view body);

// A summary run of the meeting is under way.
std::expected<bool, CloudError> summary_in_progress(database::ConnectionPool& pool, std::string_view meeting_id);

// Success carries changed_meanwhile: the guarded statement matched no row.
using StepResult = std::expected<bool, CloudError>;

// The issue, only while the meeting's level and addresses are those of `row`.
StepResult set_share_issue_if_unchanged(database::ConnectionPool& pool, std::string_view meeting_id,
                                        const ShareSyncRow& row, std::string_view issue);
// A call that got no answer: unknown outcome → "server"; not sent → its issue, or nothing.
StepResult record_unanswered_call(database::ConnectionPool& pool, std::string_view meeting_id, const ShareSyncRow& row,
                                  const CloudCallOutcome& outcome);
// The online copy is gone: back to level 1 with the issue "gone", unless the server id changed.
std::expected<void, CloudError> mark_meeting_gone(database::ConnectionPool& pool, std::string_view meeting_id,
                                                  std::string_view server_meeting_id);

// JSON text whose objects hold no member twice; none otherwise. Objects keep their members in
// ascending key order.
std::optional<nlohmann::json> parse_without_repeats(std::string_view text);

// An RFC 3339 time, else a date and time without offset read as UTC (trailing "Z" ignored).
std::optional<database::UtcTime> parse_online_time(const std::optional<std::string>& text);

bool email_not_in_list(const std::vector<std::string>& list, std::string_view address);

}  // namespace tovrinax::share_sync
