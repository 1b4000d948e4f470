#include "audio/ffmpeg.hpp"

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <mutex>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view target = "app_lib::audio::ffmpeg";
constexpr std::string_view program_name = "ffmpeg";

std::mutex cache_mutex;
std::optional<fs::path> cached;

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}
}  // namespace

std::optional<fs::path> find_ffmpeg_from(const std::optional<fs::path>& program_folder) {
  LOG_DEBUG(target, "Starting search for ffmpeg executable");
  if (program_folder) {
    auto bundled = *program_folder / program_name;
    if (is_file(bundled)) {
      LOG_DEBUG(target, "Found bundled ffmpeg: {:?}", bundled.string());
      return bundled;
    }
  }
  if (auto on_path = platform::find_program_on_path(program_name)) {
    LOG_DEBUG(target, "Found ffmpeg in PATH: {:?}", on_path->string());
    return on_path;
  }
  LOG_DEBUG(target, "ffmpeg not found in PATH");
  if (program_folder) LOG_DEBUG(target, "Executable folder: {}", program_folder->string());
  LOG_ERROR(target, "ffmpeg not found; reinstalling the app restores the copy that ships with it");
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() {
  auto program = platform::current_exe();
  return find_ffmpeg_from(program.empty() ? std::nullopt : std::optional(program.parent_path()));
}

std::optional<fs::path> ffmpeg_path() {
  std::lock_guard lock(cache_mutex);
  if (!cached || !is_file(*cached)) cached = find_ffmpeg();
  return cached;
}

std::string ffmpeg_concat_list(std::span<const fs::path> files) {
  std::string list;
  for (const auto& file : files) {
    list += "file '";
    for (char c : file.string()) {
      if (c == '\'')
        list += "'\\''";
      else
        list += c;
    }
    list += "'\n";
  }
  return list;
}

}  // namespace tovrinax::audio
