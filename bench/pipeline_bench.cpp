// The recording pipeline over four hours of two-source audio: capture-buffer processing of both
// streams (10 ms buffers, the microphone filtered and levelled), voice detection per source, the
// mix and the side-recording decimation, with the outputs drained as the saver would. Prints the
// CPU time per second of audio over the first 15 minutes, the last 15 (in the fourth hour) and the
// whole; the goal is at most 0.8 % of one core without transcription, and the same at the end as
// at the start. A quarter hour of audio passes in a few seconds, and on a shared machine one such
// window costs up to a fifth more or less than its neighbours with nothing in the pipeline growing:
// the end is compared with the start by the median of the last hour's quarter hours against the
// first hour's, and the spread of all of them is printed beside it.
//   pipeline_bench [SECONDS (14400)] [novad]
#include "goals.hpp"

#include "audio/pipeline/pipeline.hpp"
#include "core/onnx_runtime.hpp"

#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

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
  double seconds = argc > 1 ? std::atof(argv[1]) : 4 * 3600.0;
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
  if (auto started = start_audio_pipeline(handle, {.recording_state = state,
                                                   .speech_out = std::move(speech_tx),
                                                   .mixed_out = std::move(mixed_tx),
                                                   .sources_out = std::move(sources_tx),
                                                   .microphone = {"Bench mic", "Wired"},
                                                   .system = {"Bench speakers", "Wired"},
                                                   .switches = {with_vad, with_vad, with_vad}});
      !started) {
    std::fprintf(stderr, "pipeline: %s\n", started.error().c_str());
    return 1;
  }
  auto sink = std::make_shared<PipelineCaptureSink>(state, handle.hand_over);
  auto mic_device = std::make_shared<const AudioDevice>(AudioDevice{"Bench mic"});
  auto system_device = std::make_shared<const AudioDevice>(AudioDevice{"Bench speakers"});
  auto mic = open_device_stream(mic_device, sink, {.sample_rate = 48000, .channels = 1}, DeviceType::Microphone);
  auto system = open_device_stream(system_device, sink, {.sample_rate = 48000, .channels = 2}, DeviceType::System);

  // Talk-like bursts: a few seconds of modulated noise, then a pause, differently on each side. The
  // noise is drawn once, so that drawing it is not counted as the pipeline's cost.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> noise_table(48000 * 7 + 1);
  for (auto& value : noise_table) value = noise(random);
  std::vector<float> mic_buffer(480), system_buffer(960);
  auto wall_start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  auto buffers = static_cast<std::size_t>(seconds * 100);
  // CPU per quarter hour of audio (or quarter of a shorter run), the run's whole windows.
  const std::size_t quarter = std::max<std::size_t>(1, std::min<std::size_t>(buffers / 4, 900 * 100));
  std::vector<double> window_cpu;
  double window_start_cpu = cpu_start;
  std::size_t at = 0;
  double phase = 0;
  for (std::size_t b = 0; b < buffers; ++b) {
    if (b > 0 && b % quarter == 0) {
      const double now = cpu_seconds();
      window_cpu.push_back(now - window_start_cpu);
      window_start_cpu = now;
    }
    bool mic_talks = (b / 300) % 3 == 0, system_talks = (b / 400) % 2 == 1;
    for (std::size_t i = 0; i < 480; ++i) {
      // The phase wraps, so the signal (and the cost of the sine) is the same in every hour.
      phase = phase + 0.0005 < 2 * std::numbers::pi ? phase + 0.0005 : phase + 0.0005 - 2 * std::numbers::pi;
      float envelope = 0.5f + 0.5f * static_cast<float>(std::sin(phase));
      float a = noise_table[at], c = noise_table[at + 1];
      at = at + 2 < noise_table.size() - 1 ? at + 2 : 0;
      mic_buffer[i] = mic_talks ? a * envelope : a * 0.01f;
      float s = system_talks ? c * envelope : 0.0f;
      system_buffer[2 * i] = system_buffer[2 * i + 1] = s;
    }
    sink->process_captured_buffer(*mic, mic_buffer);
    sink->process_captured_buffer(*system, system_buffer);
    while (handle.hand_over->queued_samples.load() > hand_over_capacity_samples / 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (buffers % quarter == 0) window_cpu.push_back(cpu_seconds() - window_start_cpu);
  mark_recording_stopped(*state);
  stop_audio_pipeline(handle);
  for (auto& thread : drains) thread.join();
  double cpu = cpu_seconds() - cpu_start;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("pipeline%s: %.0f s of two-source audio in %.1f s wall (%.0fx real time), %.1f s CPU\n",
              with_vad ? "" : " without voice detection", seconds, wall, seconds / wall, cpu);
  auto share = [](double cpu_seconds_spent, double audio_seconds) { return cpu_seconds_spent / audio_seconds * 100.0; };
  double quarter_seconds = static_cast<double>(quarter) / 100.0;
  std::vector<double> windows;
  for (double spent : window_cpu) windows.push_back(share(spent, quarter_seconds));
  double first = windows.front(), last = windows.back();
  // An hour's quarter hours at each end, or fewer when the run has less than two hours.
  const auto hour = static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, windows.size() / 2));
  double start = bench::median({windows.begin(), windows.begin() + hour});
  double end = bench::median({windows.end() - hour, windows.end()});
  double whole = share(cpu, seconds);
  auto figure = [](double percent) { return fmt::format("{:.2f}% of one core ({:.2f} ms per s)", percent, percent * 10); };
  bench::Goals goals;
  goals.judge(fmt::format("CPU, audio seconds 0 to {:.0f}", quarter_seconds).c_str(), figure(first), "<= 0.8%",
              first <= 0.8);
  const double last_end = quarter_seconds * static_cast<double>(windows.size());
  goals.judge(fmt::format("CPU, audio seconds {:.0f} to {:.0f}", last_end - quarter_seconds, last_end).c_str(),
              figure(last), "<= 0.8%", last <= 0.8);
  goals.show("CPU, quarter hours, lowest to highest",
             fmt::format("{:.2f}% to {:.2f}% ({} of them)", *std::ranges::min_element(windows),
                         *std::ranges::max_element(windows), windows.size()));
  goals.judge(fmt::format("CPU, end vs start, medians of {} quarters", hour).c_str(),
              fmt::format("{:.2f}x ({:.2f}% vs {:.2f}%)", end / start, end, start), "<= 1.2x", end <= 1.2 * start);
  goals.judge("CPU, the whole run", figure(whole), "<= 0.8%", whole <= 0.8);
  auto drops = handle.hand_over ? handle.hand_over->dropped_buffers.load() : 0;
  goals.judge("hand-over drops", fmt::format("{} buffers", static_cast<unsigned long long>(drops)), "0", drops == 0);
  return goals.exit_status();
}
