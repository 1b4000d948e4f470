/*
 * Feeds the guard synthetic system output and asks it about microphone segments whose loudness
 * either follows that output or has a shape of its own. The audio is noise scaled by one gain per
 * 20 ms frame, so a test controls the loudness curve while the waveforms stay unrelated. Fixed
 * seeds make each run see the same numbers.
 */
#include "audio/pipeline/echo_guard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace tovrinax::audio {
namespace {

// A noise burst whose loudness changes every 20 ms by a fixed envelope, at `rate` Hz.
std::vector<float> enveloped_noise(const std::vector<float>& envelope, unsigned rate, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // One 20 ms frame: 960 samples at 48000 Hz, 320 at 16000 Hz.
  std::size_t frame = rate / 50;
  std::vector<float> out;
  for (float gain : envelope)
    for (std::size_t i = 0; i < frame; ++i) out.push_back(gain * noise(random));
  return out;
}

std::vector<float> random_envelope(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  // Even the lowest gain gives noise of about -39 dB, well above the -55 dB under which output
  // counts as quiet.
  std::uniform_real_distribution<float> level(0.02f, 0.5f);
  std::vector<float> envelope(frames);
  for (auto& gain : envelope) gain = level(random);
  return envelope;
}

TEST(EchoGuard, turns_system_output_into_20_ms_levels) {
  auto guard = new_echo_guard(48000);
  EXPECT_EQ(guard.frame_len, 960u);
  push_echo_guard_levels(guard, std::vector<float>(959, 0.0f));
  EXPECT_TRUE(guard.levels.empty());
  // The 959 samples kept from the call before and this one complete the first frame.
  push_echo_guard_levels(guard, std::vector<float>(1, 0.0f));
  ASSERT_EQ(guard.levels.size(), 1u);
  EXPECT_FLOAT_EQ(guard.levels[0], -100.0f);

  auto fresh = new_echo_guard(48000);
  push_echo_guard_levels(fresh, std::vector<float>(2000, 0.5f));
  EXPECT_EQ(fresh.levels.size(), 2u);
  // 2000 samples are two frames of 960, with 80 left waiting for the next push.
  EXPECT_EQ(fresh.pending_samples.size(), 80u);
  EXPECT_NEAR(fresh.levels[0], 10 * std::log10(0.25), 1e-4);

  auto full = new_echo_guard(48000);
  // One frame more than the history holds, so exactly one level is dropped and counted.
  push_echo_guard_levels(full, std::vector<float>(6001 * 960, 0.1f));
  EXPECT_EQ(full.levels.size(), 6000u);
  EXPECT_EQ(full.dropped_levels, 1u);
}

class EchoGuardSegments : public ::testing::Test {
 protected:
  // Ten seconds of system output with a changing loudness.
  void SetUp() override {
    envelope = random_envelope(500, 7);
    push_echo_guard_levels(guard, enveloped_noise(envelope, 48000, 1));
  }
  // A microphone segment of `frames` 20-ms frames starting at frame `start` of the system output,
  // following its envelope `lag` frames later.
  std::vector<float> echo_of(std::size_t start, std::size_t frames, int lag = 0) {
    // The range must stay inside the 500 frames of the envelope: lag at most start, and start -
    // lag + frames at most 500.
    std::vector<float> part(envelope.begin() + static_cast<std::ptrdiff_t>(start - lag),
                            envelope.begin() + static_cast<std::ptrdiff_t>(start - lag + frames));
    // A constant factor only shifts all dB levels by the same amount, about -10.5 dB, and the
    // correlation subtracts the mean.
    for (auto& gain : part) gain *= 0.3f;  // the room makes it quieter
    return enveloped_noise(part, 16000, 99);
  }
  EchoGuard guard = new_echo_guard(48000);
  std::vector<float> envelope;
};

TEST_F(EchoGuardSegments, a_segment_following_the_output_100_ms_later_is_an_echo) {
  // Frame 200 starts at 4000 ms, and a lag of 5 frames is the 100 ms delay.
  auto verdict = is_echo_segment(guard, echo_of(200, 50, 5), 200 * 20.0);
  EXPECT_TRUE(verdict.is_echo);
  EXPECT_GT(verdict.best_correlation, 0.9f);
  // Own speech with a loudness of its own is kept.
  auto own = enveloped_noise(random_envelope(50, 3), 16000, 5);
  EXPECT_FALSE(is_echo_segment(guard, own, 200 * 20.0).is_echo);
}

TEST_F(EchoGuardSegments, short_segments_quiet_output_and_flat_levels_are_never_echoes) {
  auto segment = echo_of(100, 15);
  // 4799 samples hold only 14 whole frames, one short of the minimum; a single sample more makes
  // 15 and the same audio is judged an echo.
  EXPECT_FALSE(is_echo_segment(guard, std::span(segment).first(4799), 100 * 20.0).is_echo);
  EXPECT_TRUE(is_echo_segment(guard, std::span(segment).first(4800), 100 * 20.0).is_echo);

  auto silent_output = new_echo_guard(48000);
  // Noise at this gain lies near -71 dB, so no lag has enough loud output to be compared.
  push_echo_guard_levels(silent_output, enveloped_noise(std::vector<float>(500, 0.0005f), 48000, 1));
  EXPECT_FALSE(is_echo_segment(silent_output, echo_of(200, 50), 200 * 20.0).is_echo);

  auto flat = new_echo_guard(48000);
  // This output is loud enough, about -14 dB, but its level never changes, so the correlation is
  // set to 0 although lags were compared.
  push_echo_guard_levels(flat, std::vector<float>(500 * 960, 0.2f));
  auto verdict = is_echo_segment(flat, echo_of(200, 50), 200 * 20.0);
  EXPECT_FALSE(verdict.is_echo);
  EXPECT_EQ(verdict.best_correlation, 0.0f);

  // Outside the kept history nothing pairs.
  EXPECT_FALSE(is_echo_segment(guard, echo_of(200, 50), 1e6).is_echo);
  // A NaN start is taken as frame 0, so frames do pair here, but with an unrelated stretch of the
  // envelope, and the correlation stays too low.
  EXPECT_FALSE(is_echo_segment(guard, echo_of(200, 50), std::nan("")).is_echo);
}

TEST_F(EchoGuardSegments, dropping_removes_only_microphone_echoes_and_keeps_the_order) {
  // These local types carry just the members that drop_echo_segments reads, plus an id to tell the
  // survivors apart.
  struct Segment {
    std::vector<float> samples;
    double start_ms = 0;
  };
  struct Tagged {
    DeviceType source;
    Segment segment;
    int id;
  };
  auto echo = echo_of(200, 50);
  auto own = enveloped_noise(random_envelope(50, 3), 16000, 5);
  // Segments 1 and 2 hold the same echoing audio at the same time, so only the source explains why
  // the first stays.
  std::vector<Tagged> segments = {{DeviceType::System, {echo, 4000}, 1},
                                  {DeviceType::Microphone, {echo, 4000}, 2},
                                  {DeviceType::Microphone, {own, 4000}, 3},
                                  {DeviceType::System, {own, 5000}, 4}};
  EXPECT_EQ(drop_echo_segments(segments, guard), 1u);
  std::vector<int> kept;
  for (const auto& segment : segments) kept.push_back(segment.id);
  EXPECT_EQ(kept, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace tovrinax::audio
