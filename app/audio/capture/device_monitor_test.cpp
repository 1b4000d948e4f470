/*
 * Drives the monitor with a fake host whose answer depends on the number of the listing, and
 * compares the events that come out. Most tests set a script, hold the listings after a chosen
 * check, start the monitor and then collect the events through events_of_held_checks, which also
 * stops it. The hold makes the outcome depend on the count of checks and not on the speed of the
 * test thread. Intervals of 20 and 50 ms keep the runs short.
 */
#include "audio/capture/device_monitor.hpp"

#include "core/runtime.hpp"
#include "testing/captured_log.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovrinax::audio {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceEvent::Kind;
using testing::fake_device;

DeviceEvent disconnected(std::string name, MonitoredDeviceType type) { return {Kind::DeviceDisconnected, std::move(name), type}; }
DeviceEvent reconnected(std::string name, MonitoredDeviceType type) { return {Kind::DeviceReconnected, std::move(name), type}; }
// The empty fields matter: events are compared field by field, and the monitor sends a list change
// with the same empty name and default type.
DeviceEvent list_changed() { return {Kind::DeviceListChanged, {}, {}}; }

// Made as an input whatever it stands for, since the monitor reads its name and takes the role
// from the argument position.
std::shared_ptr<const AudioDevice> device(std::string name) {
  return std::make_shared<const AudioDevice>(AudioDevice{std::move(name), std::nullopt, AudioDeviceType::Input, false});
}

// Holds the runtime, the fake host and a monitor that is not started yet. The order of the members
// counts: they are destroyed from last to first, so the monitor stops its task while the runtime
// and the log still exist.
class DeviceMonitorTest : public ::testing::Test {
 protected:
  // Listing n answers `plan[n - 1]` (the last entry from then on): which devices are present.
  void plan(std::vector<std::vector<std::string>> present) {
    // The script takes its own copy of the plan, because it is called long after plan() has
    // returned.
    host->set_script([present](int listing) -> std::expected<platform::AudioHostDevices, std::string> {
      // Listings count from 1. With four entries, listing 2 reads index 1 and listing 5 reads
      // index 3 again. The plan must hold at least one entry.
      const auto& names = present[std::min<std::size_t>(listing, present.size()) - 1];
      platform::AudioHostDevices devices;
      for (const auto& name : names) {
        if (name == "FAIL") return std::unexpected(std::string("Connection refused"));
        // All are inputs, even speakers: the monitor looks for names in both directions.
        devices.inputs.push_back(fake_device(name, false));
      }
      return devices;
    });
  }

  // The monitor's checks after the first `checks` wait, so that `events_of_held_checks` gives the
  // events of exactly those however late the test gets to read them. Before the start.
  void hold_after(int checks) { host->hold_listings_after(checks); }
  // The events of the checks before the hold, once the monitor waits in the next one; it is
  // stopped then.
  std::vector<DeviceEvent> events_of_held_checks() {
    // A held listing means that the check before it has finished, because the next one is armed
    // only after that; its events are in the queue, and a poll with 0 ms finds them all.
    EXPECT_TRUE(testing::wait_until([&] { return host->listing_held(); }));
    std::vector<DeviceEvent> events;
    while (auto event = receiver.receive(0ms)) events.push_back(*event);
    // Must come before the stop, which would otherwise wait for a check stuck in the held listing.
    // The events are already read, so those of the released check stay out.
    host->release_listings();
    stop_device_monitor(*monitor);
    return events;
  }

  testing::CapturedLog log{true};
  Runtime runtime{RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  DeviceMonitorTiming timing{.missing_interval = 20ms, .present_interval = 50ms};
  std::pair<std::unique_ptr<DeviceMonitor>, DeviceEventReceiver> created = new_device_monitor(host, runtime, timing);
  // References into the pair, so resetting `monitor` destroys the real one.
  std::unique_ptr<DeviceMonitor>& monitor = created.first;
  DeviceEventReceiver& receiver = created.second;
};

TEST_F(DeviceMonitorTest, a_wired_microphone_missing_two_checks_is_disconnected_once_and_reconnected_once) {
  // Check 1 sees 0 -> 2 devices, check 2 sees 2 -> 1 and counts one absence, check 3 counts the
  // second and reports it, check 4 sees 1 -> 2 and the return. Check 5 repeats the last entry and
  // adds nothing.
  plan({{"USB Mic", "Speakers"}, {"Speakers"}, {"Speakers"}, {"USB Mic", "Speakers"}});
  hold_after(5);
  ASSERT_TRUE(start_device_monitor(*monitor, device("USB Mic"), device("Speakers")));
  auto events = events_of_held_checks();
  EXPECT_EQ(events, (std::vector<DeviceEvent>{list_changed(), list_changed(),
                                              disconnected("USB Mic", MonitoredDeviceType::Microphone), list_changed(),
                                              reconnected("USB Mic", MonitoredDeviceType::Microphone)}));
  EXPECT_EQ(log.count("INFO", "app_lib::audio::device_monitor", "Device 'USB Mic' reconnected after 2 missing checks"), 1u);
  // Checks every 50 ms while all is there, every 20 ms while a device is missing.
  auto text = log.text();
  auto first = text.find("Adjusting monitor interval to 50ms");
  // Each search starts at the previous hit, which proves the order. The first change is to 50 ms
  // because the loop starts on the short interval.
  auto second = text.find("Adjusting monitor interval to 20ms", first);
  auto third = text.find("Adjusting monitor interval to 50ms", second);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos);
}

TEST_F(DeviceMonitorTest, a_device_that_stays_away_is_reported_again_every_threshold_checks) {
  plan({{"Speakers"}});
  hold_after(6);
  // Neither device is ever listed, so both counts equal the number of the check.
  ASSERT_TRUE(start_device_monitor(*monitor, device("USB Mic"), device("Bluetooth Headset")));
  auto events = events_of_held_checks();
  std::vector<DeviceEvent> disconnects;
  for (const auto& event : events)
    if (event.kind == Kind::DeviceDisconnected) disconnects.push_back(event);
  // Wired: after checks 2, 4, 6; Bluetooth: after checks 3, 6. Both in list order at check 6.
  EXPECT_EQ(disconnects, (std::vector<DeviceEvent>{
                             disconnected("USB Mic", MonitoredDeviceType::Microphone),
                             disconnected("Bluetooth Headset", MonitoredDeviceType::SystemAudio),
                             disconnected("USB Mic", MonitoredDeviceType::Microphone),
                             disconnected("USB Mic", MonitoredDeviceType::Microphone),
                             disconnected("Bluetooth Headset", MonitoredDeviceType::SystemAudio),
                         }));
}

TEST_F(DeviceMonitorTest, a_bluetooth_device_back_after_one_check_only_reconnects) {
  // The single absence stays below the Bluetooth threshold of 3. The list goes 0, 1, 0, 1, hence
  // three list changes.
  plan({{"AirPods"}, {}, {"AirPods"}});
  hold_after(3);
  ASSERT_TRUE(start_device_monitor(*monitor, device("AirPods"), nullptr));
  auto events = events_of_held_checks();
  EXPECT_EQ(events, (std::vector<DeviceEvent>{list_changed(), list_changed(), list_changed(),
                                              reconnected("AirPods", MonitoredDeviceType::Microphone)}));
}

TEST_F(DeviceMonitorTest, follows_the_new_microphone_of_a_switch_and_keeps_the_system_count) {
  // The recording switches from "Old Mic" to "New Mic" just before the second check.
  host->set_script([this](int listing) -> std::expected<platform::AudioHostDevices, std::string> {
    // "Speakers" is in no listing, so it has been absent once before the switch and twice after
    // it.
    platform::AudioHostDevices devices;
    if (listing == 1) devices.inputs = {fake_device("Old Mic", false)};
    if (listing >= 2) {
      // Runs inside the second listing, before that check picks up the pending names, so the same
      // check already looks for "New Mic". Both listings hold one device, so no second list change
      // is due.
      if (listing == 2) update_tracked_devices(*monitor, "New Mic", std::nullopt);
      devices.inputs = {fake_device("New Mic", false)};
    }
    return devices;
  });
  hold_after(2);
  ASSERT_TRUE(start_device_monitor(*monitor, device("Old Mic"), device("Speakers")));
  auto events = events_of_held_checks();
  // The new microphone is present from the start; "Speakers" keeps counting and is reported at
  // its second absence.
  EXPECT_EQ(events, (std::vector<DeviceEvent>{list_changed(), disconnected("Speakers", MonitoredDeviceType::SystemAudio)}));
  EXPECT_EQ(log.count("INFO", "app_lib::audio::device_monitor", "Updated tracked mic: 'Old Mic' → 'New Mic'"), 1u);
}

TEST_F(DeviceMonitorTest, failed_listings_are_logged_and_change_nothing) {
  plan({{"FAIL"}});
  hold_after(3);
  ASSERT_TRUE(start_device_monitor(*monitor, nullptr, device("Speakers")));
  auto events = events_of_held_checks();
  EXPECT_TRUE(events.empty());
  // At least 3, as the listing released after the hold can fail and be logged as well.
  EXPECT_GE(log.count("ERROR", "app_lib::audio::device_monitor", "Failed to list audio devices: Connection refused"), 3u);
}

TEST_F(DeviceMonitorTest, starts_once_refuses_nothing_to_watch_and_stops_cleanly) {
  EXPECT_EQ(start_device_monitor(*monitor, nullptr, nullptr).error(), "No devices to monitor");
  stop_device_monitor(*monitor);  // never started: only the two log lines
  EXPECT_EQ(log.count("INFO", "app_lib::audio::device_monitor", "Device monitor stopped"), 1u);

  plan({{"Mic"}});
  ASSERT_TRUE(start_device_monitor(*monitor, device("Mic"), nullptr));
  // A second start succeeds but leaves its mark only as a warning.
  ASSERT_TRUE(start_device_monitor(*monitor, device("Mic"), nullptr));
  EXPECT_EQ(log.count("WARN", "app_lib::audio::device_monitor", "Device monitor already running"), 1u);
  stop_device_monitor(*monitor);
  // Read after the stop has waited for the task; the 100 ms that follow would leave room for
  // further checks at either interval.
  int listings = host->listings();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host->listings(), listings);  // no check after the stop
  // A stopped monitor starts again.
  ASSERT_TRUE(start_device_monitor(*monitor, device("Mic"), nullptr));
  while (host->listings() == listings) std::this_thread::sleep_for(1ms);
  // Destroys the monitor while its task runs. The receiver owns the queue, so it can still be
  // asked.
  monitor.reset();
  EXPECT_TRUE(receiver.closed());
}

}  // namespace
}  // namespace tovrinax::audio
