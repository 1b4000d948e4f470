// A whole recording from two WAV files, through the capture sink, the pipeline and the saver:
// speech chunks where the speech is, and the audio file and the side recording as long as the input.
#include "audio/pipeline/pipeline.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording_parts.hpp"
#include "core/events.hpp"
#include "core/onnx_runtime.hpp"
#include "testing/audio_tools.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace tovrinax::audio {
namespace {
using tovrinax::testing::TempDir;

constexpr std::size_t pipeline_window = 28800;  // 600 ms at 48 kHz

std::shared_ptr<const AudioDevice> named_device(const std::string& name) {
  return std::make_shared<const AudioDevice>(AudioDevice{name, std::nullopt, AudioDeviceType::Input, false});
}

class PipelineIntoSaver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
    ASSERT_TRUE(runtime) << runtime.error();
  }
};

// Seconds from the start of `samples` to the first 30 ms above -45 dBFS.
double onset_seconds(const std::vector<float>& samples, int rate) {
  std::size_t frame = static_cast<std::size_t>(rate) * 30 / 1000;
  for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
    double sum = 0;
    for (std::size_t i = start; i < start + frame; ++i) sum += samples[i] * samples[i];
    if (10 * std::log10(sum / static_cast<double>(frame) + 1e-12) > -45)
      return static_cast<double>(start) / rate;
  }
  return -1;
}

TEST_F(PipelineIntoSaver, two_wav_sources_give_speech_chunks_a_full_length_audio_file_and_the_last_words) {
  // The microphone: speech after 1 s, cut off in the middle of its last words, so that 400 ms of
  // speech stay below one window at the end. The system audio: stereo at 44.1 kHz (downmixed and
  // resampled), speech after 1 s.
  auto mic = testing::spoken("Good morning everyone, thank you for joining the planning meeting today.", 48000, 1.0);
  std::size_t cut = (mic.size() * 8 / 10) / pipeline_window * pipeline_window + pipeline_window * 2 / 3;
  ASSERT_LT(cut, mic.size());
  mic.resize(cut);
  double tail_energy = 0;
  for (std::size_t i = cut - 4800; i < cut; ++i) tail_energy += mic[i] * mic[i];
  ASSERT_GT(tail_energy / 4800, 1e-4) << "the microphone must end in the middle of speech";
  auto system_mono = testing::spoken("The numbers look strong.", 44100, 1.0);
  // The microphone ends last, so nothing but the end of the input brings out its last 400 ms.
  ASSERT_GT(static_cast<double>(mic.size()) / 48000.0, static_cast<double>(system_mono.size()) / 44100.0 + 0.7);
  std::vector<float> system;
  for (float x : system_mono) system.insert(system.end(), {x, x});

  TempDir dir;
  auto state = new_recording_state();
  auto saver = std::make_shared<RecordingSaver>();
  saver->meeting_name = "Pipeline check";
  saver->recordings_folder = dir.path();
  auto [speech_tx, speech_rx] = make_channel<SpeechChunk>();
  auto [mixed_tx, mixed_rx] = make_channel<std::vector<float>>();
  auto [sources_tx, sources_rx] = make_channel<SourceFrames>();
  EXPECT_TRUE(saver->start_accumulation(true, std::move(mixed_rx)));
  start_sources_recorder(*saver, std::move(sources_rx));
  mark_recording_started(*state);
  AudioPipelineHandle handle;
  auto started = start_audio_pipeline(handle, {.recording_state = state,
                                               .speech_out = std::move(speech_tx),
                                               .mixed_out = std::move(mixed_tx),
                                               .sources_out = std::move(sources_tx),
                                               .microphone = {"Desk mic", "Usb"},
                                               .system = {"Speakers", "Bluetooth"},
                                               .switches = {true, true, false}});
  ASSERT_TRUE(started) << started.error();

  auto sink = std::make_shared<PipelineCaptureSink>(state, handle.hand_over);
  auto mic_context = open_device_stream(named_device("Desk mic"), sink, {.sample_rate = 48000, .channels = 1},
                                        DeviceType::Microphone);
  auto system_context = open_device_stream(named_device("Speakers"), sink, {.sample_rate = 44100, .channels = 2},
                                           DeviceType::System);
  // 10 ms buffers of each stream in time order, as two capture threads would deliver them, no
  // faster than the pipeline takes them.
  std::size_t mic_at = 0, system_at = 0;
  while (mic_at < mic.size() || system_at < system.size()) {
    if (mic_at < mic.size()) {
      auto end = std::min(mic.size(), mic_at + 480);
      sink->process_captured_buffer(*mic_context, std::span<const float>(mic).subspan(mic_at, end - mic_at));
      mic_at = end;
    }
    if (system_at < system.size()) {
      auto end = std::min(system.size(), system_at + 882);
      sink->process_captured_buffer(*system_context,
                                    std::span<const float>(system).subspan(system_at, end - system_at));
      system_at = end;
    }
    while (handle.hand_over->queued_samples.load() > hand_over_capacity_samples / 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(handle.hand_over->dropped_buffers.load(), 0u);
  mark_recording_stopped(*state);
  stop_audio_pipeline(handle);

  std::vector<SpeechChunk> chunks;
  while (auto chunk = speech_rx.try_recv()) chunks.push_back(std::move(*chunk));
  ASSERT_FALSE(chunks.empty());
  const SpeechChunk* first_mic = nullptr;
  const SpeechChunk* first_system = nullptr;
  const SpeechChunk* last_mic = nullptr;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].chunk_id, i);
    EXPECT_EQ(chunks[i].sample_rate, 16000u);
    if (chunks[i].source == DeviceType::Microphone) {
      if (!first_mic) first_mic = &chunks[i];
      last_mic = &chunks[i];
    } else if (!first_system) {
      first_system = &chunks[i];
    }
  }
  ASSERT_TRUE(first_mic && first_system);
  // Chunks start where the speech starts, less the detector's 300 ms of lead-in.
  double mic_onset = onset_seconds(mic, 48000);
  double system_onset = onset_seconds(system_mono, 44100);
  EXPECT_NEAR(first_mic->time, mic_onset - 0.3, 0.35);
  EXPECT_NEAR(first_system->time, system_onset - 0.3, 0.35);
  // The last microphone chunk reaches the end of the input, cut-off word included.
  double mic_seconds = static_cast<double>(mic.size()) / 48000.0;
  double last_end = last_mic->time + static_cast<double>(last_mic->samples.size()) / 16000.0;
  EXPECT_GE(last_end, mic_seconds - 0.05);

  EventBus events;
  auto folder = saver->meeting_folder().value();
  auto finalized = finalize_recording_files(*saver, std::nullopt, events);
  ASSERT_TRUE(finalized) << finalized.error();
  double input_seconds = std::max(mic_seconds, static_cast<double>(system_mono.size()) / 44100.0);
  EXPECT_NEAR(testing::probe(folder / "audio.mp4").duration, input_seconds, 0.2);
  EXPECT_NEAR(testing::probe(folder / "sources.m4a").duration, input_seconds, 0.2);
}

}  // namespace
}  // namespace tovrinax::audio
