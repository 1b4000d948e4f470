/*
 * Turns leftover raw side recordings into tracks with FFmpeg and clears away what unfinished clip
 * cuts left. The start-up path goes root by root: it sweeps the clip folders, collects the folders
 * holding a rested raw file, then recovers each of them. Resuming a meeting runs the same
 * per-folder recovery directly, with no age check. Failures inside a folder travel up as error
 * text and end as a log line, so one bad folder does not hold up the others.
 */
#include "audio/recording/sources_recovery.hpp"
#include "audio/audio_clip.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "audio/meeting_files.hpp"
#include "audio/pipeline/sources_recorder.hpp"
#include "audio/pipeline/vad.hpp"
#include "core/log.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view sources_recovery_log = "app_lib::audio::sources_recovery";

}  // namespace

std::optional<double> measure_media_duration(FfmpegLocation& ffmpeg_at, const fs::path& path) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::nullopt;
  // Decoding the whole file into the null output gives the length that can really be played. `-v
  // error` quiets the log, while `-stats` still prints the progress times that are read from
  // stderr.
  auto result = platform::run_process(
      {*ffmpeg, {"-hide_banner", "-v", "error", "-stats", "-i", ffmpeg_file_argument(path), "-f", "null", "-"}});
  if (!result || !result->status.success()) return std::nullopt;
  auto text = utf8_lossy(result->err);
  // FFmpeg redraws its progress on one line with carriage returns; as newlines, each update
  // becomes a line of its own.
  std::replace(text.begin(), text.end(), '\r', '\n');
  return parse_ffmpeg_time_seconds(text);
}

std::expected<std::uint64_t, std::string> trim_sources_raw_length(const fs::path& raw_path) {
  std::error_code error;
  auto length = fs::file_size(raw_path, error);
  if (error) return std::unexpected(error.message());
  // A frame is one 16-bit sample from each of two sources, so 10 bytes become 8, and 3 bytes
  // become 0.
  auto whole = length - length % 4;
  if (whole == length) return length;
  if (::truncate(raw_path.c_str(), static_cast<off_t>(whole)) != 0)
    return std::unexpected(platform::os_error_text(errno));
  return whole;
}

std::expected<bool, std::string> recover_sources_recording(FfmpegLocation& ffmpeg_at, const fs::path& folder) {
  bool written = false;
  for (const auto& [part, raw] : list_sources_raw_parts(folder)) {
    auto track = folder / part_sources_file_name(part);
    auto size = TRY(trim_sources_raw_length(raw));
    if (size == 0) {
      platform::remove_file_quietly(raw);
      continue;
    }
    std::error_code error;
    if (fs::is_regular_file(track, error)) {
      auto seconds = static_cast<double>(size) / static_cast<double>(sources_raw_bytes_per_second);
      auto duration = measure_media_duration(ffmpeg_at, track);
      // The slack of one second plus 5% lets a nearly complete track stand. For 10 s of raw audio
      // the sum must reach 9.5: a track of 8.6 s passes and the raw file goes, one of 8.0 s is
      // written anew. A track whose length cannot be measured is converted again too.
      if (duration && *duration + 1.0 >= 0.95 * seconds) {
        platform::remove_file_quietly(raw);
        continue;
      }
    }
    // A successful conversion also removes the raw file, which is why nothing here deletes it.
    TRY(convert_sources_raw(ffmpeg_at, raw, track));
    written = true;
  }
  return written;
}

void recover_sources_before_resume(FfmpegLocation& ffmpeg_at, const fs::path& folder) {
  auto recovered = recover_sources_recording(ffmpeg_at, folder);
  if (!recovered)
    LOG_WARN("app_lib::audio::recording_parts", "Side recording recovery failed: {}", recovered.error());
  else if (*recovered)
    LOG_INFO("app_lib::audio::recording_parts", "Side recording recovered before resuming");
}

namespace {

// Calls `visit` with each folder directly inside `folder`; symbolic links are not followed.
template <typename Visit>
void for_each_subfolder(const fs::path& folder, Visit&& visit) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::error_code kind_error;
    // This looks at the entry itself, so a link to a folder does not count as a folder and cannot
    // lead the walk outside the root or round in a circle.
    auto status = it->symlink_status(kind_error);
    if (kind_error || !fs::is_directory(status)) continue;
    visit(it->path());
  }
}

// Whether `path` was last changed at least `min_age` before `now`; never when its time lies ahead.
bool rested(const fs::path& path, fs::file_time_type now, std::chrono::seconds min_age) {
  std::error_code error;
  auto modified = fs::last_write_time(path, error);
  return !error && modified <= now && now - modified >= min_age;
}

}  // namespace

void find_folders_with_stale_sources_raw(const fs::path& folder, int depth, fs::file_time_type now,
                                         std::chrono::seconds min_age, std::vector<fs::path>& found) {
  // One rested raw file is enough, and the break keeps the folder from being listed twice.
  // Recovery then takes all raw files of that folder, younger parts included.
  for (const auto& [part, raw] : list_sources_raw_parts(folder)) {
    if (rested(raw, now, min_age)) {
      found.push_back(folder);
      break;
    }
  }
  // With the root at depth 0, `root/a/b` is still examined but `root/a/b/c` is not.
  if (depth > 1) return;
  for_each_subfolder(folder, [&](const fs::path& inside) {
    find_folders_with_stale_sources_raw(inside, depth + 1, now, min_age, found);
  });
}

namespace {

void remove_unfinished_clip_files_in(const fs::path& folder, int depth, fs::file_time_type now, std::chrono::seconds min_age,
                                     std::size_t& removed) {
  for_each_subfolder(folder, [&](const fs::path& inside) {
    // Depth counts the folder that holds "clips": `root/a/b/clips` is reached, `root/a/b/c/clips`
    // is not. A "clips" folder is not searched for further ones.
    if (inside.filename() != "clips") {
      if (depth < 2) remove_unfinished_clip_files_in(inside, depth + 1, now, min_age, removed);
      return;
    }
    removed += static_cast<std::size_t>(platform::remove_stale_temporary_files(inside));
    std::error_code error;
    fs::directory_iterator clips(inside, error);
    for (auto file = clips; !error && file != fs::directory_iterator(); file.increment(error)) {
      if (!file->path().filename().string().ends_with(clip_building_suffix)) continue;
      struct stat info {};
      // `lstat` describes a link rather than its target, so links fail the regular-file test, as
      // do folders with a matching name.
      if (::lstat(file->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
      if (rested(file->path(), now, min_age) && ::unlink(file->path().c_str()) == 0) ++removed;
    }
  });
}

}  // namespace

std::size_t remove_unfinished_clip_files(const fs::path& root, fs::file_time_type now, std::chrono::seconds min_age) {
  std::size_t removed = 0;
  remove_unfinished_clip_files_in(root, 0, now, min_age, removed);
  return removed;
}

std::size_t recover_stale_sources_recordings(FfmpegLocation& ffmpeg_at, const fs::path& root) {
  auto now = fs::file_time_type::clock::now();
  if (auto removed = remove_unfinished_clip_files(root, now, stale_sources_min_age))
    LOG_INFO(sources_recovery_log, "Removed {} files of unfinished clips under {}", removed, root.string());
  std::vector<fs::path> found;
  // The walk is finished before any conversion starts, so new and deleted files do not change a
  // directory while it is being listed.
  find_folders_with_stale_sources_raw(root, 0, now, stale_sources_min_age, found);
  std::size_t count = 0;
  for (const auto& folder : found) {
    auto recovered = recover_sources_recording(ffmpeg_at, folder);
    if (!recovered) {
      LOG_WARN(sources_recovery_log, "Could not recover per-source recording in {}: {}", folder.string(), recovered.error());
    } else if (*recovered) {
      LOG_INFO(sources_recovery_log, "Recovered per-source recording in {}", folder.string());
      // Counts folders, not tracks: a folder with two converted parts adds one.
      ++count;
    }
  }
  return count;
}

void recover_source_recordings_in_roots(FfmpegLocation& ffmpeg_at, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    // Ordinary failures come back as values; this catches what still throws, so that the remaining
    // roots get their turn.
    try {
      (void)recover_stale_sources_recordings(ffmpeg_at, root);
    } catch (const std::exception& failure) {
      LOG_WARN(sources_recovery_log, "Could not recover per-source recordings under {}: {}", root.string(), failure.what());
    }
  }
}

}  // namespace tovrinax::audio
