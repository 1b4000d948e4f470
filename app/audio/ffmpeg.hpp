// Where the program finds FFmpeg, which it runs for every encoding and joining of audio: beside
// the program first, else on PATH (a system package). The App keeps the location found; while
// none is found, or once the kept file is gone, each request searches again, so FFmpeg installed
// while the program runs is picked up.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// The FFmpeg location an App keeps, searched on first use.
class FfmpegLocation {
 public:
  static constexpr std::string_view state_name = "FfmpegLocation";
  // A copy of the kept location, or none; the first callers wait for the one search. While it is
  // missing every call searches again, and the log says so once until it is found.
  std::optional<std::filesystem::path> path();

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> found_;
  bool told_missing_ = false;  // the log has said so since it was last found
};

// The App's location, registered on first use.
std::shared_ptr<FfmpegLocation> ffmpeg_location(App& app);

// Searches now: "ffmpeg" in the running program's folder, then on PATH.
std::optional<std::filesystem::path> find_ffmpeg();
// The same search with the program folder given (none when it cannot be determined).
std::optional<std::filesystem::path> find_ffmpeg_from(const std::optional<std::filesystem::path>& program_folder);

// A path as FFmpeg's command line takes it: behind "file:", so a name starting with "-" is never read
// as an option and a name holding ":" never picks another protocol.
std::string ffmpeg_file_argument(const std::filesystem::path& path);

// The options that make FFmpeg read the sound track `track` (as FFmpeg numbers the streams of its
// first input) and no other: "-map 0:<track>". None without a track, which leaves the choice to
// FFmpeg, whose own pick in a file of several sound tracks is the one marked as its default or
// with the most channels.
std::vector<std::string> track_map_arguments(std::optional<int> track);

// The length FFmpeg reports for an audio file ("Duration: 00:01:30.50"), or none.
std::optional<double> probe_audio_duration(FfmpegLocation& ffmpeg_at, const std::filesystem::path& file);

// FFmpeg's error output for the user: trimmed, read as UTF-8, with the "file:" before the paths
// that `ffmpeg_file_argument` handed over taken out again.
std::string ffmpeg_error_text(std::string_view output);

// The list FFmpeg's concat reader takes, to be read from a file in `list_folder` (handed over with
// `ffmpeg_file_argument`): one line "file '<entry>'" per file, in order. A file lying in
// `list_folder` is named by its bare name, so the folder names above it never reach the reader;
// any other file by its absolute path behind "file:". Quotes are written as '\'' (the reader's own
// escape). The reader works line by line, so a name with a line break cannot be listed: refused.
std::expected<std::string, std::string> ffmpeg_concat_list(std::span<const std::filesystem::path> files,
                                                            const std::filesystem::path& list_folder);

}  // namespace tovrinax::audio
