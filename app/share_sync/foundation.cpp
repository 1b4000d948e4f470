/*
 * Turns database failures, service refusals and loosely formed service data into the few values
 * the sharing sync works with. Database work here runs in a try block, and a thrown error is
 * logged and becomes storage, so callers handle one kind of failure. Refusals become short issue
 * codes, and record_unanswered_call passes such a code to set_share_issue_if_unchanged. The writes
 * repeat the values the caller saw earlier in their WHERE clause, so a meeting that changed in the
 * meantime is left alone.
 */
#include "share_sync/foundation.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/summary_repository.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

namespace tovrinax::share_sync {

// The lock object is made on first use and shared through the app state. Holding it by shared_ptr
// keeps it alive until the destructor has unlocked it.
ShareSyncGuard::ShareSyncGuard(App& app) : held_(app.state().get_or_make<ShareSyncLock>()) { held_->lock.lock(); }

// Returning the error kind lets a catch block log and fail in a single statement.
CloudError log_share_db_error(const std::exception& error) {
  LOG_WARN(sync_target, "Sharing could not be synced, database: {}", error.what());
  return CloudError::storage;
}

// Of the codes issue_from_error_answer can give, "server", "not_ready", "email_not_verified",
// "terms_required" and "too_many_shares" are absent here, so they stay open to another pass. The
// array size must match the number of entries: a missing entry would leave an empty text that
// matches an empty issue.
bool is_final_share_issue(std::string_view issue) {
  static constexpr std::array<std::string_view, 15> final_issues = {
      "gone",           "too_big",         "bad_package",          "ephemeral",           "no_people",
      "links_off",      "owner_only",      "not_a_member",         "too_many_people",     "too_many_invitations",
      "personal_is_private", "people_need_level_4", "confirm_required", "too_many_imports", "upload_unknown"};
  return std::find(final_issues.begin(), final_issues.end(), issue) != final_issues.end();
}

// Reads the code at detail.code of the body. For example {"detail":{"code":"too_new"}} gives
// "bad_package", while {"detail":"text"} or a code that is not listed gives "server". Status 413
// is settled first, whatever the body holds.
std::string issue_from_error_answer(int status, std::string_view body) {
  if (status == 413) return "too_big";
  static constexpr std::array<std::string_view, 15> kept = {
      "email_not_verified", "terms_required",  "ephemeral",         "personal_is_private", "owner_only",
      "not_a_member",       "no_people",       "links_off",         "not_ready",           "too_many_invitations",
      "too_many_people",    "too_many_shares", "people_need_level_4", "too_many_imports", "confirm_required"};
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test catches.
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return "server";
  auto detail = answer.find("detail");
  if (detail == answer.end() || !detail->is_object()) return "server";
  auto code = detail->find("code");
  if (code == detail->end() || !code->is_string()) return "server";
  const auto& text = code->get_ref<const std::string&>();
  if (text == "too_large") return "too_big";
  if (text == "too_new" || text == "no_meetings" || text == "bad_package") return "bad_package";
  if (std::find(kept.begin(), kept.end(), text) != kept.end()) return text;
  return "server";
}

// COUNT(*) yields a row even when nothing matches, so a meeting without any summary record gives
// false, not an error.
std::expected<bool, CloudError> summary_in_progress(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        fmt::format("SELECT COUNT(*) FROM summary_processes WHERE meeting_id = ? AND {}", database::summary_run_open_sql),
        meeting_id);
    return row.step() && row.get<std::int64_t>(0) > 0;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

// True means that no row was changed: the level or the addresses differ from `row` by now, or the
// meeting is no longer there. The addresses are compared with IS because they can be NULL, and
// NULL = NULL does not hold in SQL.
StepResult set_share_issue_if_unchanged(database::ConnectionPool& pool, std::string_view meeting_id,
                                        const ShareSyncRow& row, std::string_view issue) {
  try {
    auto connection = pool.acquire();
    auto changed = connection->execute(
        "UPDATE meetings SET share_issue = ? WHERE id = ? AND share_level = ? AND share_emails IS ?", issue,
        meeting_id, row.share_level, row.share_emails);
    return changed == 0;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

// An unknown outcome is handled first, so it is stored as "server" even if the outcome also
// carries an issue. With nothing to store the result is false, the same as for a write that found
// its row.
StepResult record_unanswered_call(database::ConnectionPool& pool, std::string_view meeting_id, const ShareSyncRow& row,
                                  const CloudCallOutcome& outcome) {
  if (outcome.kind == CloudCallOutcome::Kind::unknown) return set_share_issue_if_unchanged(pool, meeting_id, row, "server");
  if (outcome.issue) return set_share_issue_if_unchanged(pool, meeting_id, row, *outcome.issue);
  return false;
}

// If the meeting got another server id since the call was made, the WHERE clause matches nothing
// and the newer copy's data stays. That still counts as success; the caller is not told.
std::expected<void, CloudError> mark_meeting_gone(database::ConnectionPool& pool, std::string_view meeting_id,
                                                  std::string_view server_meeting_id) {
  try {
    auto connection = pool.acquire();
    connection->execute(
        "UPDATE meetings SET share_level = 1, share_emails = NULL, server_meeting_id = NULL,\n"
        "                server_owner = NULL, server_emails = NULL, share_link = NULL, share_link_expires = NULL,\n"
        "                synced_at = NULL, share_confirmed = 0, share_issue = ?\n"
        "         WHERE id = ? AND server_meeting_id = ?",
        "gone", meeting_id, server_meeting_id);
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

// The parser by itself would accept a repeated key and keep one of the values. The callback
// therefore keeps a stack with one key set per open object: {"a":1,"b":{"a":2}} passes because
// each "a" falls in its own set, {"a":1,"a":2} does not.
std::optional<nlohmann::json> parse_without_repeats(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    else if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
    else if (event == Event::key && !open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second)
      repeated = true;
    // True keeps the value in the result; the callback only watches and filters nothing.
    return true;
  };
  auto parsed = nlohmann::json::parse(text, watch, false);
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

std::optional<database::UtcTime> parse_online_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (auto time = database::parse_rfc3339(*text)) return time;
  // Reached only when the strict reading failed, as for "2024-05-01T10:00:00", which becomes
  // "2024-05-01T10:00:00+00:00" and is parsed again.
  std::string plain = *text;
  while (!plain.empty() && plain.back() == 'Z') plain.pop_back();
  // Year-month-day "T" hour:minute:second with an optional fraction, read as UTC.
  if (plain.size() < 19 || plain[10] != 'T') return std::nullopt;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    bool fits = i == 4 || i == 7 ? c == '-' : i == 10 ? c == 'T' : i == 13 || i == 16 ? c == ':' : i == 19 ? c == '.'
                                                                                                           : (c >= '0' && c <= '9');
    // A length of exactly 20 would mean a point with no digits after it. A text with its own
    // offset fails here too, because position 19 must be a point.
    if (!fits || (i == 19 && plain.size() == 20)) return std::nullopt;
  }
  plain += "+00:00";
  return database::parse_rfc3339(plain);
}

// The comparison is exact, so addresses that differ only in case count as different.
bool email_not_in_list(const std::vector<std::string>& list, std::string_view address) {
  return std::find(list.begin(), list.end(), address) == list.end();
}

}  // namespace tovrinax::share_sync
