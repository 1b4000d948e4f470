// Two guards against recording with a dead microphone: the check the user runs before recording
// (listen 4 s, answer "ok", "quiet" or "silent"), and the silence watch of a running recording
// (20 s after the start, "mic-silent" when the microphone delivered audio that was all but silent).
#pragma once

#include "platform/audio_host.hpp"
#include "records/record.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

struct MicCheckResult {
  std::string verdict;  // "ok", "quiet" or "silent"
  float level = 0;      // the loudest buffer's RMS; full-scale samples are 1.0

  friend bool operator==(const MicCheckResult&, const MicCheckResult&) = default;
};

constexpr auto record_layout(std::type_identity<MicCheckResult>) {
  using R = MicCheckResult;
  return record<R>("MicCheckResult", field<&R::verdict>("verdict"), field<&R::level>("level"));
}

// Below 0.001 "silent", below 0.01 "quiet", else "ok".
std::string_view mic_check_verdict(float level);

// Square root of the mean of the squares, in floats; 0.0 for an empty or non-finite result.
float buffer_rms(std::span<const float> samples);

struct MicCheckOptions {
  std::chrono::milliseconds listen{4000};
};

// Listens to the named microphone (the default one when the name is absent or blank) and judges
// its loudest buffer. Blocks for the listening time.
std::expected<MicCheckResult, std::string> check_microphone(platform::AudioHost& host,
                                                            const std::optional<std::string>& device_name,
                                                            MicCheckOptions options = {});

// ---- silence watch -----------------------------------------------------------------------------

// An App's microphone levels for its silence watch: fed by the capture path of its recording for
// every microphone buffer (never for system audio), cleared when a watch starts.
class MicLevels {
 public:
  static constexpr std::string_view state_name = "MicLevels";
  void record_buffer(float rms);
  void reset();
  float peak_rms() const;
  std::uint64_t buffer_count() const;
  // The number of the newest watch.
  std::atomic<std::uint64_t> watch_generation{0};

 private:
  std::atomic<std::uint32_t> peak_rms_bits_{0};  // the loudest level's bit pattern
  std::atomic<std::uint64_t> buffer_count_{0};
};
// The App's levels, made on first use.
std::shared_ptr<MicLevels> mic_levels(App& app);

// Starts a new watch on the App's levels and silences every older one: after `delay` it emits
// "mic-silent" when no newer watch began, `is_recording` answers true, the microphone delivered
// buffers and the loudest of them stayed below an RMS of 0.0001.
void start_mic_silence_watch(App& app, std::function<bool()> is_recording,
                             std::chrono::milliseconds delay = std::chrono::seconds(20));

}  // namespace tovrinax::audio
