/*
 * Keeps two process-wide values, the lock file's path and the running part's session, each behind
 * its own mutex. Readers get copies, so no caller holds a reference into guarded state.
 */
#include "audio/recording_lock.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

#include <mutex>

namespace tovrinax::audio {
namespace {
std::mutex lock_path_mutex;
std::optional<std::filesystem::path> lock_path;

std::mutex session_mutex;
std::optional<ResumeSession> session;
}  // namespace

void check_recording_lock_at_startup(App& app) {
  auto folder = app.data_dir();
  if (!folder) {
    LOG_WARN("app_lib::audio::recording_lock", "No app data folder for the recording lock: {}", folder.error());
    return;
  }
  // A failure to create the folder is dropped, and the path is kept all the same.
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  std::lock_guard lock(lock_path_mutex);
  lock_path = *folder / "recording.lock";
}

// Empty until the start-up check has found a data folder.
std::optional<std::filesystem::path> recording_lock_path() {
  std::lock_guard lock(lock_path_mutex);
  return lock_path;
}

std::optional<ResumeSession> get_resume_session() {
  std::lock_guard lock(session_mutex);
  return session;
}

void set_resume_session(ResumeSession value) {
  std::lock_guard lock(session_mutex);
  session = std::move(value);
}

void clear_resume_session() {
  std::lock_guard lock(session_mutex);
  session.reset();
}

}  // namespace tovrinax::audio
