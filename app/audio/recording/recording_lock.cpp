/*
 * Startup settles one lock path per App, and nothing here writes on its own before that path
 * exists. A recording start writes a fresh lock and hands the path to a heartbeat that keeps
 * rescheduling itself; an orderly stop stamps the same file, which also ends the heartbeat at its
 * next round. Ownership is decided by comparing the stored pid with this process's pid. The plain
 * read and write functions take no mutex, so their callers hold the session's lock_file_mutex
 * around the whole read-change-write.
 */
#include "audio/recording/recording_lock.hpp"

#include "audio/recording/incremental_saver.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view recording_lock_log = "app_lib::audio::recording_lock";

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }
}  // namespace

void check_recording_lock_at_startup(App& app) {
  auto folder = app.data_dir();
  if (!folder) {
    LOG_WARN(recording_lock_log, "No app data folder for the recording lock: {}", folder.error());
    return;
  }
  // The error code overload keeps a failed creation from throwing out of startup; the path is set
  // either way.
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  recording_session(app).set_lock_path(*folder / "recording.lock");
}

std::optional<fs::path> recording_lock_path(App& app) { return recording_session(app).lock_path(); }

std::optional<RecordingLock> read_recording_lock(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  try {
    return read_json<RecordingLock>(*text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

std::expected<void, std::string> write_recording_lock(const fs::path& path, const RecordingLock& lock) {
  auto temporary = path;
  // Replaces ".lock" rather than appending to it, so "recording.lock" gives "recording.json.tmp"
  // in the same folder.
  temporary.replace_extension("json.tmp");
  auto written = platform::write_file_replacing(path, temporary, write_json_pretty(to_json_value(lock)));
  if (!written) LOG_WARN(recording_lock_log, "Could not write the recording lock: {}", written.error());
  return written;
}

void create_recording_lock(App& app) {
  auto path = recording_lock_path(app);
  if (!path) return;
  auto part = recording_parts(app).get_resume_session();
  // One reading of the clock fills both times, so a fresh lock has startedAt equal to lastAlive.
  auto now = database::now_time_stamp();
  RecordingLock lock{.pid = own_pid(), .app_version = app.config().version, .started_at = now, .last_alive = now};
  // Without an active part the defaults stand: part 1, no folder and no meeting to resume.
  if (part) {
    lock.folder = part->folder.string();
    lock.part_index = part->session.part_index;
    lock.resume_meeting_id = part->session.meeting_id;
  }
  {
    // The scope releases the mutex before the heartbeat is started. If the write failed and left
    // no lock of this process, the first heartbeat round ends the chain.
    std::lock_guard file_lock(recording_session(app).lock_file_mutex);
    (void)write_recording_lock(*path, lock);
  }
  start_recording_lock_heartbeat(app, *path, std::chrono::steady_clock::now());
}

bool mark_recording_lock_stopped(App& app, const std::optional<fs::path>& folder) {
  auto path = recording_lock_path(app);
  if (!path) return true;
  std::lock_guard file_lock(recording_session(app).lock_file_mutex);
  auto lock = read_recording_lock(*path);
  // Nothing left to mark counts as success, so a caller that retries on false stops trying. An
  // earlier stop time is kept, not overwritten by a second call.
  if (!lock || lock->pid != own_pid() || lock->stopped_at) return true;
  // A later try marks only the lock of that recording, never one a new recording wrote since.
  if (folder && (!lock->folder || fs::path(*lock->folder) != *folder)) return true;
  lock->stopped_at = database::now_time_stamp();
  return write_recording_lock(*path, *lock).has_value();
}

bool refresh_recording_lock(App& app, const fs::path& path, std::chrono::steady_clock::time_point started) {
  auto& session = recording_session(app);
  if (!session.is_recording()) return false;
  std::uint32_t part_index = 0;
  {
    std::lock_guard file_lock(session.lock_file_mutex);
    auto lock = read_recording_lock(path);
    if (!lock || lock->pid != own_pid() || lock->stopped_at) return false;
    lock->last_alive = database::now_time_stamp();
    (void)write_recording_lock(path, *lock);  // a failed write is logged; the next round tries again
    // Copied out so that the log line below is built after the mutex is released.
    part_index = lock->part_index;
  }
  // The cast truncates: 59.9 seconds are logged as 59. The steady clock is not moved by changes to
  // the wall clock.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  LOG_INFO(recording_lock_log, "Recording heartbeat: elapsed={}s part={} checkpoints={} offset={:.1f}s", elapsed.count(),
           part_index, session.checkpoint_count(), recording_parts(app).part_offset_seconds());
  return true;
}

void start_recording_lock_heartbeat(App& app, fs::path path, std::chrono::steady_clock::time_point started,
                                    std::chrono::milliseconds interval) {
  // Each round schedules the next one, so no worker is held while the heartbeat waits.
  struct Heartbeat {
    // Weak, so a waiting round does not keep the App alive; once it is gone, the round does
    // nothing and schedules no other.
    std::weak_ptr<App> app;
    fs::path path;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds interval;

    void schedule() const {
      auto owner = app.lock();
      if (!owner) return;
      // Captures a copy of the whole object, because the one that schedules is a temporary and
      // gone when the round runs.
      owner->runtime().spawn_after(interval, [self = *this] {
        auto owner = self.app.lock();
        if (owner && refresh_recording_lock(*owner, self.path, self.started)) self.schedule();
      });
    }
  };
  // The App must be owned by a shared_ptr, or the weak pointer is empty and no round is scheduled.
  // The first refresh comes one full interval after this call.
  Heartbeat{app.weak_from_this(), std::move(path), started, interval}.schedule();
}

void register_recording_lock_commands(CommandTable& table) {
  // Another run's lock, none when there is none or it is this run's own.
  table.add("recording_lock_check", RunMode::task, [](CommandContext& c) -> std::optional<RecordingLock> {
    auto path = recording_lock_path(c.app());
    if (!path) return std::nullopt;
    std::optional<RecordingLock> lock;
    {
      std::lock_guard file_lock(recording_session(c.app()).lock_file_mutex);
      lock = read_recording_lock(*path);
    }
    if (!lock || lock->pid == own_pid()) return std::nullopt;
    return lock;
  });
  table.add("recording_lock_clear", RunMode::task, [](CommandContext& c) {
    // Asking during a recording is no error: the command returns normally and leaves the file.
    if (is_recording(c.app())) return;
    auto path = recording_lock_path(c.app());
    if (!path) return;
    std::lock_guard file_lock(recording_session(c.app()).lock_file_mutex);
    struct stat info {};
    // lstat looks at the entry itself, so a dangling link is still removed. A missing file returns
    // quietly, which lets the command be repeated.
    if (::lstat(path->c_str(), &info) != 0) return;
    if (::unlink(path->c_str()) != 0) throw CommandError(platform::os_error_text(errno));
  });
}

}  // namespace tovrinax::audio
