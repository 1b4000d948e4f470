// The sharing level of meetings: the default a new meeting gets, and which meetings the sharing
// sync is uploading at this moment.
#pragma once

#include "cloud/share.hpp"

#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

inline constexpr std::string_view meeting_share_changed_event = "meeting-share-changed";

// "meeting-share-changed" with {meetingId, level, pending, issue, syncedAt}; a failed emit is ignored.
void emit_meeting_share_changed(App& app, std::string_view meeting_id, const cloud::MeetingShareState& state);

// Gives a new meeting the default sharing level the user confirmed earlier. Level 1 (only on this
// computer, also when no default was set) changes nothing. Failures are only logged.
void apply_default_share_level(App& app, database::ConnectionPool& pool, std::string_view meeting_id);

// Starts one pass of the sharing sync. The sync with the online service is not in this version
// yet: the request is only logged.
void trigger_share_sync(App& app);

// Whether the sharing sync is uploading the meeting right now.
bool is_meeting_upload_running(std::string_view meeting_id);

// Marks the meeting as being uploaded for the lifetime of the guard.
class MeetingUploadGuard {
 public:
  explicit MeetingUploadGuard(std::string meeting_id);
  ~MeetingUploadGuard();
  MeetingUploadGuard(const MeetingUploadGuard&) = delete;
  MeetingUploadGuard& operator=(const MeetingUploadGuard&) = delete;

 private:
  std::string meeting_id_;
};

}  // namespace tovrinax
