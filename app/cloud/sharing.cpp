#include "cloud/sharing.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "database/pool.hpp"

#include <mutex>
#include <set>

namespace tovrinax {
namespace {

constexpr std::string_view target = "app_lib::cloud::share";

std::mutex uploads_mutex;
std::set<std::string, std::less<>> uploads;

struct ShareDefault {
  std::int64_t level = 1;
  Json emails = Json::array();
};

// No row, an unreadable row or a level outside 1..5 all mean "only on this computer".
ShareDefault load_default_share_setting(database::ConnectionPool& pool) {
  ShareDefault setting;
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT level, emails FROM share_default WHERE id = 1");
    if (!row.step()) return setting;
    auto level = row.get<std::int64_t>(0);
    if (level < 1 || level > 5) return setting;
    setting.level = level;
    auto emails = Json::parse(row.get<std::string>(1), nullptr, false);
    if (level >= 4 && emails.is_array()) {
      for (const auto& email : emails)
        if (email.is_string()) setting.emails.push_back(email);
    }
  } catch (const std::exception& error) {
    LOG_WARN(target, "The default sharing level could not be read: {}", error.what());
    return ShareDefault{};
  }
  return setting;
}

}  // namespace

void apply_default_share_level(App& app, database::ConnectionPool& pool, std::string_view meeting_id) {
  auto setting = load_default_share_setting(pool);
  if (setting.level == 1) return;
  Json payload;
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection);
    auto changed = connection->execute(
        "UPDATE meetings SET share_level = ?, share_emails = ?, synced_at = NULL, share_confirmed = 1, "
        "share_issue = CASE WHEN share_issue = 'upload_unknown' THEN share_issue ELSE NULL END "
        "WHERE id = ? AND deleted_at IS NULL",
        setting.level, setting.emails.dump(), meeting_id);
    if (changed == 0) {
      LOG_WARN(target, "The default sharing level could not be applied: {}", "share.notFound");
      return;
    }
    auto row = connection->query("SELECT share_issue, synced_at FROM meetings WHERE id = ?", meeting_id);
    row.step();
    auto issue = row.get<std::optional<std::string>>(0);
    auto synced = row.get<std::optional<std::string>>(1);
    transaction.commit();
    payload = Json{{"meetingId", meeting_id},
                   {"level", setting.level},
                   {"pending", true},
                   {"issue", issue ? Json(*issue) : Json(nullptr)},
                   {"syncedAt", synced ? Json(*synced) : Json(nullptr)}};
  } catch (const std::exception& error) {
    LOG_WARN(target, "Sharing level could not be read or saved: {}", error.what());
    LOG_WARN(target, "The default sharing level could not be applied: {}", "share.storage");
    return;
  }
  (void)app.events().emit(std::string(meeting_share_changed_event), payload);
}

bool is_meeting_upload_running(std::string_view meeting_id) {
  std::lock_guard lock(uploads_mutex);
  return uploads.contains(meeting_id);
}

MeetingUploadGuard::MeetingUploadGuard(std::string meeting_id) : meeting_id_(std::move(meeting_id)) {
  std::lock_guard lock(uploads_mutex);
  uploads.insert(meeting_id_);
}

MeetingUploadGuard::~MeetingUploadGuard() {
  std::lock_guard lock(uploads_mutex);
  uploads.erase(meeting_id_);
}

}  // namespace tovrinax
