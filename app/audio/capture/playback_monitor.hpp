// What the computer's default output device is: its name, whether it looks like Bluetooth, its
// sample rate and whether it is a loudspeaker or headphones.
#pragma once

#include "platform/audio_host.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::audio {

// As the pages receive it (snake_case keys).
struct AudioOutputInfo {
  std::string device_name;
  bool is_bluetooth = false;
  std::optional<std::uint32_t> sample_rate;
  std::string device_type;  // "Speaker", "Headphones" or "Unknown"

  friend bool operator==(const AudioOutputInfo&, const AudioOutputInfo&) = default;
};

constexpr auto record_layout(std::type_identity<AudioOutputInfo>) {
  using I = AudioOutputInfo;
  return record<I>("AudioOutputInfo", field<&I::device_name>("device_name"), field<&I::is_bluetooth>("is_bluetooth"),
                   field<&I::sample_rate>("sample_rate"), field<&I::device_type>("device_type"));
}

// What the name and default format of an output device tell.
AudioOutputInfo describe_output_device(std::string_view name, std::optional<std::uint32_t> sample_rate);

// The host's default output device; fails with "Failed to get audio output info: No default
// output device found" when there is none (or no sound server).
std::expected<AudioOutputInfo, std::string> get_active_audio_output(platform::AudioHost& host);

}  // namespace tovrinax::audio
