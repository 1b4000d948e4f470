// The side recording of a recording that saves audio: the microphone and the system audio kept
// apart, one source per channel, at 16 kHz, for speaker analysis. While recording, the two
// decimated sources go into a raw file in the meeting folder (".sources.raw", ".sources_part{n}.raw":
// signed 16-bit little-endian, two interleaved channels, microphone first, no header); at the end,
// or at the next start after a crash, FFmpeg turns it into "sources.m4a" (AAC 64 kbit/s).
#pragma once

#include "core/channel.hpp"
#include "records/failure_kind.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::audio {

class FfmpegLocation;

// Brings one source from 48 kHz down to 16 kHz through a 63-tap low-pass filter.
struct SourceDecimator {
  std::vector<float> taps;
  std::vector<float> pending;  // input not yet consumed
  std::size_t position = 0;
};

SourceDecimator new_source_decimator();
// Keeps state between calls: consecutive calls give what one call on the joined input gives.
std::vector<float> decimate_source_samples(SourceDecimator& decimator, std::span<const float> samples);

// One processing window of the two sources at 16 kHz: microphone first, then system audio.
using SourceFrames = std::pair<std::vector<float>, std::vector<float>>;

// Clears `out` and fills it with whole frames; the shorter source is padded with silence.
void interleave_source_frames(std::span<const float> microphone, std::span<const float> system,
                              std::vector<std::uint8_t>& out);

// Bytes of the raw file per second of audio.
constexpr std::uint64_t sources_raw_bytes_per_second = 64000;

// Told when a writer of the recording's files can no longer write, with why (a full disk, the
// folder gone, ...), and when it writes again (nothing). Runs on the writer's thread.
using StorageNotice = std::function<void(std::optional<FailureKind> trouble)>;

// The most a writer holds in memory while it cannot write: 30 minutes of the two sources.
constexpr std::uint64_t held_sources_limit_bytes = 30 * 60 * sources_raw_bytes_per_second;

// Writes every received window to `raw_path` (created or truncated) until the channel closes;
// answers the number of frames written. A failed write (a full disk) is tried again with every
// further window, and the windows it missed are held in memory (up to `held_sources_limit_bytes`,
// later ones counted as silence) and written before the next window that can be, so the file keeps
// each source's audio and the recording's timeline. Still unable to write when the channel closes,
// it lengthens the file to the whole timeline at once (the held time reading as silence) and then
// writes what it holds into its place once the disk takes it, trying every second for `patience`;
// the answer comes then. `notice` hears of the first failed write and of the first write after it.
// Fails only when the file cannot be brought to the recording's length.
std::expected<std::uint64_t, std::string> sources_writer_task(const std::filesystem::path& raw_path,
                                                              Receiver<SourceFrames> receiver,
                                                              StorageNotice notice = {},
                                                              std::chrono::seconds patience = std::chrono::hours(1));

// Encodes the raw file into `output` through "<output stem>.part.m4a", then removes the raw file.
// On failure the raw file stays and an existing `output` is untouched. Blocking.
std::expected<void, std::string> convert_sources_raw(FfmpegLocation& ffmpeg_at, const std::filesystem::path& raw_path,
                                                     const std::filesystem::path& output);

}  // namespace tovrinax::audio
