// What the pages can do with the checkpoints a recording left behind when the program ended
// before its stop: ask whether a meeting folder holds any, join them into the meeting's audio
// file (in the order they were written) and mark the meeting recovered, and remove them once the
// meeting is saved.
#pragma once
#include "audio/recording/incremental_saver.hpp"
#include "records/record.hpp"
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::audio {

class FfmpegLocation;

// `AudioRecoveryResult` (with the part description) is the checkpoint writer's record.
// `recording_lock` is the program's lock file (`recording_lock_path`), which tells the folder of a
// recording stopped in order; none when there is none.
std::expected<bool, std::string> has_audio_checkpoints(FfmpegLocation& ffmpeg_at,
                                                       const std::filesystem::path& meeting_folder,
                                                       const std::optional<std::filesystem::path>& recording_lock);
std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder);
// The audio of a recording's folder whose "metadata.json" is gone: a part's audio file
// ("audio.mp4", "audio_part2.wav", ...), or, in a folder named as the recorder names them (the
// title, then the date and time), any other audio file but the side recording; the first part's
// first. None for a folder with metadata, and for one of audio files the user keeps there (a
// watched folder's destination, say), which has neither.
std::optional<std::filesystem::path> audio_without_metadata(const std::filesystem::path& meeting_folder);
// Errors are the command's failures; a failed FFmpeg run is a result with status "failed".
std::expected<AudioRecoveryResult, std::string> recover_audio_from_checkpoints(FfmpegLocation& ffmpeg_at,
    const std::filesystem::path& meeting_folder, const std::optional<std::filesystem::path>& recording_lock);

void register_checkpoint_commands(CommandTable& table);

}  // namespace tovrinax::audio
