// The audio host: the computer's capture and playback devices and input streams on them. The
// desktop's sound server (PulseAudio, or PipeWire speaking its protocol) is the one host; an
// output device is captured through the sound server's monitor of that device, so "what the
// computer plays" is recorded like a microphone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::platform {

// Sample formats as capture code names them; the host delivers only some of them.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", …, "F64".
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// A family of configurations a device accepts: one channel count and format over a rate range.
struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;

  StreamConfig with_max_sample_rate() const { return {max_sample_rate, channels, sample_format}; }
};

// "1ch 44100Hz F32": for log lines.
std::string describe_config(const StreamConfig& config);

struct AudioHostDevice {
  // The name the program shows and stores. Unique among the host's devices of one direction:
  // a second device with the same description becomes "Name (2)", a third "Name (3)".
  std::string name;
  std::string id;              // the sound server's own name of the device
  std::string capture_source;  // what an input stream records: the device itself, or an output's monitor
  bool is_output = false;
  std::expected<StreamConfig, std::string> default_config = std::unexpected(std::string("no configuration"));
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_configs =
      std::vector<SupportedConfigRange>{};
};

// One look at the host: every device in the host's order, and the defaults.
struct AudioHostDevices {
  std::vector<AudioHostDevice> outputs;
  std::vector<AudioHostDevice> inputs;  // never a monitor of an output
  std::optional<AudioHostDevice> default_input;   // none when the default source is a monitor
  std::optional<AudioHostDevice> default_output;
};

// One delivered buffer: interleaved samples in the stream's format, valid during the call only.
struct SampleBuffer {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;  // frames × channels

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

class AudioHostStream {
 public:
  // Runs on the stream's own thread, one call at a time.
  using DataCallback = std::function<void(const SampleBuffer&)>;
  using ErrorCallback = std::function<void(const std::string& error)>;

  // Ends the capture: when the destructor returns, no callback of this stream runs any more and
  // both callbacks have been released.
  virtual ~AudioHostStream() = default;
  virtual std::expected<void, std::string> start() = 0;
  virtual std::expected<void, std::string> pause() = 0;
};

// A capture stream another program holds open on the sound server: who records, and from what.
struct CaptureClient {
  std::string application_name;    // "application.name" of the recording program; may be empty
  std::string process_binary;      // "application.process.binary"; may be empty
  bool from_monitor = false;       // it records what an output plays, not a microphone
};

class AudioHost {
 public:
  static constexpr std::string_view state_name = "AudioHost";
  virtual ~AudioHost() = default;

  // "PulseAudio": for log lines.
  virtual std::string_view name() const = 0;
  // Fails when the host cannot be reached.
  virtual std::expected<AudioHostDevices, std::string> devices() = 0;
  // Built paused; `start` begins the capture.
  virtual std::expected<std::unique_ptr<AudioHostStream>, std::string> build_input_stream(
      const AudioHostDevice& device, const StreamConfig& config, AudioHostStream::DataCallback on_data,
      AudioHostStream::ErrorCallback on_error) = 0;
  // Every capture stream open on the host right now, ours included; fails when the host cannot be
  // reached. A host that cannot tell gives none.
  virtual std::expected<std::vector<CaptureClient>, std::string> capture_clients() {
    return std::vector<CaptureClient>{};
  }
};

struct PulseAudioOptions {
  // A server address ("unix:/path/native"); empty: the sound server of the session (PULSE_SERVER,
  // the client configuration, the user's runtime folder). The server is never started by us.
  std::string server;
  std::string client_name = "Mirola";
};

std::unique_ptr<AudioHost> make_pulse_audio_host(PulseAudioOptions options = {});

// The names of devices that share a description: the first keeps it, later ones in host order
// get " (2)", " (3)", skipping names that another device already has.
std::vector<std::string> unique_device_names(const std::vector<std::string>& descriptions);

}  // namespace tovrinax::platform
