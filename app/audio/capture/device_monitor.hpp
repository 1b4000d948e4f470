// Watches, while a recording runs, whether its microphone and system-audio device are still
// there. A background task lists the devices every 5 s (every 2 s while one is missing), counts
// the checks in a row in which each watched device was absent, and reports a device as
// disconnected after two such checks (three for a Bluetooth device), again every as many checks
// while it stays away, and as reconnected when it comes back.
#pragma once

#include "audio/audio_device.hpp"
#include "platform/audio_host.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {
class Runtime;
}

namespace tovrinax::audio {

enum class MonitoredDeviceType { Microphone, SystemAudio };

constexpr std::string_view monitored_type_name(MonitoredDeviceType type) {
  return type == MonitoredDeviceType::Microphone ? "Microphone" : "SystemAudio";
}

struct MonitoredDevice {
  std::string name;
  std::uint32_t missing_count = 0;
  MonitoredDeviceType kind = MonitoredDeviceType::Microphone;
  bool is_bluetooth = false;  // the name holds "airpods", "bluetooth", "bluez" or "wireless"

  std::uint32_t threshold() const { return is_bluetooth ? 3 : 2; }
};

MonitoredDevice monitored_device(std::string name, MonitoredDeviceType kind);

struct DeviceEvent {
  enum class Kind { DeviceDisconnected, DeviceReconnected, DeviceListChanged };
  Kind kind = Kind::DeviceListChanged;
  std::string device_name;                                          // not for DeviceListChanged
  MonitoredDeviceType device_type = MonitoredDeviceType::Microphone;  // not for DeviceListChanged

  friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

// The receiving end of the monitor's events. Sending never blocks; events sent after the receiver
// is gone are dropped.
class DeviceEventReceiver {
 public:
  // The next event, waiting at most `timeout`; none when nothing came or the monitor is gone and
  // every event has been taken.
  std::optional<DeviceEvent> receive(std::chrono::milliseconds timeout);
  // True once the monitor is gone; events sent before stay receivable.
  bool closed() const;

  struct Queue {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<DeviceEvent> events;
    bool closed = false;
  };
  explicit DeviceEventReceiver(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

 private:
  std::shared_ptr<Queue> queue_;
};

// How often the devices are listed; shorter only in tests.
struct DeviceMonitorTiming {
  std::chrono::milliseconds missing_interval{2000};  // while a watched device is missing, and at the start
  std::chrono::milliseconds present_interval{5000};
};

class DeviceMonitor;

// A monitor with no task yet, and the receiving end of its events.
std::pair<std::unique_ptr<DeviceMonitor>, DeviceEventReceiver> new_device_monitor(
    std::shared_ptr<platform::AudioHost> host, Runtime& runtime, DeviceMonitorTiming timing = {});

// Starts the task watching the given devices; fails with "No devices to monitor" when neither is
// given. A second start while the task runs changes nothing.
std::expected<void, std::string> start_device_monitor(DeviceMonitor& monitor,
                                                      std::shared_ptr<const AudioDevice> microphone,
                                                      std::shared_ptr<const AudioDevice> system_audio);

// The recording switched devices: from its next check the task follows these names (the
// system-audio entry only when a name is given).
void update_tracked_devices(DeviceMonitor& monitor, std::string microphone_name,
                            std::optional<std::string> system_audio_name);

// Ends the task and waits for it; a later start works again.
void stop_device_monitor(DeviceMonitor& monitor);

class DeviceMonitor {
 public:
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  struct Task;
  struct Pending {
    std::mutex mutex;
    std::optional<std::pair<std::string, std::optional<std::string>>> update;
  };

 private:
  DeviceMonitor(std::shared_ptr<platform::AudioHost> host, Runtime& runtime, DeviceMonitorTiming timing,
                std::weak_ptr<DeviceEventReceiver::Queue> queue);
  friend std::pair<std::unique_ptr<DeviceMonitor>, DeviceEventReceiver> new_device_monitor(
      std::shared_ptr<platform::AudioHost>, Runtime&, DeviceMonitorTiming);
  friend std::expected<void, std::string> start_device_monitor(DeviceMonitor&, std::shared_ptr<const AudioDevice>,
                                                               std::shared_ptr<const AudioDevice>);
  friend void update_tracked_devices(DeviceMonitor&, std::string, std::optional<std::string>);
  friend void stop_device_monitor(DeviceMonitor&);

  std::shared_ptr<platform::AudioHost> host_;
  Runtime& runtime_;
  DeviceMonitorTiming timing_;
  std::weak_ptr<DeviceEventReceiver::Queue> queue_;  // the receiver owns it
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::shared_ptr<Task> task_;
};

}  // namespace tovrinax::audio
