// Which microphone and which system-audio device a new recording captures: the requested names
// reconciled with the saved choices (names saved by older versions carry " (input)" or
// " (output)"), then each name resolved to a device of the audio host, falling back to the
// system default. A device that cannot be found never stops a start here; the recording manager
// decides what to do without one.
#pragma once

#include "audio/audio_device.hpp"
#include "audio/recording/recording_session.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tovrinax {
class App;
namespace platform {
class AudioHost;
}
}  // namespace tovrinax

namespace tovrinax::audio {

struct ChosenDevices {
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;
};

// The requested names after the saved choices were applied (requested-devices mode).
ChosenDevices reconcile_requested_devices(platform::AudioHost* host, const RecordingChoices& choices,
                                          ChosenDevices requested);
// A saved system-audio choice that could not be matched to a present device is dropped.
ChosenDevices check_saved_device_choices(const RecordingChoices& choices, ChosenDevices names);

// Emits "mic-unavailable" when there is no microphone at all, and "mic-device-switched" when a
// requested microphone was replaced by the default one.
std::shared_ptr<const AudioDevice> resolve_recording_microphone(App& app, platform::AudioHost* host,
                                                                const std::optional<std::string>& name);
std::shared_ptr<const AudioDevice> resolve_recording_system_audio(platform::AudioHost* host,
                                                                  const std::optional<std::string>& name);

bool input_device_present(platform::AudioHost* host, const std::string& name);
std::expected<AudioDevice, std::string> default_output_device(platform::AudioHost* host);

}  // namespace tovrinax::audio
