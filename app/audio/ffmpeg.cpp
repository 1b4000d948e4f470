/*
 * Finds the FFmpeg program and prepares what passes between it and its callers: arguments, concat
 * lists, error text and reported durations. A caller asks the shared `FfmpegLocation` for the path
 * before each run and handles the empty result itself. Paths go out behind "file:", and
 * `ffmpeg_error_text` removes that prefix again from messages meant for the user.
 */
#include "audio/ffmpeg.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/text_basics.hpp"

#include <cstdio>
#include <mutex>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view ffmpeg_log = "app_lib::audio::ffmpeg";
constexpr std::string_view program_name = "ffmpeg";

// The `error_code` overload turns a missing or unreadable path into false instead of an exception.
// Symbolic links are followed; folders do not count.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}
}  // namespace

std::optional<fs::path> find_ffmpeg_from(const std::optional<fs::path>& program_folder) {
  LOG_DEBUG(ffmpeg_log, "Starting search for ffmpeg executable");
  if (program_folder) {
    auto bundled = *program_folder / program_name;
    if (is_file(bundled)) {
      LOG_DEBUG(ffmpeg_log, "Found bundled ffmpeg: {:?}", bundled.string());
      return bundled;
    }
  }
  if (auto on_path = platform::find_program_on_path(program_name)) {
    LOG_DEBUG(ffmpeg_log, "Found ffmpeg in PATH: {:?}", on_path->string());
    return on_path;
  }
  LOG_DEBUG(ffmpeg_log, "ffmpeg not found in PATH");
  if (program_folder) LOG_DEBUG(ffmpeg_log, "Executable folder: {}", program_folder->string());
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() {
  auto program = platform::current_exe();
  return find_ffmpeg_from(program.empty() ? std::nullopt : std::optional(program.parent_path()));
}

std::optional<fs::path> FfmpegLocation::path() {
  // The lock is held during the search as well, so simultaneous callers share one result and one
  // log line.
  std::lock_guard lock(mutex_);
  if (found_ && is_file(*found_)) return found_;
  found_ = find_ffmpeg();
  // Said once while it stays missing: every save and every start looks again.
  if (!found_ && !told_missing_)
    LOG_ERROR(ffmpeg_log, "ffmpeg not found; reinstalling the app restores the copy that ships with it");
  told_missing_ = !found_;
  return found_;
}

std::shared_ptr<FfmpegLocation> ffmpeg_location(App& app) { return app.state().get_or_make<FfmpegLocation>(); }

std::string ffmpeg_file_argument(const fs::path& path) { return "file:" + path.string(); }

std::vector<std::string> track_map_arguments(std::optional<int> track) {
  if (!track) return {};
  return {"-map", fmt::format("0:{}", *track)};
}

std::string ffmpeg_error_text(std::string_view output) {
  std::string text(trim_whitespace(utf8_lossy(output)));
  // The match includes the slash but only the five characters of "file:" are erased, so
  // "file:/tmp/a.mp3" becomes "/tmp/a.mp3".
  for (auto at = text.find("file:/"); at != std::string::npos; at = text.find("file:/", at)) text.erase(at, 5);
  return text;
}

std::expected<std::string, std::string> ffmpeg_concat_list(std::span<const fs::path> files,
                                                            const fs::path& list_folder) {
  std::string list;
  for (const auto& file : files) {
    std::string name = file.filename().string();
    // A bare name must not contain a colon, which could read as a protocol, or start with a dash;
    // such files get the full form even when they lie beside the list.
    bool beside = file.parent_path() == list_folder && !name.empty() && name.find(':') == std::string::npos &&
                  !name.starts_with('-');
    std::string entry = beside ? name : ffmpeg_file_argument(file);
    // The explicit length 3 keeps the NUL in the search set; without it the view would end before
    // that character. Only the text to be written is checked, not the folder of a bare name.
    if (entry.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
      return std::unexpected("FFmpeg cannot join a file whose path holds a line break: " + file.string());
    list += "file '";
    for (char c : entry) {
      if (c == '\'')
        list += "'\\''";
      else
        list += c;
    }
    list += "'\n";
  }
  return list;
}

std::optional<double> probe_audio_duration(FfmpegLocation& ffmpeg_at, const std::filesystem::path& file) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::nullopt;
  // Without an output file FFmpeg prints the input's details to its error output and exits with a
  // failure, so the exit status is not consulted.
  auto result = platform::run_process({*ffmpeg, {"-hide_banner", "-i", ffmpeg_file_argument(file)}});
  if (!result) return std::nullopt;
  auto at = result->err.find("Duration: ");
  if (at == std::string::npos) return std::nullopt;
  int hours = 0, minutes = 0;
  double seconds = 0;
  // The 10 skips "Duration: ". A length given as "N/A" fills no field and yields none, while
  // "00:01:30.50" gives 0, 1 and 30.5, hence 90.5 seconds.
  if (std::sscanf(result->err.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace tovrinax::audio
