// "recording.lock" in the data folder: which process records, since when, when it was last seen
// alive, which meeting part it writes and, after an orderly stop, when it stopped. A lock of
// another process found later is the trace of a recording that may have been cut short; the pages
// ask for it and clear it (`recording_lock_check`, `recording_lock_clear`).
//
// Each change of the file (creation, the 30-second heartbeat, the stop mark, removal) reads, changes
// and writes it under one process-wide mutex, so a heartbeat can never write back a lock it read
// before the stop mark and lose "stoppedAt". Each write goes through "recording.json.tmp".
#pragma once

#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {

struct RecordingLock {
  std::uint32_t version = 1;
  std::uint32_t pid = 0;
  std::string app_version;
  std::string started_at;  // RFC 3339 in UTC, "+00:00"
  std::string last_alive;
  std::optional<std::string> stopped_at;
  std::optional<std::string> folder;
  std::uint32_t part_index = 1;
  std::optional<std::string> resume_meeting_id;
};

constexpr auto record_layout(std::type_identity<RecordingLock>) {
  using L = RecordingLock;
  return record<L>("RecordingLock", field<&L::version>("version"), field<&L::pid>("pid"),
                   field<&L::app_version>("appVersion"), field<&L::started_at>("startedAt"),
                   field<&L::last_alive>("lastAlive"), field<&L::stopped_at>("stoppedAt"),
                   field<&L::folder>("folder"), field<&L::part_index>("partIndex"),
                   field<&L::resume_meeting_id>("resumeMeetingId"));
}

// Resolves the data folder (creating it when missing) and keeps "recording.lock" in it as the
// session's lock file path. Without a data folder it logs a warning and keeps no path.
void check_recording_lock_at_startup(App& app);

std::optional<std::filesystem::path> recording_lock_path(App& app);

// The lock in the file, or none when it is missing, unreadable or not a valid lock.
std::optional<RecordingLock> read_recording_lock(const std::filesystem::path& path);
// Writes the whole lock through the temporary file; a failure is logged and returned.
std::expected<void, std::string> write_recording_lock(const std::filesystem::path& path, const RecordingLock& lock);

// At a recording start: writes a fresh lock for the active part and starts its heartbeat.
void create_recording_lock(App& app);
// At an orderly stop: sets "stoppedAt" in this process's lock; another process's lock is left alone.
// With `folder`, only a lock of the recording in that folder is marked. False when the lock could
// not be written (a full disk): the caller tries again.
bool mark_recording_lock_stopped(App& app, const std::optional<std::filesystem::path>& folder = std::nullopt);

// One heartbeat round: while a recording runs and the lock is this process's and not stopped,
// "lastAlive" becomes now. False when the heartbeat should end.
bool refresh_recording_lock(App& app, const std::filesystem::path& path, std::chrono::steady_clock::time_point started);
// Runs `refresh_recording_lock` every `interval` on the program's runtime until it answers false.
void start_recording_lock_heartbeat(App& app, std::filesystem::path path, std::chrono::steady_clock::time_point started,
                                    std::chrono::milliseconds interval = std::chrono::seconds(30));

void register_recording_lock_commands(CommandTable& table);

}  // namespace tovrinax::audio
