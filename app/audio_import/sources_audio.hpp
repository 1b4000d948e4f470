// The two sources of a recording kept apart for a retranscription, as the live road heard them:
// the microphone and the computer's sound of the recording's side recording (the raw file while
// the recording left one, else its track; the combined track for a meeting in parts).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax::audio {
class FfmpegLocation;
class SampleSpool;
}  // namespace tovrinax::audio

namespace tovrinax::audio_import {

struct SideRecording {
  std::filesystem::path file;
  bool raw = false;  // 16-bit little-endian, two channels at 16 kHz, the microphone first; else a track
};

// The side recording that goes with `mixed`, the audio a retranscription of the meeting in
// `folder` hears: a recording's own audio ("audio.mp4") has the folder's raw side recording or,
// without one, its track ("sources.m4a"); the combined audio of a meeting in parts has the
// combined track while that holds every part. Any other audio (an imported file's copy) has none.
std::optional<SideRecording> side_recording_for(const std::filesystem::path& folder, const std::filesystem::path& mixed);

// A track's two channels as a raw side recording in `output`, by FFmpeg.
std::expected<void, std::string> track_to_raw(audio::FfmpegLocation& ffmpeg_at, const std::filesystem::path& track,
                                              const std::filesystem::path& output);

// The raw side recording's two channels into `microphone` and `system`, each finished at its end
// (a partial last frame left out); a file that cannot be read abandons both and says why.
std::expected<void, std::string> split_sources(const std::filesystem::path& raw, audio::SampleSpool& microphone,
                                               audio::SampleSpool& system);

}  // namespace tovrinax::audio_import
