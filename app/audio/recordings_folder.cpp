#include "audio/recordings_folder.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "records/text_basics.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

namespace tovrinax::audio {

namespace fs = std::filesystem;

namespace {

constexpr const char* target = "app_lib::audio::recordings_folder";

std::shared_mutex cache_mutex;
std::optional<fs::path> cached_folder;

std::optional<fs::path> cached() {
  std::shared_lock lock(cache_mutex);
  return cached_folder;
}

// Root marker and components of a path, as the equality rule sees them.
std::pair<bool, std::vector<std::string_view>> path_components(std::string_view text) {
  bool rooted = text.starts_with('/');
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    auto end = text.find('/');
    std::string_view part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (part.empty()) continue;
    // A leading "." of a relative path is kept: "./x" names the current folder's "x" explicitly.
    if (part == "." && (rooted || !parts.empty())) continue;
    parts.push_back(part);
  }
  return {rooted, std::move(parts)};
}

std::string text_of(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace

fs::path default_recordings_folder() {
  std::string name = is_release_candidate() ? "tovrinax-rc-recordings" : "tovrinax-recordings";
  if (auto music = platform::user_folder(platform::UserFolder::music)) return *music / name;
  if (auto documents = platform::user_folder(platform::UserFolder::documents)) return *documents / name;
  fs::path home = platform::home_folder();
  return (home.empty() ? fs::path(".") : home) / name;
}

bool same_recordings_path(const fs::path& a, const fs::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

fs::path recordings_folder() {
  auto saved = cached();
  fs::path fallback = default_recordings_folder();
  // An empty saved folder would resolve against the process's current folder; it means the default.
  if (!saved || saved->empty() || same_recordings_path(*saved, fallback)) return fallback;
  std::error_code error;
  fs::create_directories(*saved, error);
  if (error) {
    LOG_WARN(target, "Recordings folder {} unusable ({}); using default {}", saved->string(),
             platform::os_error_text(error.value()), fallback.string());
    return fallback;
  }
  return *saved;
}

std::vector<fs::path> all_recording_roots() {
  std::vector<fs::path> roots{recordings_folder()};
  fs::path fallback = default_recordings_folder();
  if (!same_recordings_path(roots.front(), fallback)) roots.push_back(std::move(fallback));
  return roots;
}

void set_cached_recordings_folder(const fs::path& folder) {
  std::unique_lock lock(cache_mutex);
  cached_folder = folder;
}

std::optional<std::string> check_recordings_folder(std::string_view folder) {
  if (!folder.starts_with('/')) return std::string("請選擇完整的資料夾路徑");
  fs::path path{std::string(folder)};
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fmt::format("無法建立資料夾：{}（{}）", folder, platform::os_error_text(error.value()));

  fs::path probe = path / fmt::format(".tovrinax-write-test-{}", ::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, "ok", 2) == 2;
  int write_error = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (!written) {
    if (fd >= 0) ::unlink(probe.c_str());
    return fmt::format("資料夾無法寫入：{}（{}）", folder, platform::os_error_text(write_error));
  }
  ::unlink(probe.c_str());
  return std::nullopt;
}

std::error_code ensure_recordings_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::exists(fs::status(folder, error))) return {};
  error.clear();
  fs::create_directories(folder, error);
  if (error) return error;
  LOG_INFO(target, "Created recordings directory: {}", folder.string());
  return {};
}

RecordingsFolderInfo build_recordings_folder_info(const fs::path& folder) {
  fs::path fallback = default_recordings_folder();
  return RecordingsFolderInfo{
      .path = text_of(folder),
      .default_path = text_of(fallback),
      .is_default = same_recordings_path(folder, fallback),
      .active_path = text_of(recordings_folder()),
  };
}

}  // namespace tovrinax::audio
