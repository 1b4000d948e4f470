// Capture streams: one per source of a recording (the chosen microphone, and the computer's own
// output captured through its monitor). A stream converts every delivered buffer to 32-bit
// floats and hands it, with the stream's capture context, to the recording pipeline's capture
// side; what happens to it from there (downmixing, resampling, filtering, levelling) is the
// pipeline's.
#pragma once

#include "audio/audio_device.hpp"
#include "audio/audio_processing.hpp"
#include "audio/capture/discovery.hpp"
#include "platform/audio_host.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrinax::audio {

inline constexpr std::uint32_t pipeline_sample_rate = 48000;
// The rate of the speech the pipeline hands on: speech detection and the speech engines take 16 kHz.
inline constexpr std::uint32_t speech_sample_rate = 16000;
inline constexpr std::size_t resampler_chunk_frames = 512;

// One piece of a stream's state that lives across buffers, behind a lock of its own.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

struct CaptureContext;

// Where a capture stream's buffers and errors go: the capture side of the recording pipeline.
// Both calls run on the stream's own capture thread, one at a time, and must not block on
// anything but the context's own locks.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Interleaved samples at the device's own rate and channel count, valid during the call only.
  virtual void process_captured_buffer(CaptureContext& context, std::span<const float> samples) = 0;
  // An error the host reported for the running stream; the stream itself keeps running.
  virtual void handle_stream_error(CaptureContext& context, const std::string& error) = 0;
};

// The state one stream's callbacks carry; it lives exactly as long as the stream.
struct CaptureContext {
  std::shared_ptr<const AudioDevice> device;
  std::shared_ptr<CaptureSink> sink;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  DeviceType device_type = DeviceType::Microphone;
  bool needs_resampling = false;
  std::atomic<std::uint64_t> chunk_counter{0};
  std::size_t resampler_chunk_frames = audio::resampler_chunk_frames;
  // Present only when the device rate is not 48000 Hz and the resampler could be created.
  Guarded<std::optional<PersistentResampler>> resampler;
  // Mono samples waiting for a full resampler chunk.
  Guarded<std::vector<float>> resampler_input;
  // Microphone only.
  Guarded<std::optional<HighPassFilter>> high_pass;
  // Microphone only, when the loudness meter could be created.
  Guarded<std::optional<LoudnessNormalizer>> normalizer;
};

// A running capture stream. Dropping it ends the capture and releases its callbacks and context.
struct AudioStream {
  std::unique_ptr<platform::AudioHostStream> stream;
  std::shared_ptr<const AudioDevice> device;
};

// The two streams of a recording; an empty slot means no stream of that kind runs.
struct AudioStreamManager {
  std::optional<AudioStream> microphone;
  std::optional<AudioStream> system_audio;
};

// Opens and starts the capture stream of one device: the microphone as an input stream, system
// audio (an output device) through its monitor. Fails with the device lookup's error or the
// host's, having built nothing that outlives the call.
std::expected<AudioStream, std::string> create_capture_streams(platform::AudioHost& host,
                                                               std::shared_ptr<const AudioDevice> device,
                                                               std::shared_ptr<CaptureSink> sink,
                                                               DeviceType device_type);

// What a device delivers: `sample_rate` Hz × `channels`.
struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};
// The context for a device delivering `format`: a persistent resampler to 48000 Hz when needed,
// and for a microphone the 80 Hz high-pass filter and the loudness leveller. Never fails: a part
// that cannot be created is left out (and logged).
std::shared_ptr<CaptureContext> open_device_stream(std::shared_ptr<const AudioDevice> device,
                                                   std::shared_ptr<CaptureSink> sink, DeviceFormat format,
                                                   DeviceType device_type);

// Builds the host stream (paused) for a found device; the caller starts it. Fails with
// "Unsupported sample format: {}" for formats other than F32, I16, I32 and I8.
std::expected<std::unique_ptr<platform::AudioHostStream>, std::string> build_capture_stream(
    platform::AudioHost& host, const platform::AudioHostDevice& device, const platform::StreamConfig& config,
    std::shared_ptr<CaptureContext> context);

// Samples converted to floats as the data callbacks do: 16- and 8-bit integers divided by their
// largest positive value, 32-bit integers by 2^31.
std::vector<float> samples_to_float(const platform::SampleBuffer& buffer);

// Pauses and drops the stream: when it returns, no callback of the stream runs any more.
void stop_audio_stream(AudioStream stream);

// Stops the microphone stream, then the system-audio stream; harmless on empty slots.
std::expected<void, std::string> stop_all_audio_streams(AudioStreamManager& manager);

}  // namespace tovrinax::audio
