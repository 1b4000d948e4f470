// Audio encoding by the outside FFmpeg program: 32-bit float samples become AAC in an MP4 file
// (every 30-second checkpoint of a recording), and any audio file becomes a short WAV excerpt.
#pragma once

#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tovrinax::audio {

class FfmpegLocation;

// Encodes interleaved samples to AAC-LC at 192 kbit/s in an MP4 whose index comes first. The
// output path must not exist yet: an existing file is left alone and the encode fails.
std::expected<void, std::string> encode_samples_to_mp4(FfmpegLocation& ffmpeg_at,
                                                       std::span<const float> samples, std::uint32_t sample_rate,
                                                       std::uint16_t channels, const std::filesystem::path& output);

// The same from a file of raw samples (32-bit floats, little-endian), which FFmpeg reads directly,
// so a long stretch of audio never has to be held in memory.
std::expected<void, std::string> encode_raw_file_to_mp4(FfmpegLocation& ffmpeg_at,
                                                        const std::filesystem::path& raw_samples,
                                                        std::uint32_t sample_rate, std::uint16_t channels,
                                                        const std::filesystem::path& output);

// The side recording (microphone and system audio at 16 kHz, see sources_recorder.hpp) from
// `start_seconds` on, its two sources summed the way the recording's mix sums them, encoded like a
// checkpoint: mono AAC at `sample_rate`. `source` is the raw file or the track made from it.
enum class SourcesForm { raw, track };
struct SourcesMix {
  std::filesystem::path source;
  SourcesForm form = SourcesForm::raw;
  double start_seconds = 0;
  std::uint32_t sample_rate = 0;
};
std::expected<void, std::string> encode_sources_mix_to_mp4(FfmpegLocation& ffmpeg_at,
                                                           const SourcesMix& mix, const std::filesystem::path& output);

// The first 60 seconds of any audio file as 16 kHz mono 16-bit WAV; an existing output is replaced.
// Its failures are worded in `language`. `track` is the sound track of `input` that is read (the
// one its meeting's lines were heard from); none leaves the choice to FFmpeg.
std::expected<void, std::string> convert_to_wav_excerpt(InterfaceLanguage language, FfmpegLocation& ffmpeg_at,
                                                        const std::filesystem::path& input,
                                                        const std::filesystem::path& output,
                                                        std::optional<int> track = std::nullopt);

}  // namespace tovrinax::audio
