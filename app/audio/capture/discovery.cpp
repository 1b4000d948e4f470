/*
 * Turns the host's snapshot of devices into the lists shown or watched elsewhere, and picks the
 * device and stream format to open for a saved choice. The public functions that take a host ask
 * it anew, so two calls may see different devices. The list functions share the helpers at the
 * top: devices with a usable format come first, the defaults step in when there are none, and the
 * rest is added by name. The search goes from a matching name to the default device, with
 * different preferences for outputs and inputs.
 */
#include "audio/capture/discovery.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <thread>

namespace tovrinax::audio {
namespace {
constexpr std::string_view discovery_target = "app_lib::audio::devices::discovery";
constexpr std::string_view platform_target = "app_lib::audio::devices::platform::linux";

using platform::AudioHostDevice;
using platform::SampleFormat;
using platform::SupportedConfigRange;

// False in two cases: the formats could not be read, or they were read and there are none. It also
// guards preferred_range, which needs a list with at least one entry.
bool has_supported_config(const AudioHostDevice& device) {
  return device.supported_configs && !device.supported_configs->empty();
}

// Stereo floats first, then floats of any width, then whatever comes first.
const SupportedConfigRange& preferred_range(const std::vector<SupportedConfigRange>& ranges, bool log_stereo,
                                            bool log_fallback) {
  // The result refers into `ranges`, so take what you need while the device still exists. For
  // stereo I16, mono F32, stereo F32 this loop picks the third; without the third, the next loop
  // picks the mono F32.
  for (const auto& range : ranges) {
    if (range.sample_format == SampleFormat::F32 && range.channels == 2) {
      if (log_stereo)
        LOG_INFO(platform_target, "Using stereo F32 output config: {}", describe_config(range.with_max_sample_rate()));
      return range;
    }
  }
  for (const auto& range : ranges)
    if (range.sample_format == SampleFormat::F32) return range;
  if (log_fallback) LOG_INFO(platform_target, "Using fallback input config: {}", describe_config(ranges.front().with_max_sample_rate()));
  // front() on an empty list is undefined, hence the check in the callers.
  return ranges.front();
}

// Devices with at least one usable format: outputs first, then inputs, in the host's order.
std::vector<AudioDevice> devices_with_configs(const platform::AudioHostDevices& devices) {
  std::vector<AudioDevice> list;
  for (const auto& device : devices.outputs)
    if (has_supported_config(device)) list.push_back({device.name, std::nullopt, AudioDeviceType::Output, false});
  for (const auto& device : devices.inputs)
    if (has_supported_config(device)) list.push_back({device.name, std::nullopt, AudioDeviceType::Input, false});
  return list;
}

// Only the default devices, for a host that offers no device with a usable format.
void add_defaults(const platform::AudioHostDevices& devices, std::vector<AudioDevice>& list) {
  // No usable format is asked for here: a default is listed by its name alone.
  if (devices.default_input) list.push_back({devices.default_input->name, std::nullopt, AudioDeviceType::Input, false});
  if (devices.default_output)
    list.push_back({devices.default_output->name, std::nullopt, AudioDeviceType::Output, false});
}

// Devices the host knows but the enumeration left out, appended as outputs.
void add_unlisted(const platform::AudioHostDevices& devices, std::vector<AudioDevice>& list) {
  auto listed = [&](const std::string& name) {
    // Looks at the growing list, so a name that is both an output and an input is appended once.
    return std::ranges::any_of(list, [&](const AudioDevice& device) { return device.name == name; });
  };
  for (const auto* group : {&devices.outputs, &devices.inputs})
    for (const auto& device : *group)
      if (!listed(device.name)) list.push_back({device.name, std::nullopt, AudioDeviceType::Output, false});
}

// Takes the snapshot and not the host, so that list_audio_devices can use the same one again
// afterwards. A failed listing gives an empty list, not an error.
std::vector<AudioDevice> enumerate_from(const std::expected<platform::AudioHostDevices, std::string>& devices,
                                        std::string_view host_name) {
  LOG_DEBUG(discovery_target, "Using {} host for audio device enumeration", host_name);
  std::vector<AudioDevice> list;
  if (devices) {
    list = devices_with_configs(*devices);
  } else {
    // One call lists both directions, so its failure is logged for both.
    LOG_WARN(discovery_target, "Failed to enumerate {} output devices", host_name);
    LOG_WARN(discovery_target, "Failed to enumerate {} input devices", host_name);
  }
  if (list.empty()) {
    LOG_WARN(discovery_target, "No audio devices found, adding default devices only");
    // A failed listing carries no defaults either, and the list stays empty.
    if (devices) add_defaults(*devices, list);
  }
  LOG_DEBUG(discovery_target, "Found {} audio devices", list.size());
  return list;
}

// No choice of backend is offered: the setting never changes while the program runs.
constexpr AudioCaptureBackend backend_setting = AudioCaptureBackend::ScreenCaptureKit;
}  // namespace

AudioCaptureBackend current_audio_backend() { return backend_setting; }

// Leaves out devices without a usable format as long as at least one device has one;
// list_audio_devices adds them.
std::vector<AudioDevice> enumerate_platform_devices(platform::AudioHost& host) {
  return enumerate_from(host.devices(), host.name());
}

std::vector<AudioDevice> list_audio_devices(platform::AudioHost& host) {
  LOG_INFO(discovery_target, "🎙️ list_audio_devices: start");
  // Asked once: the enumeration and the unlisted devices must come from the same snapshot.
  auto devices = host.devices();
  auto list = enumerate_from(devices, host.name());
  LOG_INFO(discovery_target, "🎙️ list_audio_devices: platform enumeration done, {} device(s) so far", list.size());
  if (devices) add_unlisted(*devices, list);
  return list;
}

// Gives the same list as list_audio_devices for a snapshot that succeeded, but without its log
// lines, which suits the repeated checks of the device monitor. The caller deals with a failed
// listing.
std::vector<AudioDevice> audio_devices_from(const platform::AudioHostDevices& devices) {
  auto list = devices_with_configs(devices);
  if (list.empty()) add_defaults(devices, list);
  add_unlisted(devices, list);
  return list;
}

// The suffixes are 8 and 9 characters long, blank included: "USB Mic (input)" becomes "USB Mic".
// One suffix is cut, with exact case. The result is a view into the argument and lives no longer
// than it.
std::string_view device_base_name(std::string_view name) {
  if (name.ends_with(" (input)")) return name.substr(0, name.size() - 8);
  if (name.ends_with(" (output)")) return name.substr(0, name.size() - 9);
  return name;
}

// A substring test, not equality: the saved "USB Mic (input)" also fits a listed "USB Mic 2".
// Where several devices fit, the order of the listing decides.
bool is_saved_device(std::string_view listed_name, std::string_view saved_name) {
  return listed_name.find(device_base_name(saved_name)) != std::string_view::npos;
}

// Gives a device together with the config to open it with. Outputs prefer the best supported range
// at its highest rate, inputs the default config of the device.
std::expected<FoundDevice, std::string> find_device_with_config(platform::AudioHost& host, const AudioDevice& device) {
  const std::string_view base = device_base_name(device.name);
  LOG_INFO(platform_target, "Looking for device with base name: {}", base);
  auto not_found = [&] {
    return std::unexpected(fmt::format("Device not found or no compatible configuration available: {}", device.name));
  };
  auto devices = host.devices();
  if (!devices) {
    LOG_WARN(platform_target, "Failed to list audio devices: {}", devices.error());
    // The caller gets the same message as for an unknown device; the host's reason goes to the
    // log.
    return not_found();
  }
  auto matches = [&](const std::string& name) { return is_saved_device(name, device.name); };

  if (device.device_type == AudioDeviceType::Output) {
    for (const auto& output : devices->outputs) {
      LOG_INFO(platform_target, "Checking output device: {}", output.name);
      // Names are matched without regard to formats, so a match can still turn out to be unusable.
      if (!matches(output.name)) continue;
      if (has_supported_config(output))
        return FoundDevice{output, preferred_range(*output.supported_configs, true, false).with_max_sample_rate()};
      if (output.supported_configs)
        LOG_WARN(platform_target, "No supported output configurations found for device: {}", output.name);
      else
        LOG_WARN(platform_target, "Could not enumerate supported configurations for device: {}", output.name);
      // Without a readable default config the loop goes on to the next match, and in the end to
      // the default output.
      if (output.default_config) return FoundDevice{output, *output.default_config};
    }
    LOG_INFO(platform_target, "No matching output device found, trying default output device");
    if (const auto& fallback = devices->default_output) {
      LOG_INFO(platform_target, "Using default output device: {}", fallback->name);
      // The order is reversed for the fallback: its default config comes first, then the first
      // supported range, without a preference for stereo or floats.
      if (fallback->default_config) return FoundDevice{*fallback, *fallback->default_config};
      if (has_supported_config(*fallback))
        return FoundDevice{*fallback, fallback->supported_configs->front().with_max_sample_rate()};
    }
    return not_found();
  }

  for (const auto& input : devices->inputs) {
    LOG_INFO(platform_target, "Checking input device: {}", input.name);
    if (!matches(input.name)) continue;
    // Used as it is, whatever its sample format; the ranges are consulted when it cannot be read.
    if (input.default_config) return FoundDevice{input, *input.default_config};
    LOG_WARN(platform_target, "Failed to get default input config: {}. Trying supported configs...",
             input.default_config.error());
    if (has_supported_config(input))
      return FoundDevice{input, preferred_range(*input.supported_configs, false, true).with_max_sample_rate()};
    if (input.supported_configs)
      LOG_WARN(platform_target, "No supported input configurations found for device: {}", input.name);
    else
      LOG_WARN(platform_target, "Could not enumerate supported configurations for device: {}", input.name);
    // The first matching input settles the search. One that offers no config is an error and does
    // not give way to the default input, unlike an output.
    return std::unexpected(fmt::format("No compatible input configuration found for device: {}", input.name));
  }
  LOG_INFO(platform_target, "No matching input device found, trying default input device");
  // Reached when no input name matched.
  if (const auto& fallback = devices->default_input) {
    if (fallback->default_config) return FoundDevice{*fallback, *fallback->default_config};
    if (has_supported_config(*fallback))
      return FoundDevice{*fallback, fallback->supported_configs->front().with_max_sample_rate()};
  }
  return not_found();
}

// Returns bare names of outputs with a usable format. A failed listing is an error, a host without
// such outputs an empty list.
std::expected<std::vector<std::string>, std::string> list_system_audio_devices(platform::AudioHost& host) {
  auto devices = host.devices();
  if (!devices) return std::unexpected(fmt::format("Failed to enumerate output devices: {}", devices.error()));
  std::vector<std::string> names;
  for (const auto& output : devices->outputs)
    if (has_supported_config(output)) names.push_back(output.name);
  return names;
}

std::expected<AudioDevice, std::string> default_input_device(platform::AudioHost& host) {
  auto devices = host.devices();
  // A failed listing and a missing default give the same message. Whether the device can be opened
  // is not checked.
  if (!devices || !devices->default_input) return std::unexpected(std::string("No default input device found"));
  return AudioDevice{devices->default_input->name, std::nullopt, AudioDeviceType::Input, false};
}

// Opens the default input for a moment and reports whether that worked. It blocks its caller for
// at least half a second on success; each failed step returns false at once.
bool trigger_audio_permission(platform::AudioHost& host) {
  auto devices = host.devices();
  if (!devices || !devices->default_input) {
    LOG_INFO(discovery_target, "[trigger_audio_permission] No default input device found - permission likely denied");
    return false;
  }
  const auto& input = *devices->default_input;
  if (!input.default_config) {
    LOG_INFO(discovery_target, "[trigger_audio_permission] Failed to get input config: {} - permission likely denied",
             input.default_config.error());
    return false;
  }
  // Keeps the rate and channel count of the device but asks for F32 samples whatever its default
  // format is.
  platform::StreamConfig config{input.default_config->sample_rate, input.default_config->channels, SampleFormat::F32};
  auto stream = host.build_input_stream(
      input, config, [](const platform::SampleBuffer&) {},
      [](const std::string& error) { LOG_ERROR(discovery_target, "Error in audio stream: {}", error); });
  if (!stream) {
    LOG_INFO(discovery_target, "[trigger_audio_permission] Failed to build input stream: {} - permission likely denied",
             stream.error());
    return false;
  }
  if (auto started = (*stream)->start(); !started) {
    LOG_INFO(discovery_target, "[trigger_audio_permission] Failed to play stream: {} - permission likely denied",
             started.error());
    return false;
  }
  // Keeps the stream running for a while, as `stream` goes out of scope on return.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  LOG_INFO(discovery_target, "[trigger_audio_permission] Stream played successfully - permission granted");
  return true;
}

}  // namespace tovrinax::audio
