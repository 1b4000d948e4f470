#include "cloud/sharing.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "net/net_mode.hpp"

#include <atomic>

#include <mutex>
#include <set>

namespace tovrinax {
namespace {

constexpr std::string_view target = "app_lib::share";

std::mutex uploads_mutex;
std::set<std::string, std::less<>> uploads;

// 0 unknown, 1 no, 2 yes; never back to unknown.
std::atomic<std::uint8_t> available_state{0};

}  // namespace

void trigger_share_sync(App& app) {
  if (!net::is_network_online()) return;
  auto starter = app.state().try_get<ShareSyncStarter>();
  if (starter && !starter->ended && starter->start) starter->start(app);
}

std::optional<bool> sharing_available() {
  auto state = available_state.load();
  if (state == 0) return std::nullopt;
  return state == 2;
}

void record_sharing_available(App& app, std::optional<bool> available) {
  if (!available) return;
  std::uint8_t next = *available ? 2 : 1;
  if (available_state.exchange(next) == next) return;
  app.events().emit(share_sync_changed_event, Json{{"available", *available}});
}

void emit_meeting_share_changed(App& app, std::string_view meeting_id, const cloud::MeetingShareState& state) {
  auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json payload = Json::object();
  payload["meetingId"] = meeting_id;
  payload["level"] = state.level;
  payload["pending"] = state.pending;
  payload["issue"] = optional(state.issue);
  payload["syncedAt"] = optional(state.synced_at);
  app.events().emit(meeting_share_changed_event, payload);
}

void apply_default_share_level(App& app, database::ConnectionPool& pool, std::string_view meeting_id) {
  auto setting = cloud::load_default_share_setting(pool);
  if (setting.level == 1) return;
  // The user confirmed the default when it was set.
  auto stored =
      cloud::store_meeting_share_setting(pool, meeting_id, {.level = setting.level, .emails = setting.emails, .confirmed = true});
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
