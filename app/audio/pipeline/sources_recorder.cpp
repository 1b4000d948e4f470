#include "audio/pipeline/sources_recorder.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "core/log.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view sources_recorder_log = "app_lib::audio::sources_recorder";
constexpr std::size_t tap_count = 63;
constexpr std::size_t factor = 3;

std::int16_t to_pcm16(float sample) {
  float clamped = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  float rounded = std::round(clamped);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

}  // namespace

SourceDecimator new_source_decimator() {
  SourceDecimator decimator;
  decimator.taps.resize(tap_count);
  const float pi = std::numbers::pi_v<float>;
  float sum = 0.0f;
  for (std::size_t n = 0; n < tap_count; ++n) {
    float k = static_cast<float>(n) - 31.0f;
    float window = 0.5f - 0.5f * std::cos(2.0f * pi * static_cast<float>(n) / 62.0f);
    float ideal = n == 31 ? 0.3f : std::sin(0.3f * pi * k) / (pi * k);
    decimator.taps[n] = n == 31 ? 0.3f : window * ideal;
    sum += decimator.taps[n];
  }
  for (float& tap : decimator.taps) tap /= sum;
  return decimator;
}

std::vector<float> decimate_source_samples(SourceDecimator& d, std::span<const float> samples) {
  d.pending.insert(d.pending.end(), samples.begin(), samples.end());
  std::vector<float> out;
  if (d.pending.size() >= d.position + tap_count) out.reserve((d.pending.size() - d.position - tap_count) / factor + 1);
  const float* taps = d.taps.data();
  while (d.position + tap_count <= d.pending.size()) {
    // Eight running sums side by side, joined at the end: they share a vector register, where a
    // single sum waits for each addition before the next (a fifth of the recording pipeline's
    // time went here).
    const float* in = d.pending.data() + d.position;
    float sums[8] = {};
    std::size_t j = 0;
    for (; j + 8 <= tap_count; j += 8)
      for (std::size_t k = 0; k < 8; ++k) sums[k] += in[j + k] * taps[j + k];
    float sum = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    for (; j < tap_count; ++j) sum += in[j] * taps[j];
    out.push_back(sum);
    d.position += factor;
  }
  d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(d.position));
  d.position = 0;
  return out;
}

void interleave_source_frames(std::span<const float> microphone, std::span<const float> system,
                              std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t frames = std::max(microphone.size(), system.size());
  out.reserve(frames * 4);
  auto append = [&out](std::int16_t value) {
    auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xff));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  };
  for (std::size_t i = 0; i < frames; ++i) {
    append(to_pcm16(i < microphone.size() ? microphone[i] : 0.0f));
    append(to_pcm16(i < system.size() ? system[i] : 0.0f));
  }
}

std::expected<std::uint64_t, std::string> sources_writer_task(const fs::path& raw_path,
                                                              Receiver<SourceFrames> receiver, StorageNotice notice,
                                                              std::chrono::seconds patience) {
  int fd = ::open(raw_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  std::vector<std::uint8_t> bytes;
  std::uint64_t frames = 0;
  // What could not be written (a full disk) waits here, in order, and goes into the file before the
  // next window that can be written, as the mixed track holds its audio back: each source's words
  // are kept. Beyond `held_sources_limit_bytes` further windows are only counted and become
  // silence after the held ones, so the file keeps the recording's timeline all the same.
  std::vector<std::uint8_t> held;
  std::uint64_t missed = 0;
  std::optional<std::string> failure;
  auto write_all = [fd](const std::uint8_t* data, std::size_t size) -> int {
    while (size > 0) {
      auto n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  };
  const std::vector<std::uint8_t> silence(64 * 1024, 0);
  auto write_held_and = [&](const std::vector<std::uint8_t>& window) -> int {
    if (int error = write_all(held.data(), held.size()); error != 0) return error;
    for (std::uint64_t left = missed * 4; left > 0;) {
      auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, silence.size()));
      if (int error = write_all(silence.data(), size); error != 0) return error;
      left -= size;
    }
    return write_all(window.data(), window.size());
  };
  auto cut_back = [&] {
    // What was written of this attempt is cut off again: the file stays whole frames up to `frames`.
    (void)!::ftruncate(fd, static_cast<off_t>(frames * 4));
    (void)::lseek(fd, static_cast<off_t>(frames * 4), SEEK_SET);
  };
  while (auto window = receiver.recv()) {
    interleave_source_frames(window->first, window->second, bytes);
    if (bytes.empty()) continue;
    if (int error = write_held_and(bytes); error != 0) {
      cut_back();
      if (!failure) {
        LOG_WARN(sources_recorder_log, "Per-source recording cannot write: {}; its audio is held until it can",
                 platform::os_error_text(error));
        if (notice) notice(folder_failure_of_errno(error));
      }
      failure = platform::os_error_text(error);
      if (missed == 0 && held.size() + bytes.size() <= held_sources_limit_bytes) {
        held.insert(held.end(), bytes.begin(), bytes.end());
      } else {
        if (missed == 0)
          LOG_WARN(sources_recorder_log, "Per-source recording holds {:.0f} s, as much as it keeps; what follows is silence "
                   "until it can write", static_cast<double>(held.size()) / static_cast<double>(sources_raw_bytes_per_second));
        missed += bytes.size() / 4;
      }
      continue;
    }
    if (failure) {
      LOG_INFO(sources_recorder_log, "Per-source recording writes again; the {} frames held are in it, {} frames of "
               "silence kept its timeline", held.size() / 4, missed);
      if (notice) notice(std::nullopt);
    }
    failure.reset();
    frames += held.size() / 4 + missed + bytes.size() / 4;
    held.clear();
    held.shrink_to_fit();
    missed = 0;
  }
  if (failure) {
    // Still unable to write at the end (the disk stays full): the file is lengthened to the whole
    // timeline at once, the time not written reading as silence (lengthening takes no space on the
    // file systems that keep holes), so a quit now still leaves a track as long as the recording.
    // The held audio then goes into its place once the disk takes it.
    const std::uint64_t held_frames = held.size() / 4;
    if (::ftruncate(fd, static_cast<off_t>((frames + held_frames + missed) * 4)) != 0) {
      ::close(fd);
      return std::unexpected(*failure);
    }
    LOG_INFO(sources_recorder_log, "Per-source recording ends with {} frames held for the disk and {} of silence", held_frames,
             missed);
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
      std::size_t done = 0;
      int error = 0;
      while (done < held.size()) {
        auto n = ::pwrite(fd, held.data() + done, held.size() - done, static_cast<off_t>(frames * 4 + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = errno;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      // The recording is over: its trouble with the disk ended with it, and the pages hear nothing more.
      if (error == 0) {
        if (held_frames > 0) LOG_INFO(sources_recorder_log, "Per-source recording wrote the {} frames it held", held_frames);
        break;
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        LOG_WARN(sources_recorder_log, "Per-source recording could not write the {:.1f} s it held ({}); they are silence",
                 static_cast<double>(held.size()) / static_cast<double>(sources_raw_bytes_per_second),
                 platform::os_error_text(error));
        break;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    frames += held_frames + missed;
  }
  ::close(fd);
  return frames;
}

std::expected<void, std::string> convert_sources_raw(FfmpegLocation& ffmpeg_at,
                                                     const fs::path& raw_path, const fs::path& output) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(std::string("FFmpeg not found"));
  auto temporary = output;
  temporary.replace_extension("part.m4a");
  auto remove_temporary = [&temporary] {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  };
  auto result = platform::run_process({*ffmpeg,
                                       {"-f", "s16le", "-ar", "16000", "-ac", "2", "-i", ffmpeg_file_argument(raw_path), "-c:a",
                                        "aac", "-b:a", "64k", "-y", ffmpeg_file_argument(temporary)}});
  if (!result) return std::unexpected(result.error().message);
  std::error_code error;
  if (!result->status.success() || !fs::exists(temporary, error)) {
    remove_temporary();
    return std::unexpected("FFmpeg failed: " + ffmpeg_error_text(result->err));
  }
  auto placed = platform::place_written_file(temporary, output);
  if (!platform::stands_in_place(placed)) {
    remove_temporary();
    return std::unexpected("could not finalise sources file: " + placed.error().text);
  }
  if (!placed) LOG_WARN(sources_recorder_log, "{}; the sources file is kept", placed.error().text);
  fs::remove(raw_path, error);
  if (error) LOG_WARN(sources_recorder_log, "Failed to remove temporary source recording");
  LOG_INFO(sources_recorder_log, "Per-source recording written");
  return {};
}

}  // namespace tovrinax::audio
