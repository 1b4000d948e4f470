// Whether a capture device is wired or Bluetooth, judged by its name and buffer latency. The
// result is only logged beside the device's sample rate; no buffer size depends on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovrinax::audio {

enum class AudioDeviceKind { Wired, Bluetooth, Unknown };

constexpr std::string_view device_kind_name(AudioDeviceKind kind) {
  constexpr std::array<std::string_view, 3> names = {"Wired", "Bluetooth", "Unknown"};
  return names[static_cast<std::size_t>(kind)];
}

// Name rules first (known endpoint names, Bluetooth product names, virtual devices); without a
// match the buffer latency decides: above 50 ms Bluetooth, below 20 ms wired, else unknown.
AudioDeviceKind classify_audio_device(std::string_view name, std::uint32_t buffer_size, std::uint32_t sample_rate);

}  // namespace tovrinax::audio
