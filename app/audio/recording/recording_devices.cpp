/*
 * Settles which devices a recording opens, in two stages. Requested names are first reconciled
 * with the saved choices, where a name can be replaced, shortened or dropped; each name left is
 * then turned into a device, or the system default takes its place. Without a usable device the
 * resolvers return null instead of an error, so the caller can go on with the other source. A null
 * host is allowed and counts as having no devices.
 */
#include "audio/recording/recording_devices.hpp"

#include "audio/capture/discovery.hpp"
#include "audio/recording/recording_events.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "platform/audio_host.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::audio {
namespace {
constexpr std::string_view recording_devices_log = "app_lib::audio::recording_commands";
constexpr std::string_view input_suffix = " (input)";
constexpr std::string_view output_suffix = " (output)";
constexpr std::string_view unavailable_system_audio =
    "Saved system-audio device is unavailable; recording the default output instead";

// The rules for one side, microphone or system audio, so that both go through the same steps. It
// refers to the caller's RecordingChoices instead of copying, so it must not outlive them.
struct DeviceChoice {
  AudioDeviceType type;
  std::string_view suffix;
  const std::optional<std::string>& legacy;
  bool unresolved;
  const std::optional<std::string>& preferred;
  std::uint8_t selection_version;
};

// Steps for one device; none when the name is dropped.
std::optional<std::string> reconcile_one(platform::AudioHost* host, const DeviceChoice& choice,
                                         std::optional<std::string> name) {
  // A request that still carries the legacy name is replaced by the preferred one. That one may be
  // empty, and the next line then drops the device.
  if (name && choice.legacy && *choice.legacy == *name) name = choice.preferred;
  if (!name) return std::nullopt;
  // An unresolved saved choice is returned as it is, suffix included. check_saved_device_choices
  // tests for the same case and drops the name for system audio.
  if (choice.unresolved && choice.preferred == name) return name;
  // Only names with the old ending need matching; others pass without a look at the host.
  if (!name->ends_with(choice.suffix)) return name;
  std::optional<std::string> match;
  if (host) {
    auto listed = list_audio_devices(*host);
    auto present = [&](std::string_view wanted) {
      for (const auto& device : listed)
        if (device.device_type == choice.type && device.name == wanted) return true;
      return false;
    };
    // "USB Mic (input)" has 15 characters and its suffix 8, so the base is the first 7, "USB Mic".
    std::string base = name->substr(0, name->size() - choice.suffix.size());
    // The full name is tried first, since a device may really be called that. The shortened one
    // counts only for selection version 1, when it is also the preferred name and a device of the
    // right type has it.
    if (present(*name))
      match = name;
    else if (choice.selection_version == 1 && choice.preferred && *choice.preferred == base && present(base))
      match = base;
  }
  if (match) return match;
  // Without a match the two sides differ. System audio is dropped here, because its resolver would
  // accept the name without a presence check. A microphone keeps its name, as its resolver looks
  // for it and can announce the switch to the default.
  if (choice.type == AudioDeviceType::Output) {
    LOG_WARN(recording_devices_log, "{}", unavailable_system_audio);
    return std::nullopt;
  }
  return name;
}
}  // namespace

ChosenDevices reconcile_requested_devices(platform::AudioHost* host, const RecordingChoices& choices,
                                          ChosenDevices requested) {
  ChosenDevices out;
  out.microphone = reconcile_one(host,
                                 {AudioDeviceType::Input, input_suffix, choices.legacy_mic_device,
                                  choices.mic_choice_unresolved, choices.preferred_mic_device,
                                  choices.mic_selection_version},
                                 std::move(requested.microphone));
  out.system_audio = reconcile_one(host,
                                   {AudioDeviceType::Output, output_suffix, choices.legacy_system_device,
                                    choices.system_choice_unresolved, choices.preferred_system_device,
                                    choices.system_selection_version},
                                   std::move(requested.system_audio));
  return out;
}

ChosenDevices check_saved_device_choices(const RecordingChoices& choices, ChosenDevices names) {
  // The name must equal the preferred one, so a different device asked for this time is kept even
  // while the saved choice is unresolved.
  if (choices.system_choice_unresolved && names.system_audio && names.system_audio == choices.preferred_system_device) {
    LOG_WARN(recording_devices_log, "{}", unavailable_system_audio);
    names.system_audio.reset();
  }
  return names;
}

bool input_device_present(platform::AudioHost* host, const std::string& name) {
  if (!host) return false;
  auto devices = host->devices();
  // A failed listing counts as absent, which sends the microphone to the system default.
  if (!devices) return false;
  for (const auto& input : devices->inputs)
    if (input.name == name) return true;
  return false;
}

std::expected<AudioDevice, std::string> default_output_device(platform::AudioHost* host) {
  if (!host) return std::unexpected(std::string("No default output device found"));
  auto devices = host->devices();
  // A failed look is asked once more before the output counts as missing.
  if (!devices) devices = host->devices();
  if (!devices) return std::unexpected(devices.error());
  if (!devices->default_output) return std::unexpected(std::string("No default output device found"));
  return AudioDevice{devices->default_output->name, std::nullopt, AudioDeviceType::Output, false};
}

std::shared_ptr<const AudioDevice> resolve_recording_microphone(App& app, platform::AudioHost* host,
                                                                const std::optional<std::string>& name) {
  if (name) {
    if (trim_whitespace(*name).empty()) {
      LOG_WARN(recording_devices_log, "⚠️ Requested mic '{}' not available: {} — falling back to system default", *name,
               "Device name cannot be empty");
    } else if (input_device_present(host, *name)) {
      LOG_INFO(recording_devices_log, "✅ Using requested microphone: '{}'", *name);
      return std::make_shared<const AudioDevice>(AudioDevice{*name, std::nullopt, AudioDeviceType::Input, false});
    } else {
      LOG_WARN(recording_devices_log, "⚠️ Requested mic '{}' not enumerated — falling back to system default", *name);
    }
  }
  // A missing host takes the same path as a host without a default input, so both end in the event
  // and the null below.
  auto fallback = host ? default_input_device(*host) : std::unexpected(std::string("No default input device found"));
  if (!fallback) {
    LOG_WARN(recording_devices_log, "❌ No microphone available: {} — recording system audio only", fallback.error());
    app.events().emit<"mic-unavailable">(NoDetails{});
    return nullptr;
  }
  LOG_INFO(recording_devices_log, "✅ Using default microphone: '{}'", fallback->name);
  // The pages hear of a switch only if a name was asked for; with none, the default is what was
  // wanted. The device name stands in when there is no label.
  if (name) {
    std::string shown = fallback->label.value_or(fallback->name);
    app.events().emit<"mic-device-switched">(MicDeviceChange{std::nullopt, fallback->name, shown});
  }
  // The move comes last because the log line and the event above still read `fallback`.
  return std::make_shared<const AudioDevice>(std::move(*fallback));
}

std::shared_ptr<const AudioDevice> resolve_recording_system_audio(platform::AudioHost* host,
                                                                  const std::optional<std::string>& name) {
  if (name) {
    if (trim_whitespace(*name).empty()) {
      LOG_WARN(recording_devices_log, "⚠️ Requested system audio '{}' not available: {} — falling back to system default", *name,
               "Device name cannot be empty");
    } else {
      // Presence is not checked: a wrong name fails when its stream is opened.
      LOG_INFO(recording_devices_log, "✅ Using requested system audio: '{}'", *name);
      return std::make_shared<const AudioDevice>(AudioDevice{*name, std::nullopt, AudioDeviceType::Output, false});
    }
  }
  auto fallback = default_output_device(host);
  // Unlike the microphone side, this sends no event: the loss of system audio is only logged, and
  // null tells the caller.
  if (!fallback) {
    LOG_WARN(recording_devices_log, "⚠️ No system audio available: {} — recording will continue with microphone only",
             fallback.error());
    return nullptr;
  }
  LOG_INFO(recording_devices_log, "✅ Using default system audio: '{}'", fallback->name);
  return std::make_shared<const AudioDevice>(std::move(*fallback));
}

}  // namespace tovrinax::audio
