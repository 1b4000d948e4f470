/*
 * Measures how loud a microphone is, as the root mean square of a buffer, and keeps the loudest
 * buffer as the result. check_microphone opens its own stream, lets the callback raise a shared
 * peak while it sleeps, then closes the stream and turns the peak into a verdict. The silence
 * watch opens no stream: record_buffer feeds MicLevels, and a delayed task looks at them once.
 */
#include "audio/capture/mic_check.hpp"

#include "audio/capture/discovery.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"

#include <bit>
#include <cmath>
#include <thread>

namespace tovrinax::audio {
namespace {
constexpr std::string_view mic_check_log = "app_lib::audio::mic_check";

// Non-negative floats order like their bit patterns, so a running maximum shared by threads is
// kept as the pattern and raised by compare-and-swap.
void raise_to(std::atomic<std::uint32_t>& bits, float value) {
  std::uint32_t wanted = std::bit_cast<std::uint32_t>(value);
  std::uint32_t seen = bits.load();
  while (wanted > seen && !bits.compare_exchange_weak(seen, wanted)) {
  }
}

// Scales integer samples so that full scale is 1.0: an I16 of 16384 becomes 0.5. U16 is first
// shifted by its midpoint, so 32801 gives 33 / 32768, about 0.001.
template <class T>
std::vector<float> converted(const platform::SampleBuffer& buffer, float offset, float divisor) {
  std::vector<float> out;
  out.reserve(buffer.samples);
  for (T sample : buffer.as<T>()) out.push_back((static_cast<float>(sample) - offset) / divisor);
  return out;
}
}  // namespace

std::string_view mic_check_verdict(float level) {
  if (level < 0.001f) return "silent";
  if (level < 0.01f) return "quiet";
  return "ok";
}

float buffer_rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  float rms = std::sqrt(sum / static_cast<float>(samples.size()));
  // NaN and infinity must not get out: their bit patterns lie above those of all finite
  // non-negative floats, so raise_to would keep them as the peak.
  return std::isfinite(rms) ? rms : 0.0f;
}

std::expected<MicCheckResult, std::string> check_microphone(platform::AudioHost& host,
                                                            const std::optional<std::string>& device_name,
                                                            MicCheckOptions options) {
  AudioDevice device;
  if (!device_name || trim_whitespace(*device_name).empty()) {
    auto fallback = TRY(default_input_device(host));
    device = fallback;
  } else {
    device = AudioDevice{*device_name, std::nullopt, AudioDeviceType::Input, false};
  }
  auto found = TRY(find_device_with_config(host, device));

  using platform::SampleFormat;
  const auto format = found.config.sample_format;
  // Refused before a stream is opened, because on_data converts just these four formats.
  if (format != SampleFormat::I16 && format != SampleFormat::U16 && format != SampleFormat::I32 &&
      format != SampleFormat::F32)
    return std::unexpected(fmt::format("unsupported sample format {}", sample_format_name(format)));

  // Zero is the bit pattern of 0.0f, so a stream that delivers nothing is judged "silent". The
  // callback shares ownership of the value.
  auto level = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto on_data = [level](const platform::SampleBuffer& buffer) {
    if (buffer.samples == 0) return;
    switch (buffer.format) {
      case SampleFormat::F32: raise_to(*level, buffer_rms(buffer.as<float>())); break;
      case SampleFormat::I16: raise_to(*level, buffer_rms(converted<std::int16_t>(buffer, 0.0f, 32768.0f))); break;
      case SampleFormat::U16: raise_to(*level, buffer_rms(converted<std::uint16_t>(buffer, 32768.0f, 32768.0f))); break;
      case SampleFormat::I32: raise_to(*level, buffer_rms(converted<std::int32_t>(buffer, 0.0f, 2147483648.0f))); break;
      default: break;
    }
  };
  auto on_error = [](const std::string& error) { LOG_WARN(mic_check_log, "microphone check: {}", error); };
  auto stream = TRY(host.build_input_stream(found.device, found.config, on_data, on_error));
  TRY(stream->start());
  std::this_thread::sleep_for(options.listen);
  stream.reset();
  float measured = std::bit_cast<float>(level->load());
  return MicCheckResult{std::string(mic_check_verdict(measured)), measured};
}

void MicLevels::record_buffer(float rms) {
  // The peak goes first because the watch reads the count before the peak. In the other order a
  // loud first buffer could be counted while the peak is still 0 and be reported as silence.
  raise_to(peak_rms_bits_, rms);
  buffer_count_.fetch_add(1);
}

void MicLevels::reset() {
  peak_rms_bits_.store(0);
  buffer_count_.store(0);
}

float MicLevels::peak_rms() const { return std::bit_cast<float>(peak_rms_bits_.load()); }
std::uint64_t MicLevels::buffer_count() const { return buffer_count_.load(); }

std::shared_ptr<MicLevels> mic_levels(App& app) { return app.state().get_or_make<MicLevels>(); }

void start_mic_silence_watch(App& app, std::function<bool()> is_recording, std::chrono::milliseconds delay) {
  auto levels = mic_levels(app);
  // The first watch gets 1, the next 2. Raising the number before the reset means a watch that
  // looks afterwards already finds itself outdated.
  std::uint64_t own = levels->watch_generation.fetch_add(1) + 1;
  levels->reset();
  // The weak handle keeps a waiting task from holding the App alive.
  app.runtime().spawn_after(delay, [handle = app.weak_from_this(), levels, own, is_recording = std::move(is_recording)] {
    auto app = handle.lock();
    if (!app) return;
    // Without the count, a peak of 0 from no buffers at all would pass for silence.
    bool silent = levels->watch_generation.load() == own && is_recording() && levels->buffer_count() > 0 &&
                  levels->peak_rms() < 0.0001f;
    if (!silent) return;
    app->events().emit<"mic-silent">(NoDetails{});
  });
}

}  // namespace tovrinax::audio
