// One audio device as the program knows it: shared by device discovery, the capture streams, the
// device monitor and the recording state. Devices are identified by their names only.
#pragma once

#include <optional>
#include <string>

namespace tovrinax::audio {

enum class AudioDeviceType { Input, Output };

// The kind of a capture source of a recording, carried by every stream and captured buffer.
enum class DeviceType { Microphone, System };

struct AudioDevice {
  std::string name;
  std::optional<std::string> label;  // a display label; never set on this platform
  AudioDeviceType device_type = AudioDeviceType::Input;
  bool is_default = false;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace tovrinax::audio
