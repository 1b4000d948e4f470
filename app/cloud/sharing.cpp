/*
 * Keeps the app-wide state of meeting sharing and tells the windows when it changes. That state
 * sits in objects looked up through the App, so callers work on the same ones. A new meeting's
 * default level goes through the cloud store, and the state that comes back is announced as an
 * event. The register of running uploads changes only in the guard's constructor and destructor,
 * under its mutex.
 */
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

// Whether the online service takes shared meetings: 0 unknown, 1 no, 2 yes; never back to unknown.
struct SharingAvailability {
  std::atomic<std::uint8_t> state{0};
};

}  // namespace

void trigger_share_sync(App& app) {
  if (!net::is_network_online(app)) return;
  auto starter = app.state().try_get<ShareSyncStarter>();
  if (starter && !starter->ended && starter->start) starter->start(app);
}

std::optional<bool> sharing_available(App& app) {
  auto state = app.state().get_or_make<SharingAvailability>()->state.load();
  if (state == 0) return std::nullopt;
  return state == 2;
}

void record_sharing_available(App& app, std::optional<bool> available) {
  if (!available) return;
  std::uint8_t next = *available ? 2 : 1;
  // exchange stores and compares in one step, so of two threads reporting the same news only one
  // emits. From 0 or 1, a true answer stores 2 and sends the event; a second true finds 2 and
  // returns.
  if (app.state().get_or_make<SharingAvailability>()->state.exchange(next) == next) return;
  app.events().emit<"share-sync-changed">(SharingAvailable{*available});
}

void emit_meeting_share_changed(App& app, std::string_view meeting_id, const cloud::MeetingShareState& state) {
  app.events().emit<"meeting-share-changed">(MeetingShareChange{.meeting_id = std::string(meeting_id),
                                                                .level = state.level,
                                                                .pending = state.pending,
                                                                .issue = state.issue,
                                                                .synced_at = state.synced_at});
}

void apply_default_share_level(App& app, database::ConnectionPool& pool, std::string_view meeting_id) {
  auto setting = cloud::load_default_share_setting(pool);
  if (setting.level == 1) return;
  // The user confirmed the default when it was set.
  auto stored = cloud::store_meeting_share_setting(pool, meeting_uploads(app), meeting_id,
                                                   {.level = setting.level, .emails = setting.emails, .confirmed = true});
  if (!stored) {
    LOG_WARN(target, "The default sharing level could not be applied: {}", cloud::share_error_key(stored.error()));
    return;
  }
  emit_meeting_share_changed(app, meeting_id, *stored);
}

bool MeetingUploads::running(std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  return meetings_.contains(meeting_id);
}

MeetingUploads& meeting_uploads(App& app) { return *app.state().get_or_make<MeetingUploads>(); }

// An id is in the set once, so a meeting needs no more than one guard at a time: the first to go
// removes the mark. The uploads object is held by reference and must outlive the guard.
MeetingUploadGuard::MeetingUploadGuard(MeetingUploads& uploads, std::string meeting_id)
    : uploads_(uploads), meeting_id_(std::move(meeting_id)) {
  std::lock_guard lock(uploads_.mutex_);
  uploads_.meetings_.insert(meeting_id_);
}

MeetingUploadGuard::~MeetingUploadGuard() {
  std::lock_guard lock(uploads_.mutex_);
  uploads_.meetings_.erase(meeting_id_);
}

}  // namespace tovrinax
