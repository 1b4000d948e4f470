// Where the program finds FFmpeg, which it runs for every encoding and joining of audio: beside
// the program first, else on PATH (a system package). The location found is kept for the life of
// the process; while none is found, or once the kept file is gone, each request searches again,
// so FFmpeg installed while the program runs is picked up.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tovrinax::audio {

// A copy of the kept FFmpeg location, or none; the first callers wait for the one search.
std::optional<std::filesystem::path> ffmpeg_path();

// Searches now: "ffmpeg" in the running program's folder, then on PATH.
std::optional<std::filesystem::path> find_ffmpeg();
// The same search with the program folder given (none when it cannot be determined).
std::optional<std::filesystem::path> find_ffmpeg_from(const std::optional<std::filesystem::path>& program_folder);

// The list FFmpeg's concat reader takes: one line "file '<path>'" per file, in order, with every
// quote in a path written as '\'' (the reader's own escape). Paths should be absolute.
std::string ffmpeg_concat_list(std::span<const std::filesystem::path> files);

}  // namespace tovrinax::audio
