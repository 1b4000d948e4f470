// A whole recording on the private test PulseAudio daemon: speech played into the speakers, a
// tone fed into the microphone, both captured by the real streams for 20 s.
#include "audio/recording/recording_manager.hpp"
#include "audio/recording_parts.hpp"
#include "core/events.hpp"
#include "core/onnx_runtime.hpp"
#include "testing/audio_tools.hpp"
#include "testing/pulse_daemon.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// RMS of each channel of a two-channel file between `from` and `to` seconds.
std::pair<double, double> channel_levels(const fs::path& file, double from, double to) {
  auto ffmpeg = platform::find_program_on_path("ffmpeg").value();
  auto decoded = platform::run_process({ffmpeg, {"-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "2", "-ar",
                                                 "16000", "-"}});
  EXPECT_TRUE(decoded && decoded->status.success());
  const auto& bytes = decoded->out;
  double sums[2] = {0, 0};
  std::size_t frames = 0;
  for (std::size_t frame = static_cast<std::size_t>(from * 16000);
       frame < static_cast<std::size_t>(to * 16000) && frame * 4 + 3 < bytes.size(); ++frame, ++frames)
    for (int channel = 0; channel < 2; ++channel) {
      auto at = frame * 4 + static_cast<std::size_t>(channel) * 2;
      auto value = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                             (static_cast<unsigned char>(bytes[at + 1]) << 8));
      sums[channel] += (value / 32768.0) * (value / 32768.0);
    }
  if (!frames) return {0, 0};
  return {std::sqrt(sums[0] / frames), std::sqrt(sums[1] / frames)};
}

TEST(PulseRecording, twenty_seconds_of_speech_in_the_speakers_and_a_tone_in_the_microphone) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  tovrinax::testing::PulseDaemon daemon{48000};
  std::shared_ptr<platform::AudioHost> host = platform::make_pulse_audio_host({.server = daemon.server()});
  tovrinax::testing::TempDir dir;
  auto manager = new_recording_manager(host);
  manager->saver->meeting_name = "Pulse check";
  manager->saver->recordings_folder = dir.path();
  auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Test Microphone", std::nullopt, AudioDeviceType::Input, false});
  auto speakers =
      std::make_shared<const AudioDevice>(AudioDevice{"Test Speakers", std::nullopt, AudioDeviceType::Output, false});

  std::vector<std::int16_t> speech;
  for (float x : testing::spoken("Welcome to the weekly review. Let us start with the sales figures and then move "
                                 "on to the hiring plan for the next quarter.",
                                 48000, 0.0))
    speech.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
  ASSERT_LT(speech.size(), 48000u * 12);

  // The tone under the speech's level, so that the speech stands out in the mix.
  daemon.feed_microphone(440, 0.05);
  auto started_at = std::chrono::steady_clock::now();
  auto speech_rx = start_recording_manager(*manager, mic, speakers, true);
  ASSERT_TRUE(speech_rx) << speech_rx.error().error;
  std::this_thread::sleep_until(started_at + 2s);
  EXPECT_EQ(daemon.play(speech, 48000), 0);
  std::this_thread::sleep_until(started_at + 20s);
  stop_streams_with_flush(*manager);
  // A busy machine may stop capture a little late. The mix cuts a 600 ms window as soon as either
  // source has one and pads the other, so each source may push the end out by up to a window.
  auto captured = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  daemon.stop_feeding();

  std::size_t system_chunks = 0;
  while (auto chunk = speech_rx->try_recv()) system_chunks += chunk->source == DeviceType::System;
  EXPECT_GE(system_chunks, 1u);

  auto folder = manager->saver->meeting_folder().value();
  EventBus events;
  save_recording(*manager, events);
  auto duration = testing::probe(folder / "audio.mp4").duration;
  EXPECT_GT(duration, 19.5);
  EXPECT_LT(duration, captured + 1.2);
  // Both halves of the mix: the microphone's tone all along, the speakers' speech while it played.
  auto [mic_level, system_level] = channel_levels(folder / "sources.m4a", 3.0, 8.0);
  EXPECT_GT(mic_level, 0.01);
  EXPECT_GT(system_level, 0.01);
  auto [late_mic, late_system] = channel_levels(folder / "sources.m4a", 17.0, 19.0);
  EXPECT_GT(late_mic, 0.01);
  EXPECT_LT(late_system, 0.003);
  auto [mixed_level, unused] = channel_levels(folder / "audio.mp4", 3.0, 8.0);
  EXPECT_GT(mixed_level, mic_level);  // speech on top of the tone
}

}  // namespace
}  // namespace tovrinax::audio
