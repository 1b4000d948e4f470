// Drops microphone speech that is only the loudspeakers heard again. The guard keeps the loudness
// of the system output, 20 ms at a time, for the last 120 s; a microphone segment whose loudness
// follows the system output's closely at a small delay (-60 … +400 ms) is an echo. System-output
// segments are never touched.
#pragma once

#include "audio/audio_device.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tovrinax::audio {

struct EchoGuard {
  std::vector<float> pending_samples;  // system output that does not yet fill a frame
  std::deque<float> levels;            // level of each full frame in dB, oldest first
  std::size_t frame_len = 960;         // samples per 20 ms frame
  std::uint64_t dropped_levels = 0;    // levels removed from the front so far
};

inline constexpr std::size_t echo_guard_history_frames = 6000;

// 10 · log10(mean square + 1e-10), in floats: digital silence is -100 dB.
float frame_level_db(std::span<const float> frame);

EchoGuard new_echo_guard(std::uint32_t sample_rate);

// Adds the system output's new samples (at the guard's rate).
void push_echo_guard_levels(EchoGuard& guard, std::span<const float> samples);

struct EchoVerdict {
  bool is_echo = false;
  float best_correlation = 0;
};

// `samples`: the microphone segment at 16 kHz; `start_ms`: its start on the recording's clock.
EchoVerdict is_echo_segment(const EchoGuard& guard, std::span<const float> samples, double start_ms);

// Removes from `segments` the microphone segments that `guard` calls echoes, keeping the order
// of the rest; answers how many were removed. A segment is any record with `source` (DeviceType)
// and `segment.samples` / `segment.start_ms`.
template <class Tagged>
std::size_t drop_echo_segments(std::vector<Tagged>& segments, const EchoGuard& guard) {
  auto removed = std::ranges::remove_if(segments, [&](const Tagged& tagged) {
    return tagged.source == DeviceType::Microphone &&
           is_echo_segment(guard, tagged.segment.samples, static_cast<double>(tagged.segment.start_ms)).is_echo;
  });
  std::size_t count = static_cast<std::size_t>(removed.size());
  segments.erase(removed.begin(), removed.end());
  return count;
}

}  // namespace tovrinax::audio
