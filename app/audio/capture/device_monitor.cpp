/*
 * Runs the device check as a loop that passes itself on: arm() sets a timer, wake() moves the
 * check to the blocking pool, and the pool job arms the timer again after the check. No two checks
 * of a task overlap, so the device list and the counts need no lock. Three things cross threads,
 * each under a mutex: events go out through the receiver's queue, switched device names come in
 * through the pending slot, and a stop comes in as a flag that arm() and wake() read.
 */
#include "audio/capture/device_monitor.hpp"

#include "audio/capture/discovery.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "records/text_basics.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <future>

namespace tovrinax::audio {
namespace {
constexpr std::string_view device_monitor_log = "app_lib::audio::device_monitor";

// How long a stop waits for a check that is talking to the sound server.
constexpr auto stop_wait = std::chrono::seconds(30);

// Whole seconds print as such, 2000 as "2s"; anything else stays in milliseconds, 1500 as
// "1500ms".
std::string describe_interval(std::chrono::milliseconds interval) {
  if (interval.count() % 1000 == 0) return fmt::format("{}s", interval.count() / 1000);
  return fmt::format("{}ms", interval.count());
}

// Locking the weak pointer keeps the queue alive for the length of this call, even if the receiver
// goes away meanwhile.
void send(const std::weak_ptr<DeviceEventReceiver::Queue>& target, DeviceEvent event) {
  auto queue = target.lock();
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    queue->events.push_back(std::move(event));
  }
  // Notified after the lock is released, so the woken receiver does not run straight into a held
  // mutex.
  queue->changed.notify_all();
}
}  // namespace

// The count starts at 0, so building an entry anew also forgets earlier absences. Lower-casing
// makes the word search ignore ASCII case.
MonitoredDevice monitored_device(std::string name, MonitoredDeviceType kind) {
  std::string lower = ascii_lowercase(name);
  bool bluetooth = false;
  for (std::string_view word : {"airpods", "bluetooth", "bluez", "wireless"})
    bluetooth = bluetooth || lower.find(word) != std::string::npos;
  return MonitoredDevice{std::move(name), 0, kind, bluetooth};
}

std::optional<DeviceEvent> DeviceEventReceiver::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  // The predicate is tested before waiting and after each wake-up, so an event already queued
  // returns at once and a timeout of 0 is a plain poll.
  queue_->changed.wait_for(lock, timeout, [&] { return !queue_->events.empty() || queue_->closed; });
  // Emptiness decides, not `closed`, so events left in the queue at closing are still handed out
  // one by one.
  if (queue_->events.empty()) return std::nullopt;
  auto event = std::move(queue_->events.front());
  queue_->events.pop_front();
  return event;
}

bool DeviceEventReceiver::closed() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->closed;
}

// The running check loop. It lives on the runtime's timers between checks; each check (a round
// trip to the sound server) runs on the blocking pool.
struct DeviceMonitor::Task : std::enable_shared_from_this<DeviceMonitor::Task> {
  Task(std::shared_ptr<platform::AudioHost> host, Runtime& runtime, DeviceMonitorTiming timing,
       std::weak_ptr<DeviceEventReceiver::Queue> events, std::shared_ptr<Pending> pending,
       std::vector<MonitoredDevice> devices)
      : host(std::move(host)),
        runtime(runtime),
        timing(timing),
        events(std::move(events)),
        pending(std::move(pending)),
        devices(std::move(devices)),
        interval(timing.missing_interval),
        timer(runtime.io()),
        ended(finished.get_future().share()) {}

  std::shared_ptr<platform::AudioHost> host;
  // Held by reference: the runtime must outlive the task.
  Runtime& runtime;
  DeviceMonitorTiming timing;
  std::weak_ptr<DeviceEventReceiver::Queue> events;
  // Shared with the DeviceMonitor, whose update_tracked_devices fills it.
  std::shared_ptr<Pending> pending;
  // Owned by the loop alone: touched by one check at a time.
  std::vector<MonitoredDevice> devices;
  // The last listing that succeeded. It starts empty, so the first listing with a device in it is
  // sent as a list change.
  std::vector<AudioDevice> previous;
  // Written by check() and read by the arm() that follows in the same job. It starts at the
  // missing interval, which also delays the first check.
  std::chrono::milliseconds interval;

  std::mutex mutex;  // the stop signal and the timer
  // Never reset: a restart builds a new Task.
  bool stop_requested = false;
  bool done = false;
  asio::steady_timer timer;
  // Must stay declared before `ended`, which is initialised from its future.
  std::promise<void> finished;
  std::shared_future<void> ended;

  void arm() {
    std::lock_guard lock(mutex);
    // Catches a stop raised while a check was running, when there was no timer wait to cancel.
    if (stop_requested) return finish_locked();
    timer.expires_after(interval);
    // The error code is ignored because expiry and cancellation take the same path; wake() tells
    // them apart by the flag. The captured pointer keeps the task alive while it waits.
    timer.async_wait([self = shared_from_this()](const std::error_code&) { self->wake(); });
  }

  void wake() {
    {
      std::lock_guard lock(mutex);
      if (stop_requested) return finish_locked();
    }
    // The mutex is free during the check, so stop() can set its flag without waiting for the sound
    // server.
    runtime.spawn_blocking([self = shared_from_this()] {
      self->check();
      self->arm();
    });
  }

  // A stop raised before the loop waits is kept, so it is never lost.
  void stop() {
    std::lock_guard lock(mutex);
    // Set before the cancel and under the same lock, so the handler that the cancel releases finds
    // the flag raised.
    stop_requested = true;
    timer.cancel();
  }

  // Call with `mutex` held. `done` guards the promise, which throws when set twice; setting it
  // ends the wait in stop_device_monitor.
  void finish_locked() {
    if (done) return;
    done = true;
    LOG_INFO(device_monitor_log, "Device monitor received stop signal");
    finished.set_value();
  }

  void check() {
    // A listing that reached no sound server is a failed check, not a computer without devices.
    auto found = host->devices();
    if (!found) {
      LOG_ERROR(device_monitor_log, "Failed to list audio devices: {}", found.error());
      // Leaving here keeps the counts, the previous listing and the interval as they were, and a
      // pending switch waits for the next listing that succeeds.
      return;
    }
    auto listed = audio_devices_from(*found);
    // Taken after the listing, so a switch made while the host was answering already counts in
    // this check.
    apply_pending_update();
    // Compares the number of devices, not their names: 2 -> 1 is a change, one device replaced by
    // another is not. It is sent ahead of the events for single devices.
    if (listed.size() != previous.size()) {
      LOG_DEBUG(device_monitor_log, "Device list changed: {} -> {} devices", previous.size(), listed.size());
      send(events, DeviceEvent{DeviceEvent::Kind::DeviceListChanged, {}, {}});
    }
    previous = std::move(listed);
    for (auto& device : devices) {
      // An exact match by name across inputs and outputs alike.
      bool present = std::ranges::any_of(previous, [&](const AudioDevice& d) { return d.name == device.name; });
      if (present) {
        if (device.missing_count > 0) {
          LOG_INFO(device_monitor_log, "✅ Device '{}' reconnected after {} missing checks", device.name, device.missing_count);
          // Sent after any absence, even one below the threshold: a single missed check gives a
          // reconnect with no disconnect before it.
          send(events, DeviceEvent{DeviceEvent::Kind::DeviceReconnected, device.name, device.kind});
          device.missing_count = 0;
        }
        continue;
      }
      ++device.missing_count;
      LOG_DEBUG(device_monitor_log, "⚠️ Device '{}' missing for {} checks (threshold: {})", device.name, device.missing_count,
                device.threshold());
      // The remainder gives the repeats: with threshold 2 it is 0 at counts 2, 4 and 6, with
      // threshold 3 at 3 and 6.
      if (device.missing_count % device.threshold() == 0) {
        LOG_WARN(device_monitor_log, "❌ Device '{}' ({}) disconnected!", device.name, monitored_type_name(device.kind));
        send(events, DeviceEvent{DeviceEvent::Kind::DeviceDisconnected, device.name, device.kind});
      }
    }
    // One missing device is enough to shorten the interval for all.
    bool any_missing = std::ranges::any_of(devices, [](const MonitoredDevice& d) { return d.missing_count > 0; });
    auto wanted = any_missing ? timing.missing_interval : timing.present_interval;
    if (wanted != interval) {
      LOG_DEBUG(device_monitor_log, "Adjusting monitor interval to {}", describe_interval(wanted));
      interval = wanted;
    }
  }

  void apply_pending_update() {
    std::optional<std::pair<std::string, std::optional<std::string>>> update;
    {
      std::lock_guard lock(pending->mutex);
      // Emptying the slot under the lock makes an update apply once; the lock is gone before the
      // entries are changed.
      update = std::exchange(pending->update, std::nullopt);
    }
    if (!update) return;
    // Entries are replaced, never added: a microphone name has no effect when no microphone is
    // watched. Without a system-audio name that entry keeps its count.
    for (auto& device : devices) {
      if (device.kind == MonitoredDeviceType::Microphone) {
        LOG_INFO(device_monitor_log, "[DEVICE_MONITOR] Updated tracked mic: '{}' → '{}' (hot-swap)", device.name, update->first);
        device = monitored_device(update->first, MonitoredDeviceType::Microphone);
      } else if (update->second) {
        LOG_INFO(device_monitor_log, "[DEVICE_MONITOR] Updated tracked system audio: '{}' → '{}' (hot-swap)", device.name,
                 *update->second);
        device = monitored_device(*update->second, MonitoredDeviceType::SystemAudio);
      }
    }
  }
};

DeviceMonitor::DeviceMonitor(std::shared_ptr<platform::AudioHost> host, Runtime& runtime, DeviceMonitorTiming timing,
                             std::weak_ptr<DeviceEventReceiver::Queue> queue)
    : host_(std::move(host)), runtime_(runtime), timing_(timing), queue_(std::move(queue)) {}

DeviceMonitor::~DeviceMonitor() {
  // Stopped before the queue is closed, so that events of a check still ending come ahead of the
  // close.
  if (task_) stop_device_monitor(*this);
  if (auto queue = queue_.lock()) {
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
    }
    queue->changed.notify_all();
  }
}

std::pair<std::unique_ptr<DeviceMonitor>, DeviceEventReceiver> new_device_monitor(
    std::shared_ptr<platform::AudioHost> host, Runtime& runtime, DeviceMonitorTiming timing) {
  auto queue = std::make_shared<DeviceEventReceiver::Queue>();
  // Uses `new` because the constructor is private and out of reach for std::make_unique. The
  // monitor keeps a weak pointer, the receiver the owning one.
  std::unique_ptr<DeviceMonitor> monitor(new DeviceMonitor(std::move(host), runtime, timing, queue));
  return {std::move(monitor), DeviceEventReceiver(std::move(queue))};
}

std::expected<void, std::string> start_device_monitor(DeviceMonitor& monitor,
                                                      std::shared_ptr<const AudioDevice> microphone,
                                                      std::shared_ptr<const AudioDevice> system_audio) {
  if (monitor.task_) {
    LOG_WARN(device_monitor_log, "Device monitor already running");
    return {};
  }
  std::vector<MonitoredDevice> devices;
  if (microphone) {
    devices.push_back(monitored_device(microphone->name, MonitoredDeviceType::Microphone));
    LOG_INFO(device_monitor_log, "🔍 Monitoring microphone: '{}' (Bluetooth: {})", devices.back().name,
             devices.back().is_bluetooth);
  }
  if (system_audio) {
    devices.push_back(monitored_device(system_audio->name, MonitoredDeviceType::SystemAudio));
    LOG_INFO(device_monitor_log, "🔍 Monitoring system audio: '{}' (Bluetooth: {})", devices.back().name,
             devices.back().is_bluetooth);
  }
  if (devices.empty()) return std::unexpected(std::string("No devices to monitor"));
  monitor.task_ = std::make_shared<DeviceMonitor::Task>(monitor.host_, monitor.runtime_, monitor.timing_,
                                                        monitor.queue_, monitor.pending_, std::move(devices));
  // Cannot move into the Task constructor: shared_from_this() works only once the shared pointer
  // exists.
  monitor.task_->arm();
  LOG_INFO(device_monitor_log, "✅ Device monitor started");
  return {};
}

void update_tracked_devices(DeviceMonitor& monitor, std::string microphone_name,
                            std::optional<std::string> system_audio_name) {
  std::lock_guard lock(monitor.pending_->mutex);
  // The slot holds one pair, so a second call before the next check replaces the first as a whole.
  monitor.pending_->update = std::make_pair(std::move(microphone_name), std::move(system_audio_name));
}

void stop_device_monitor(DeviceMonitor& monitor) {
  LOG_INFO(device_monitor_log, "Stopping device monitor");
  // Clearing `task_` first is what lets a later start build a new task. If the wait runs out, the
  // old task lives on through the pointer in its own job and ends at its next arm().
  if (auto task = std::exchange(monitor.task_, nullptr)) {
    task->stop();
    if (task->ended.wait_for(stop_wait) != std::future_status::ready)
      LOG_WARN(device_monitor_log, "Device monitor did not end within {} s", stop_wait.count());
  }
  LOG_INFO(device_monitor_log, "Device monitor stopped");
}

}  // namespace tovrinax::audio
