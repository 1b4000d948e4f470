// The combined audio of a meeting recorded in parts: "audio_full.mp4" (every part's audio one after
// the other) and "sources_full.m4a" (every per-source track), with ".full.json" recording which part
// files each was built from and their sizes and times. A reader uses a combined file only while
// that record still matches the part files; otherwise it falls back to the parts.
#pragma once

#include "audio/meeting_files.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::audio {

class FfmpegLocation;

// The name that stands in a combined file's list for a part recorded without audio: that many
// seconds of silence, so the parts after it keep their place on the meeting's time line.
std::string silence_part_name(double seconds);
std::optional<double> silence_part_seconds(std::string_view name);

// Rebuilds both combined files and ".full.json". An audio join failure leaves the index as it was.
std::expected<void, std::string> build_full_audio_files(FfmpegLocation& ffmpeg_at, const std::filesystem::path& folder,
                                                        const std::vector<std::string>& audio_files,
                                                        const std::vector<std::string>& sources_files);

// Builds one combined file; none (and the old combined file deleted) when fewer than two parts
// are given, none of them is a file, or a part file is missing.
std::expected<std::optional<FullEntry>, std::string> build_full_audio_file(FfmpegLocation& ffmpeg_at,
                                                                           const std::filesystem::path& folder,
                                                                           const std::vector<std::string>& files,
                                                                           const std::string& name);

// Joins the parts (files of `folder`, or silence) into `output`: by stream copy when all are
// MP4/M4A files of one codec, sample rate and channel layout and the copy succeeds, else decoded
// and encoded again as AAC 128 kbit/s. The
// result is written beside `output` and renamed over it only when complete.
std::expected<void, std::string> join_part_audio_files(FfmpegLocation& ffmpeg_at, const std::filesystem::path& folder,
                                                       const std::vector<std::string>& parts,
                                                       const std::filesystem::path& output);

// "name:size:mtime|…" of the part files (a silence stands as its name); none when a file cannot be
// examined.
std::optional<std::string> part_files_signature(const std::filesystem::path& folder,
                                                const std::vector<std::string>& files);

// The combined file's path when its index entry lists at least two files that still match.
std::optional<std::filesystem::path> find_existing_part_audio(const std::filesystem::path& folder,
                                                              const std::string& name,
                                                              const std::optional<FullEntry>& entry);

// The folder's own audio, never a part file or a combined file: the usual names first, then the
// other audio files by name, "sources.m4a" only when nothing else is there.
std::optional<std::filesystem::path> find_folder_audio_file(const std::filesystem::path& folder);
// The audio that stands for the whole meeting: "audio_full.mp4" while ".full.json" still matches
// its part files, otherwise the folder's own audio (that of part 1).
std::optional<std::filesystem::path> find_meeting_audio_file(const std::filesystem::path& folder);

}  // namespace tovrinax::audio
