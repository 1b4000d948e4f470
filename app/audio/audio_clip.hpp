// Cutting a stretch of a meeting's audio into a file of its own: AAC at 96 kbit/s in an MP4
// container, written beside the clip path first and moved over it only when FFmpeg succeeded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::audio {

class FfmpegLocation;

// Blocking. The range is the caller's to check: an end before the start is passed on and refused
// by FFmpeg with its own message. No FFmpeg: "FFmpeg was not found", nothing created. The errors
// are for the log: the system's and FFmpeg's own words. `track` is the sound track of `source`
// that is cut (the one its meeting's lines were heard from); none leaves the choice to FFmpeg.
std::expected<void, std::string> cut_audio_clip(FfmpegLocation& ffmpeg_at,
                                                const std::filesystem::path& source, const std::filesystem::path& clip,
                                                std::int64_t start_ms, std::int64_t end_ms,
                                                std::optional<int> track = std::nullopt);

// How the file of a cut under way ends: the clip's own name with "building.m4a" for its extension.
inline constexpr std::string_view clip_building_suffix = ".building.m4a";

// The "-ss" and "-t" values of a cut: seconds with exactly three decimals.
std::string clip_seconds_argument(std::int64_t milliseconds);

}  // namespace tovrinax::audio
