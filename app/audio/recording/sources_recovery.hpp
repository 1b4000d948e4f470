// Raw side recordings left behind by a recording that never finished (the program or the computer
// stopped) are turned into their per-source tracks: at start-up over the recording roots, before a
// meeting is continued, and before speaker analysis reads a meeting's sources. A raw file is
// deleted only once its track holds its audio, so a failed attempt is simply tried again later.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::audio {

class FfmpegLocation;

// A leftover raw file must be at least this old before the start-up search touches it, so the raw
// file of a recording that another instance is still writing is never taken.
constexpr std::chrono::seconds stale_sources_min_age{600};

// The playable length of a media file as FFmpeg decodes it; none when FFmpeg is missing or fails.
std::optional<double> measure_media_duration(FfmpegLocation& ffmpeg_at, const std::filesystem::path& path);

// The raw file's length in whole 4-byte frames, cutting a partial last frame off the file.
std::expected<std::uint64_t, std::string> trim_sources_raw_length(const std::filesystem::path& raw_path);

// Turns every raw file of the folder into its track, in part order; true when a track was written.
// Stops at the first failure with its text.
std::expected<bool, std::string> recover_sources_recording(FfmpegLocation& ffmpeg_at,
                                                           const std::filesystem::path& meeting_folder);

// The same before a meeting is continued; the outcome is only logged.
void recover_sources_before_resume(FfmpegLocation& ffmpeg_at, const std::filesystem::path& meeting_folder);

// Appends `folder` and the folders up to two levels below it that hold a raw file last modified at
// least `min_age` before `now`; symbolic links are not followed.
void find_folders_with_stale_sources_raw(const std::filesystem::path& folder, int depth,
                                         std::filesystem::file_time_type now, std::chrono::seconds min_age,
                                         std::vector<std::filesystem::path>& found);

// Removes what clips whose cut never finished left in the "clips" folders of `root` and of the
// folders up to two levels below it: a cut's file under way (`clip_building_suffix`) last changed
// at least `min_age` before `now`, and the temporary files of processes that are gone (a clip's
// text, the pieces of a clip cut from a meeting's parts). Only regular files of the user are
// touched, symbolic links are not followed. Answers how many files went.
std::size_t remove_unfinished_clip_files(const std::filesystem::path& root, std::filesystem::file_time_type now,
                                         std::chrono::seconds min_age);

// The start-up search of one recording root; answers in how many folders a track was written.
// Unfinished clip files there go too.
std::size_t recover_stale_sources_recordings(FfmpegLocation& ffmpeg_at, const std::filesystem::path& root);

// The start-up task: each root searched in turn; a failing root never stops the next one.
void recover_source_recordings_in_roots(FfmpegLocation& ffmpeg_at, const std::vector<std::filesystem::path>& roots);

}  // namespace tovrinax::audio
