// Reading audio and video files for import and retranscription: the whole audio of a file as
// interleaved float samples at its own rate (FFmpeg's libraries, in process, for every format the
// import accepts), its conversion to 16 kHz mono for speech detection and recognition, and the
// quick check of a file before an import (existence, extension, size, playing time).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::audio {

struct DecodedAudio {
  std::vector<float> samples;  // interleaved, frame after frame; never empty
  double duration_seconds = 0;  // whole frames divided by the rate
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Called on the thread of the operation with a percentage (0 to 100) and a message.
using ProgressCallback = std::function<void(std::uint32_t percent, const std::string& message)>;

// Decodes every packet of the file's first audio track. Damaged packets are skipped with a
// warning and a read error ends the stream with what was decoded; only a stream without any
// sample fails ("No audio samples decoded from file"). With a callback it reports at least 10
// points apart while the track states its length, then 100 and "Decoding complete".
std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const ProgressCallback& progress = {});

// Above this many mono samples the conversion resamples 60 s chunks in parallel.
inline constexpr std::size_t single_pass_resample_limit = 14'400'000;

// Down-mixes to mono, scales a peak above 1.0 down to 1.0, zeroes non-finite values, clamps to
// [-1, 1] and resamples to 16 kHz. Never fails: when resampling fails the mono samples come back
// at their own rate.
std::vector<float> convert_to_16k_mono(const DecodedAudio& audio, const ProgressCallback& progress = {});

// ---- checking a file before an import ------------------------------------------------------

struct AudioFileInfo {
  std::string path;
  std::string filename;  // the stem, or "Imported Audio"
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::string format;  // the extension in capitals
};

// The extensions an import accepts, in the order of the file dialog's filter.
const std::vector<std::string>& supported_audio_extensions();
inline constexpr std::uint64_t max_import_file_size = 20ULL * 1024 * 1024 * 1024;

// The text after the last dot of the file name; none for "name", ".hidden" and "..".
std::string file_extension_of(const std::filesystem::path& path);

// Existence, extension, size, then the playing time: from the container when it states the
// track's length, otherwise by decoding the whole file (whose error is then the probe's error).
std::expected<AudioFileInfo, std::string> probe_audio_file(std::string_view path);

}  // namespace tovrinax::audio
