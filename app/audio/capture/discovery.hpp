// Which audio devices the computer has, and the device and format behind a device name the user
// chose. Devices are listed afresh on every call, so a device plugged in or removed is seen by
// the next one.
#pragma once

#include "audio/audio_device.hpp"
#include "platform/audio_host.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::audio {

// How system audio is captured. One kind exists; every stream goes through the audio host.
enum class AudioCaptureBackend { ScreenCaptureKit };

constexpr std::string_view backend_name(AudioCaptureBackend) { return "ScreenCaptureKit"; }

AudioCaptureBackend current_audio_backend();

// Output devices, then input devices, in the host's order; empty when the host cannot be reached.
std::vector<AudioDevice> enumerate_platform_devices(platform::AudioHost& host);

// The enumeration, plus any device the host knows that the enumeration left out (as an output).
std::vector<AudioDevice> list_audio_devices(platform::AudioHost& host);

// The same list from one look at the host, without log lines: for callers that list often.
std::vector<AudioDevice> audio_devices_from(const platform::AudioHostDevices& devices);

struct FoundDevice {
  platform::AudioHostDevice device;
  platform::StreamConfig config;
};

// The first device (of the record's direction) whose name equals or contains the saved name
// without a trailing " (input)" / " (output)", with the format it will deliver; else the default
// device of that direction. Fails with "Device not found or no compatible configuration
// available: {name}", or for a matched microphone without a usable format "No compatible input
// configuration found for device: {name}".
std::expected<FoundDevice, std::string> find_device_with_config(platform::AudioHost& host, const AudioDevice& device);

// The saved name without the " (input)" / " (output)" that older versions appended.
std::string_view device_base_name(std::string_view name);

// Whether a listed device is the one saved under `saved_name`: its name equals or contains the
// saved name without that suffix.
bool is_saved_device(std::string_view listed_name, std::string_view saved_name);

// Names of every output device; fails with "Failed to enumerate output devices: {}".
std::expected<std::vector<std::string>, std::string> list_system_audio_devices(platform::AudioHost& host);

// The default input device as a record, or "No default input device found". A monitor of an
// output is never the default microphone.
std::expected<AudioDevice, std::string> default_input_device(platform::AudioHost& host);

// Runs the default microphone for half a second; true when its stream started. Blocks 500 ms.
bool trigger_audio_permission(platform::AudioHost& host);

}  // namespace tovrinax::audio
