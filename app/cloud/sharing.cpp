#include "cloud/sharing.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "database/pool.hpp"

#include <mutex>
#include <set>

namespace tovrinax {
namespace {

constexpr std::string_view target = "app_lib::share";

std::mutex uploads_mutex;
std::set<std::string, std::less<>> uploads;

}  // namespace

void trigger_share_sync(App&) {
  LOG_INFO(target, "A sharing sync pass was asked for; the sharing sync is not available in this version yet");
}

void emit_meeting_share_changed(App& app, std::string_view meeting_id, const cloud::MeetingShareState& state) {
  auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json payload = Json::object();
  payload["meetingId"] = meeting_id;
  payload["level"] = state.level;
  payload["pending"] = state.pending;
  payload["issue"] = optional(state.issue);
  payload["syncedAt"] = optional(state.synced_at);
  (void)app.events().emit(std::string(meeting_share_changed_event), payload);
}

void apply_default_share_level(App& app, database::ConnectionPool& pool, std::string_view meeting_id) {
  auto setting = cloud::load_default_share_setting(pool);
  if (setting.level == 1) return;
  // The user confirmed the default when it was set.
  auto stored = cloud::store_meeting_share_setting(pool, meeting_id, setting.level, setting.emails, true);
  if (!stored) {
    LOG_WARN(target, "The default sharing level could not be applied: {}", cloud::share_error_key(stored.error()));
    return;
  }
  emit_meeting_share_changed(app, meeting_id, *stored);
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
