// One audio device as the program knows it: shared by device discovery, the capture streams, the
// device monitor and the recording state. Devices are identified by their names only.
#pragma once

#include "records/record.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::audio {

enum class AudioDeviceType { Input, Output };

constexpr std::array<std::string_view, 2> variant_names(std::type_identity<AudioDeviceType>) {
  return {"Input", "Output"};
}

struct AudioDevice {
  std::string name;
  std::optional<std::string> label;  // a display label; never set on this platform
  AudioDeviceType device_type = AudioDeviceType::Input;
  bool is_default = false;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// As the pages receive it: {"name", "device_type", "label" (only when there is one), "is_default"}.
constexpr auto record_layout(std::type_identity<AudioDevice>) {
  using D = AudioDevice;
  return record<D>("AudioDevice", field<&D::name>("name"), field<&D::device_type>("device_type"),
                   field<&D::label>("label").defaulted().omitted_when_absent(),
                   field<&D::is_default>("is_default"));
}

// The kind of source a capture stream records, carried by every stream and captured buffer.
enum class DeviceType { Microphone, System };

// "Microphone" or "System": for log lines.
constexpr std::string_view device_type_name(DeviceType type) {
  return type == DeviceType::Microphone ? "Microphone" : "System";
}

// The devices of one recording, the "devices" object of a meeting's "metadata.json". Written with
// both keys (null when absent); read from an object (either key may be missing, other keys are
// skipped) or from an array of exactly two elements, microphone first.
struct DeviceInfo {
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

constexpr auto record_layout(std::type_identity<DeviceInfo>) {
  using I = DeviceInfo;
  return record<I>("DeviceInfo", field<&I::microphone>("microphone"), field<&I::system_audio>("system_audio"));
}

}  // namespace tovrinax::audio
