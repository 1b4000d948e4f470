/*
 * Runs FFmpeg to cut a stretch of audio into a building file beside the target, checks that the
 * result holds sound, then moves it into place. A failed cut therefore does not touch a clip
 * already at that path.
 */
#include "audio/audio_clip.hpp"

#include "audio/ffmpeg.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view audio_clip_log = "app_lib::audio::audio_clip";
}  // namespace

// 1500 ms becomes "1.500".
std::string clip_seconds_argument(std::int64_t milliseconds) {
  return fmt::format("{:.3f}", static_cast<double>(milliseconds) / 1000.0);
}

std::expected<void, std::string> cut_audio_clip(FfmpegLocation& ffmpeg_at,
                                                const fs::path& source, const fs::path& clip, std::int64_t start_ms,
                                                std::int64_t end_ms, std::optional<int> track) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(std::string("FFmpeg was not found"));
  std::error_code error;
  // A bare file name has no parent, and there is no folder to create.
  if (clip.has_parent_path()) {
    fs::create_directories(clip.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  // The suffix goes in without its dot, which replace_extension adds: "a.m4a" becomes
  // "a.building.m4a".
  auto building = clip;
  building.replace_extension(clip_building_suffix.substr(1));
  // "-t" is a length, not an end: 5000 to 8000 ms gives "-ss 5.000 -t 3.000". Both stand before
  // "-i" and so apply to the input.
  std::vector<std::string> arguments{"-hide_banner", "-v", "error", "-ss", clip_seconds_argument(start_ms),
                                     "-t", clip_seconds_argument(end_ms - start_ms), "-i", ffmpeg_file_argument(source)};
  std::ranges::move(track_map_arguments(track), std::back_inserter(arguments));
  for (std::string argument : {"-vn", "-c:a", "aac", "-b:a", "96k", "-f", "mp4", "-y"}) arguments.push_back(std::move(argument));
  // The output comes last, since FFmpeg applies options to the file that follows them.
  arguments.push_back(ffmpeg_file_argument(building));
  auto result = platform::run_process({*ffmpeg, std::move(arguments)});
  if (!result) return std::unexpected(result.error().message);
  if (result->status.success() && fs::is_regular_file(building, error)) {
    // FFmpeg cuts a stretch that starts past the end of the audio into a file without a sample,
    // and says nothing: that is no clip.
    if (probe_audio_duration(ffmpeg_at, building).value_or(0.0) <= 0.0) {
      fs::remove(building, error);
      return std::unexpected(std::string("The clip lies past the end of the audio"));
    }
    auto placed = platform::place_written_file(building, clip);
    if (!platform::stands_in_place(placed)) {
      platform::remove_file_quietly(building);
      return std::unexpected(placed.error().text);
    }
    // Placing can report an error although the clip stands at its path; that is logged and still
    // counts as success.
    if (!placed) LOG_WARN(audio_clip_log, "{}; the clip is kept", placed.error().text);
    return {};
  }
  fs::remove(building, error);
  return std::unexpected(ffmpeg_error_text(result->err));
}

}  // namespace tovrinax::audio
