// The level meters beside the microphones of the device list. They are animated, not measured:
// while the page watches, one synthetic level (the magnitude of a slow sine) is sent for every
// named device ten times a second as "audio-levels". Real capture levels belong to the capture
// streams; the microphone check measures a device for real.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

struct AudioLevelEntry {
  std::string device_name;
  std::string device_type;  // always "input"
  float rms_level = 0;
  float peak_level = 0;
  bool is_active = false;

  friend bool operator==(const AudioLevelEntry&, const AudioLevelEntry&) = default;
};

constexpr auto record_layout(std::type_identity<AudioLevelEntry>) {
  using E = AudioLevelEntry;
  return record<E>("AudioLevelEntry", field<&E::device_name>("device_name"), field<&E::device_type>("device_type"),
                   field<&E::rms_level>("rms_level"), field<&E::peak_level>("peak_level"),
                   field<&E::is_active>("is_active"));
}

// "audio-levels": milliseconds since 1970 and the entries.
struct AudioLevels {
  std::uint64_t timestamp = 0;
  std::vector<AudioLevelEntry> levels;
};
constexpr auto record_layout(std::type_identity<AudioLevels>) {
  return record<AudioLevels>("AudioLevels", field<&AudioLevels::timestamp>("timestamp"),
                             field<&AudioLevels::levels>("levels"));
}

// One entry per name, in order, all with `level`: peak = level × 1.2, active above 0.1.
void build_input_level_entries(const std::vector<std::string>& names, float level,
                               std::vector<AudioLevelEntry>& entries);

// An App's level monitor: whether one is wanted, and the number of the newest start (an older
// task that sees a newer number ends, so only the newest task ever emits).
struct LevelMonitorState {
  static constexpr std::string_view state_name = "LevelMonitorState";
  std::atomic<bool> active{false};
  std::atomic<std::uint64_t> generation{0};
};

// True while a monitor is wanted (what `is_audio_level_monitoring` reports).
bool level_monitoring_active(App& app);

// Ends any running monitor and starts one for `device_names`; waits 100 ms in between.
void start_audio_level_monitoring(App& app, std::vector<std::string> device_names);
// The running monitor sends at most one more tick.
void stop_audio_level_monitoring(App& app);

}  // namespace tovrinax::audio

namespace tovrinax {
template <> struct EventPayload<"audio-levels"> : Carries<audio::AudioLevels> {};
}  // namespace tovrinax
