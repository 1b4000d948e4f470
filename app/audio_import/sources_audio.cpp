/*
 * Finds the two-channel recording that belongs to a mixed meeting track and turns it into separate
 * microphone and system sample streams. The lookup returns a path with a flag that is true for raw
 * samples and false for an encoded track. An encoded track has to go through FFmpeg first, because
 * the splitter reads only headerless 16-bit stereo PCM. The splitter then fills two spools in
 * step, so equal positions in both are the same moment.
 */
#include "audio_import/sources_audio.hpp"

#include "audio/combined_audio.hpp"
#include "audio/decode/sample_spool.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <vector>

namespace tovrinax::audio_import {
namespace fs = std::filesystem;

std::optional<SideRecording> side_recording_for(const fs::path& folder, const fs::path& mixed) {
  std::error_code error;
  if (mixed.filename() == "audio_full.mp4") {
    auto index = audio::read_full_audio_index(folder);
    // A track combined from fewer parts than the audio would put the later parts' words early.
    if (!index.audio || !index.sources || index.sources->files.size() != index.audio->files.size()) return std::nullopt;
    // The combined track is looked up against the index's own source list, and without a match
    // there is no fallback to the first part's files, which would not stand for the whole meeting.
    auto combined = audio::find_existing_part_audio(folder, "sources_full.m4a", index.sources);
    if (!combined) return std::nullopt;
    return SideRecording{*combined, false};
  }
  if (mixed.filename() != audio::part_audio_file_name(1)) return std::nullopt;
  auto raw = folder / audio::sources_raw_file_name(1);
  // Four bytes is one stereo frame, so a missing, unreadable or empty raw file falls through to
  // the encoded track.
  if (auto size = fs::file_size(raw, error); !error && size >= 4) return SideRecording{raw, true};
  auto track = folder / audio::part_sources_file_name(1);
  if (fs::is_regular_file(track, error)) return SideRecording{track, false};
  return std::nullopt;
}

std::expected<void, std::string> track_to_raw(audio::FfmpegLocation& ffmpeg_at, const fs::path& track,
                                              const fs::path& output) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(std::string("FFmpeg not found"));
  // The output has no header to describe itself, so format, rate and channel count must match what
  // split_sources assumes. An existing output file is overwritten.
  auto ran = platform::run_process({*ffmpeg,
                                    {"-hide_banner", "-loglevel", "error", "-i", audio::ffmpeg_file_argument(track), "-f",
                                     "s16le", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "2", "-y",
                                     audio::ffmpeg_file_argument(output)}});
  if (!ran) return std::unexpected(ran.error().message);
  if (!ran->status.success()) return std::unexpected("FFmpeg failed: " + audio::ffmpeg_error_text(ran->err));
  return {};
}

std::expected<void, std::string> split_sources(const fs::path& raw, audio::SampleSpool& microphone,
                                               audio::SampleSpool& system) {
  std::ifstream in(raw, std::ios::binary);
  if (!in) {
    microphone.abandon();
    system.abandon();
    return std::unexpected(fmt::format("Failed to read {}: {}", raw.string(), platform::os_error_text(errno)));
  }
  constexpr std::size_t frames_per_read = 16000;  // a second
  std::vector<char> bytes(frames_per_read * 4);
  std::vector<float> mic(frames_per_read), computer(frames_per_read);
  for (;;) {
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Integer division drops an incomplete last frame: 10 bytes give 2 frames.
    const auto frames = static_cast<std::size_t>(in.gcount()) / 4;
    for (std::size_t f = 0; f < frames; ++f) {
      auto sample = [&](std::size_t at) {
        auto low = static_cast<std::uint8_t>(bytes[at]), high = static_cast<std::uint8_t>(bytes[at + 1]);
        // Little-endian bytes 00 80 form 0x8000, which is -32768 as signed and -1.0 after scaling.
        return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)))) / 32768.0f;
      };
      mic[f] = sample(4 * f);
      computer[f] = sample(4 * f + 2);
    }
    microphone.append(std::span<const float>(mic).first(frames));
    system.append(std::span<const float>(computer).first(frames));
    // A short read means end of file or an error, told apart below.
    if (frames < frames_per_read) break;
  }
  if (in.bad()) {
    microphone.abandon();
    system.abandon();
    return std::unexpected(fmt::format("Failed to read {}", raw.string()));
  }
  microphone.finish(1.0f);
  system.finish(1.0f);
  return {};
}

}  // namespace tovrinax::audio_import
