/*
 * Turns a device into a running capture stream and takes it down again. create_capture_streams
 * looks up the device and its config, lets open_device_stream prepare the state kept across
 * buffers, has build_capture_stream bind that state to the host's callbacks, and only then starts
 * the stream. From then on each delivered buffer is converted to floats if needed and passed to
 * the sink together with the context. The callbacks share ownership of the context, so it lives
 * until they are released, which stopping brings about by dropping the stream.
 */
#include "audio/capture/stream.hpp"

#include "audio/capture/device_detection.hpp"
#include "core/log.hpp"
#include "records/caught.hpp"

namespace tovrinax::audio {
namespace {
constexpr std::string_view stream_target = "app_lib::audio::stream";
constexpr std::string_view pipeline_target = "app_lib::audio::pipeline";

using platform::SampleFormat;

// T must match buffer.format, since the samples are read as T.
template <class T>
std::vector<float> scaled(const platform::SampleBuffer& buffer, float divisor) {
  auto samples = buffer.as<T>();
  std::vector<float> out;
  out.reserve(samples.size());
  for (T sample : samples) out.push_back(static_cast<float>(sample) / divisor);
  return out;
}
}  // namespace

std::vector<float> samples_to_float(const platform::SampleBuffer& buffer) {
  switch (buffer.format) {
    case SampleFormat::F32: {
      auto samples = buffer.as<float>();
      return {samples.begin(), samples.end()};
    }
    // The negative end falls slightly below -1: -32768 / 32767 ≈ -1.00003, and -128 / 127 ≈
    // -1.0079 for 8 bits. Nothing is clamped, so a sink must accept such values.
    case SampleFormat::I16: return scaled<std::int16_t>(buffer, 32767.0f);
    case SampleFormat::I8: return scaled<std::int8_t>(buffer, 127.0f);
    case SampleFormat::I32: {
      auto samples = buffer.as<std::int32_t>();
      std::vector<float> out;
      out.reserve(samples.size());
      // A float cannot hold every 32-bit value, so the division is done in double, where it is
      // exact, and only the last narrowing rounds: 2^30 gives 0.5, and 2^31 - 1 rounds up to 1.0.
      for (std::int32_t sample : samples) out.push_back(static_cast<float>(static_cast<double>(sample) / 2147483648.0));
      return out;
    }
    // Other formats give an empty result; build_capture_stream refuses them before a stream
    // exists.
    default: return {};
  }
}

std::shared_ptr<CaptureContext> open_device_stream(std::shared_ptr<const AudioDevice> device,
                                                   std::shared_ptr<CaptureSink> sink, DeviceFormat format,
                                                   DeviceType device_type) {
  const auto [sample_rate, channels] = format;
  const std::string& name = device->name;
  const auto type = device_type_name(device_type);
  auto kind = classify_audio_device(name, resampler_chunk_frames, sample_rate);
  auto context = std::make_shared<CaptureContext>();
  std::optional<ResamplerQuality> quality;
  if (sample_rate != pipeline_sample_rate) {
    LOG_WARN(pipeline_target, "⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️");
    LOG_WARN(pipeline_target, "🔄 [{}] Audio device '{}' ({}) reports {} Hz (pipeline expects {} Hz)", type, name,
             device_kind_name(kind), sample_rate, pipeline_sample_rate);
    LOG_WARN(pipeline_target, "🔄 Automatic resampling will be applied: {} Hz → {} Hz", sample_rate,
             pipeline_sample_rate);
    // A rate of 0 would divide by zero here. For 44100 Hz the ratio is 48000 / 44100 ≈ 1.088. The
    // quality found is only logged; the resampler below is created from the two rates and the
    // chunk size.
    if (sample_rate > 0) {
      quality = resampler_quality(static_cast<double>(pipeline_sample_rate) / sample_rate);
      LOG_INFO(pipeline_target, "   Resampling strategy: {}", quality->description);
    }
  } else {
    LOG_INFO(pipeline_target, "✅ [{}] Audio device '{}' ({}) uses {} Hz (matches pipeline)", type, name,
             device_kind_name(kind), sample_rate);
  }

  if (device_type == DeviceType::System) {
    LOG_INFO(pipeline_target, "ℹ️ System audio '{}' captured raw (no enhancement)", name);
  } else {
    LOG_INFO(pipeline_target, "ℹ️ RNNoise noise suppression DISABLED for microphone '{}' (flag: RNNOISE_APPLY_ENABLED=false)",
             name);
    LOG_INFO(pipeline_target, "   Whisper handles noise well internally - RNNoise is optional");
    // Designed for 48000 Hz, not for the device rate, so it belongs after the resampling; at
    // another rate the 80 Hz cutoff would shift.
    context->high_pass.value = new_high_pass_filter(80.0f, static_cast<float>(pipeline_sample_rate));
    LOG_INFO(pipeline_target, "✅ High-pass filter initialized for microphone '{}' (cutoff: 80 Hz)", name);
    // One channel at 48000 Hz: the levelling expects audio already downmixed and resampled.
    if (auto normalizer = new_loudness_normalizer(1, pipeline_sample_rate)) {
      context->normalizer.value = std::move(*normalizer);
      LOG_INFO(pipeline_target, "✅ EBU R128 normalizer initialized for microphone '{}' (target: -23 LUFS)", name);
    } else {
      LOG_WARN(pipeline_target, "⚠️ Failed to create normalizer for microphone: {}, normalization disabled",
               normalizer.error());
    }
  }

  if (sample_rate != pipeline_sample_rate) {
    auto resampler = PersistentResampler::create(sample_rate, pipeline_sample_rate, resampler_chunk_frames);
    if (resampler) {
      context->resampler.value = std::move(*resampler);
      LOG_INFO(pipeline_target, "✅ Persistent resampler initialized for '{}' ({}Hz → {}Hz, chunk_size={})", name,
               sample_rate, pipeline_sample_rate, resampler_chunk_frames);
      LOG_INFO(pipeline_target, "   Buffering enabled for variable-size chunks (e.g., 320, 512, 1024, etc.).");
    } else {
      LOG_WARN(pipeline_target, "⚠️ Failed to create persistent resampler: {}, will use fallback", resampler.error());
    }
  }

  context->device = std::move(device);
  context->sink = std::move(sink);
  context->sample_rate = sample_rate;
  context->channels = channels;
  context->device_type = device_type;
  // Follows the rates alone, so it is true even when the resampler could not be created. A sink
  // has to look at both.
  context->needs_resampling = sample_rate != pipeline_sample_rate;
  context->resampler_input.value.reserve(1024);
  return context;
}

std::expected<std::unique_ptr<platform::AudioHostStream>, std::string> build_capture_stream(
    platform::AudioHost& host, const platform::AudioHostDevice& device, const platform::StreamConfig& config,
    std::shared_ptr<CaptureContext> context) {
  // Refused before the host is asked: samples_to_float would turn such buffers into empty ones,
  // and the stream would run without delivering any sound.
  switch (config.sample_format) {
    case SampleFormat::F32:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::I8: break;
    default:
      return std::unexpected(fmt::format("Unsupported sample format: {}", sample_format_name(config.sample_format)));
  }
  // Both callbacks hold the context, so the sink and the device stay alive while the host can
  // still call.
  auto on_data = [context](const platform::SampleBuffer& buffer) {
    if (!context->sink) return;
    // F32 needs no conversion and is passed on directly. Other formats fill a vector that dies at
    // the end of its branch, so a sink must copy what it wants to keep.
    if (buffer.format == SampleFormat::F32) {
      context->sink->process_captured_buffer(*context, buffer.as<float>());
    } else {
      auto samples = samples_to_float(buffer);
      context->sink->process_captured_buffer(*context, samples);
    }
  };
  auto on_error = [context](const std::string& error) {
    if (context->sink) context->sink->handle_stream_error(*context, error);
  };
  return host.build_input_stream(device, config, std::move(on_data), std::move(on_error));
}

std::expected<AudioStream, std::string> create_capture_streams(platform::AudioHost& host,
                                                               std::shared_ptr<const AudioDevice> device,
                                                               std::shared_ptr<CaptureSink> sink,
                                                               DeviceType device_type) {
  const auto backend = current_audio_backend();
  LOG_INFO(stream_target, "🎵 Stream: Creating audio stream for device: {} with backend: {}, device_type: {}",
           device->name, backend_name(backend), device_type_name(device_type));
  LOG_INFO(stream_target, "🎵 Stream: use_core_audio = false, device_type == System: {}",
           device_type == DeviceType::System);
  LOG_INFO(stream_target, "Using the {} host for device: {}", host.name(), device->name);
  LOG_INFO(stream_target, "Creating audio stream for device: {}", device->name);

  auto found = TRY(find_device_with_config(host, *device));
  const auto& config = found.config;
  LOG_INFO(stream_target, "Audio config - Sample rate: {}, Channels: {}, Format: {}", config.sample_rate,
           config.channels, sample_format_name(config.sample_format));

  // The sink is moved, but the device is copied, since the log line and the returned AudioStream
  // still need it.
  auto context = open_device_stream(
      device, std::move(sink), {.sample_rate = config.sample_rate, .channels = config.channels}, device_type);
  auto stream = TRY(build_capture_stream(host, found.device, config, std::move(context)));
  // On failure the local stream is destroyed on the way out, which also releases its callbacks and
  // context.
  TRY(stream->start());
  LOG_INFO(stream_target, "Audio stream started for device: {}", device->name);
  return AudioStream{std::move(stream), std::move(device)};
}

void stop_audio_stream(AudioStream stream) {
  LOG_INFO(stream_target, "Stopping audio stream for device: {}", stream.device ? stream.device->name : "");
  if (stream.stream) {
    // A refused pause is only logged; dropping the stream below ends the capture anyway.
    if (auto paused = stream.stream->pause(); !paused)
      LOG_WARN(stream_target, "Failed to pause stream before drop: {}", paused.error());
  }
  LOG_INFO(stream_target, "Stream paused, now dropping to release callbacks");
  // The stream goes before the device reference, so capture has ended by the time the device is
  // let go.
  stream.stream.reset();
  stream.device.reset();
  LOG_INFO(stream_target, "Audio stream stopped and device reference dropped");
}

std::expected<void, std::string> stop_all_audio_streams(AudioStreamManager& manager) {
  LOG_INFO(stream_target, "Stopping all audio streams");
  for (auto* slot : {&manager.microphone, &manager.system_audio}) {
    // Emptying the slot before stopping means the manager never holds a half-stopped stream, and a
    // second call finds nothing to do.
    auto stream = std::exchange(*slot, std::nullopt);
    if (stream) stop_audio_stream(std::move(*stream));
  }
  LOG_INFO(stream_target, "All audio streams stopped successfully");
  return {};
}

}  // namespace tovrinax::audio
