/*
 * Decides whether a microphone segment is an echo by correlating its loudness curve with that of
 * the system output at a range of delays. Both sides are reduced to one dB level per 20 ms, so
 * their sample rates may differ. Output frames are numbered from the first sample pushed, and a
 * segment's start_ms is turned into the same numbering, so both must count from the same moment.
 * The verdict only reads the guard, while pushing changes it, and no locking is done here.
 */
#include "audio/pipeline/echo_guard.hpp"

#include <cmath>
#include <limits>

namespace tovrinax::audio {
namespace {
constexpr std::size_t microphone_frame = 320;  // 20 ms at 16 kHz
constexpr std::size_t min_frames = 15;          // 300 ms
constexpr int lowest_lag = -3;
constexpr int highest_lag = 20;
constexpr float quiet_db = -55.0f;
constexpr float echo_correlation = 0.6f;

std::int64_t start_frame_of(double start_ms) {
  double frame = std::round(start_ms / 20.0);
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(frame)) return 0;
  // As a double the largest int64 rounds up to 2^63, which no longer fits, so equality has to be
  // caught as well.
  if (frame >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  if (frame <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frame);
}
}  // namespace

float frame_level_db(std::span<const float> frame) {
  float sum = 0.0f;
  for (float s : frame) sum += s * s;
  // An empty frame is divided by 1 instead of 0 and comes out as -100 dB.
  float n = static_cast<float>(std::max<std::size_t>(frame.size(), 1));
  return 10.0f * std::log10(sum / n + 1e-10f);
}

EchoGuard new_echo_guard(std::uint32_t sample_rate) {
  EchoGuard guard;
  // The length is at least 1, because with a length of 0 the loop that consumes frames would never
  // end.
  guard.frame_len = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(sample_rate) * 20.0 / 1000.0));
  return guard;
}

void push_echo_guard_levels(EchoGuard& guard, std::span<const float> samples) {
  auto& pending = guard.pending_samples;
  pending.insert(pending.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  for (; pending.size() - at >= guard.frame_len; at += guard.frame_len)
    guard.levels.push_back(frame_level_db(std::span(pending).subspan(at, guard.frame_len)));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  while (guard.levels.size() > echo_guard_history_frames) {
    guard.levels.pop_front();
    // Keeps the numbering stable: levels[0] is always output frame number dropped_levels.
    ++guard.dropped_levels;
  }
}

EchoVerdict is_echo_segment(const EchoGuard& guard, std::span<const float> samples, double start_ms) {
  const std::size_t n = samples.size() / microphone_frame;
  if (n < min_frames) return {};
  std::vector<float> mic(n);
  for (std::size_t k = 0; k < n; ++k) mic[k] = frame_level_db(samples.subspan(k * microphone_frame, microphone_frame));

  const std::int64_t start_frame = start_frame_of(start_ms);
  const auto oldest = static_cast<std::int64_t>(guard.dropped_levels);
  const auto newest = oldest + static_cast<std::int64_t>(guard.levels.size());  // one past
  bool any_lag = false;
  float best = -std::numeric_limits<float>::infinity();
  std::vector<float> paired_mic;
  std::vector<float> paired_sys;
  // A positive lag pairs microphone frame k with output from lag frames earlier, the sound's way
  // through the room.
  for (int lag = lowest_lag; lag <= highest_lag; ++lag) {
    paired_mic.clear();
    paired_sys.clear();
    for (std::size_t k = 0; k < n; ++k) {
      // Saturating: a start far outside the history pairs nothing instead of wrapping around.
      std::int64_t frame = 0;
      if (__builtin_add_overflow(start_frame, static_cast<std::int64_t>(k) - lag, &frame)) continue;
      if (frame < oldest || frame >= newest) continue;
      paired_mic.push_back(mic[k]);
      paired_sys.push_back(guard.levels[static_cast<std::size_t>(frame - oldest)]);
    }
    const std::size_t c = paired_mic.size();
    // A lag counts only if at least 80 % of the frames found a partner, for example 40 of 50.
    if (static_cast<double>(c) < 0.8 * static_cast<double>(n)) continue;
    std::size_t loud = std::ranges::count_if(paired_sys, [](float level) { return level > quiet_db; });
    // At least half of the paired output must be above quiet_db; exactly half is enough.
    if (loud * 2 < c) continue;
    float mean_mic = 0.0f;
    float mean_sys = 0.0f;
    for (std::size_t i = 0; i < c; ++i) {
      mean_mic += paired_mic[i];
      mean_sys += paired_sys[i];
    }
    mean_mic /= static_cast<float>(c);
    mean_sys /= static_cast<float>(c);
    float cov = 0.0f;
    float dm = 0.0f;
    float ds = 0.0f;
    for (std::size_t i = 0; i < c; ++i) {
      float a = paired_mic[i] - mean_mic;
      float b = paired_sys[i] - mean_sys;
      cov += a * b;
      dm += a * a;
      ds += b * b;
    }
    // A curve that hardly varies has no shape to compare; calling it uncorrelated also avoids
    // dividing by zero.
    float flat = 0.001f * static_cast<float>(c);
    float r = (dm < flat || ds < flat) ? 0.0f : cov / (std::sqrt(ds) * std::sqrt(dm));
    any_lag = true;
    best = std::max(best, r);
  }
  // With no usable lag, best is still minus infinity and must not be reported.
  if (!any_lag) return {};
  return {best >= echo_correlation, best};
}

}  // namespace tovrinax::audio
