// The sharing level of meetings: the default a new meeting gets, and which meetings the sharing
// sync is uploading at this moment.
#pragma once

#include "cloud/share.hpp"
#include "core/event_names.hpp"
#include "records/record.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

// A meeting's sharing as the sync left it: "meeting-share-changed".
struct MeetingShareChange {
  std::string meeting_id;
  std::int64_t level = 1;
  bool pending = false;
  std::optional<std::string> issue;
  std::optional<std::string> synced_at;
};
constexpr auto record_layout(std::type_identity<MeetingShareChange>) {
  using M = MeetingShareChange;
  return record<M>("MeetingShareChange", field<&M::meeting_id>("meetingId"), field<&M::level>("level"),
                   field<&M::pending>("pending"), field<&M::issue>("issue"), field<&M::synced_at>("syncedAt"));
}

// Sends "meeting-share-changed" to every window.
void emit_meeting_share_changed(App& app, std::string_view meeting_id, const cloud::MeetingShareState& state);

// Gives a new meeting the default sharing level the user confirmed earlier. Level 1 (only on this
// computer, also when no default was set) changes nothing. Failures are only logged.
void apply_default_share_level(App& app, database::ConnectionPool& pool, std::string_view meeting_id);

// The room that runs the sharing sync (above this one) places its starter in the App's state:
// `start` starts one pass and returns at once; once `ended` is set (at exit) no pass starts.
struct ShareSyncStarter {
  std::function<void(App&)> start;
  std::atomic<bool> ended{false};
};
// Starts one pass of the sharing sync in the background while the network switch is online;
// offline, without the App's starter or after it ended, nothing happens.
void trigger_share_sync(App& app);

// Whether the online service takes shared meetings: "share-sync-changed".
struct SharingAvailable {
  bool available = false;
};
constexpr auto record_layout(std::type_identity<SharingAvailable>) {
  return record<SharingAvailable>("SharingAvailable", field<&SharingAvailable::available>("available"));
}

// Whether the online service takes shared meetings, as the App last learned: none until known.
std::optional<bool> sharing_available(App& app);
// Stores a known answer; "share-sync-changed" {available} goes out only when it changed. None
// changes nothing.
void record_sharing_available(App& app, std::optional<bool> available);

// The meetings the sharing sync is uploading right now; the App keeps one.
class MeetingUploads {
 public:
  bool running(std::string_view meeting_id) const;

 private:
  friend class MeetingUploadGuard;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> meetings_;
};

MeetingUploads& meeting_uploads(App& app);

// Marks the meeting as being uploaded for the lifetime of the guard.
class MeetingUploadGuard {
 public:
  MeetingUploadGuard(MeetingUploads& uploads, std::string meeting_id);
  ~MeetingUploadGuard();
  MeetingUploadGuard(const MeetingUploadGuard&) = delete;
  MeetingUploadGuard& operator=(const MeetingUploadGuard&) = delete;

 private:
  MeetingUploads& uploads_;
  std::string meeting_id_;
};

}  // namespace tovrinax

namespace tovrinax {
template <> struct EventPayload<"meeting-share-changed"> : Carries<MeetingShareChange> {};
template <> struct EventPayload<"share-sync-changed"> : Carries<SharingAvailable> {};
}  // namespace tovrinax
