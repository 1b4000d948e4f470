// The recording pipeline over an hour of two-source audio: capture-buffer processing of both
// streams (10 ms buffers, the microphone filtered and levelled), voice detection per source, the
// mix and the side-recording decimation, with the outputs drained as the saver would. Prints the
// CPU time per second of audio; the goal is under 2 % of one core without transcription.
#include "audio/pipeline.hpp"
#include "core/onnx_runtime.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>
#include <thread>

using namespace tovrinax;
using namespace tovrinax::audio;

namespace {
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <class T>
std::thread drain(Receiver<T> receiver) {
  return std::thread([r = std::move(receiver)]() mutable {
    while (r.recv()) {
    }
  });
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
  // "novad" leaves voice detection out, to tell its share of the cost from the rest.
  bool with_vad = !(argc > 2 && std::string_view(argv[2]) == "novad");
  auto runtime = initialize_onnx_runtime(ONNX_RUNTIME_LIBRARY);
  if (!runtime) {
    std::fprintf(stderr, "ONNX Runtime: %s\n", runtime.error().c_str());
    return 1;
  }
  auto state = new_recording_state();
  auto [speech_tx, speech_rx] = make_channel<SpeechChunk>();
  auto [mixed_tx, mixed_rx] = make_channel<std::vector<float>>();
  auto [sources_tx, sources_rx] = make_channel<SourceFrames>();
  std::vector<std::thread> drains;
  drains.push_back(drain(std::move(speech_rx)));
  drains.push_back(drain(std::move(mixed_rx)));
  drains.push_back(drain(std::move(sources_rx)));
  mark_recording_started(*state);
  AudioPipelineHandle handle;
  if (auto started = start_audio_pipeline(handle, state, std::move(speech_tx), 48000, std::move(mixed_tx),
                                          {"Bench mic", "Wired"}, {"Bench speakers", "Wired"}, {with_vad, with_vad, with_vad},
                                          std::move(sources_tx));
      !started) {
    std::fprintf(stderr, "pipeline: %s\n", started.error().c_str());
    return 1;
  }
  auto sink = std::make_shared<PipelineCaptureSink>(state, handle.hand_over);
  auto mic_device = std::make_shared<const AudioDevice>(AudioDevice{"Bench mic"});
  auto system_device = std::make_shared<const AudioDevice>(AudioDevice{"Bench speakers"});
  auto mic = open_device_stream(mic_device, sink, 48000, 1, DeviceType::Microphone);
  auto system = open_device_stream(system_device, sink, 48000, 2, DeviceType::System);

  // Talk-like bursts: a few seconds of modulated noise, then a pause, differently on each side.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> mic_buffer(480), system_buffer(960);
  auto wall_start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  auto buffers = static_cast<std::size_t>(seconds * 100);
  for (std::size_t b = 0; b < buffers; ++b) {
    bool mic_talks = (b / 300) % 3 == 0, system_talks = (b / 400) % 2 == 1;
    for (std::size_t i = 0; i < 480; ++i) {
      float envelope = 0.5f + 0.5f * std::sin(static_cast<float>(b * 480 + i) * 0.0005f);
      mic_buffer[i] = mic_talks ? noise(random) * envelope : noise(random) * 0.01f;
      float s = system_talks ? noise(random) * envelope : 0.0f;
      system_buffer[2 * i] = system_buffer[2 * i + 1] = s;
    }
    sink->process_captured_buffer(*mic, mic_buffer);
    sink->process_captured_buffer(*system, system_buffer);
    while (handle.hand_over->queued_samples.load() > hand_over_capacity_samples / 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mark_recording_stopped(*state);
  stop_audio_pipeline(handle);
  for (auto& thread : drains) thread.join();
  double cpu = cpu_seconds() - cpu_start;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("pipeline%s: %.0f s of two-source audio in %.1f s wall (%.0fx real time), %.1f s CPU\n", with_vad ? "" : " without voice detection", seconds, wall,
              seconds / wall, cpu);
  std::printf("CPU time per second of audio: %.2f ms (%.2f%% of one core; goal under 2%%)\n", cpu / seconds * 1000.0,
              cpu / seconds * 100.0);
  std::printf("hand-over drops: %llu buffers\n",
              static_cast<unsigned long long>(handle.hand_over ? handle.hand_over->dropped_buffers.load() : 0));
  return 0;
}
