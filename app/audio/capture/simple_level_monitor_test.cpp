/*
 * Checks the level monitor through the commands the pages call, with a listener that notes each
 * event and its arrival time. The timed tests run on the real clock, so they hold arrival times
 * and counts against wide limits rather than exact values. The fixture makes an App for each test
 * and stops the monitor afterwards.
 */
#include "audio/capture/simple_level_monitor.hpp"

#include "audio/capture/commands.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace tovrinax::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every "audio-levels" payload with its arrival time.
struct LevelListener {
  // The callback captures this, so the listener must stay where it is; the destructor unlistens
  // before the list and the mutex are gone.
  explicit LevelListener(App& app) : app(app) {
    id = app.events().listen("audio-levels", [this](const Json& payload) {
      std::lock_guard lock(mutex);
      received.push_back({Clock::now(), payload});
    });
  }
  ~LevelListener() { app.events().unlisten(id); }
  // Answers a copy, so a test can go through it while ticks may still arrive.
  std::vector<std::pair<Clock::time_point, Json>> taken() {
    std::lock_guard lock(mutex);
    return received;
  }

  App& app;
  std::uint64_t id = 0;
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Json>> received;
};

class LevelMonitorTest : public ::testing::Test {
 protected:
  void SetUp() { register_audio_commands(app->commands()); }
  void TearDown() { (void)testing::call(*app, "stop_audio_level_monitoring"); }
  std::shared_ptr<App> app = testing::make_test_app();
};

TEST(BuildInputLevelEntries, gives_every_name_the_same_level) {
  std::vector<AudioLevelEntry> entries;
  build_input_level_entries({"A", "B"}, 0.5f, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (AudioLevelEntry{"A", "input", 0.5f, 0.6f, true}));
  EXPECT_EQ(entries[1].rms_level, entries[0].rms_level);
  // The builder appends, so without this entries[0] would still be the active entry of the first
  // call.
  entries.clear();
  build_input_level_entries({"A"}, 0.1f, entries);
  EXPECT_FALSE(entries[0].is_active);  // strictly above 0.1
}

TEST_F(LevelMonitorTest, sends_a_sine_level_for_each_device_ten_times_a_second_until_stopped) {
  LevelListener levels(*app);
  auto started = Clock::now();
  ASSERT_TRUE(testing::call(*app, "start_audio_level_monitoring", {{"deviceNames", {"Mic A", "Mic B"}}}));
  EXPECT_TRUE(level_monitoring_active(*app));
  std::this_thread::sleep_for(1050ms);
  ASSERT_TRUE(testing::call(*app, "stop_audio_level_monitoring"));
  auto stopped = Clock::now();
  EXPECT_FALSE(level_monitoring_active(*app));
  std::this_thread::sleep_for(300ms);

  auto received = levels.taken();
  // About ten a second; a loaded machine may run the timer late, so only "several" is checked, and
  // the most is what ten a second allow until the stop was answered, which may itself come late.
  ASSERT_GE(received.size(), 3u);
  // With 100 ms waited inside the start and 1050 ms of sleep, the limit is about 1150 / 100 = 11,
  // plus 2.
  EXPECT_LE(received.size(), static_cast<std::size_t>((stopped - started) / 100ms) + 2);
  const Json& first = received[0].second;
  EXPECT_TRUE(first["timestamp"].is_number_unsigned());
  ASSERT_EQ(first["levels"].size(), 2u);
  // The first tick has phase 0.1: the level is about 0.0799 and the peak 0.0958. The level is not
  // above 0.1, so the device is inactive.
  EXPECT_EQ(write_json(first["levels"][0]),
            R"({"device_name":"Mic A","device_type":"input","rms_level":0.07986674,"peak_level":0.09584009,"is_active":false})");
  EXPECT_EQ(first["levels"][1]["device_name"], "Mic B");
  EXPECT_EQ(first["levels"][1]["rms_level"], first["levels"][0]["rms_level"]);
  // The second tick has phase 0.2, which lifts the level to about 0.1589 and turns the device
  // active.
  EXPECT_EQ(received[1].second["levels"][0]["is_active"], true);
  EXPECT_NEAR(received[1].second["levels"][0]["rms_level"].get<double>(), 0.1589, 1e-4);
  // One more tick may come up to 100 ms after the stop; the other 100 ms allow for a late timer.
  for (const auto& [when, payload] : received) EXPECT_LT(when, stopped + 200ms);
}

TEST_F(LevelMonitorTest, a_new_start_replaces_the_running_monitor) {
  LevelListener levels(*app);
  ASSERT_TRUE(testing::call(*app, "start_audio_level_monitoring", {{"deviceNames", {"Old"}}}));
  std::this_thread::sleep_for(250ms);
  // An empty list still ticks, with empty levels, which tells the new monitor's events from those
  // of "Old".
  ASSERT_TRUE(testing::call(*app, "start_audio_level_monitoring", {{"deviceNames", Json::array()}}));
  auto restarted = Clock::now();
  std::this_thread::sleep_for(1000ms);
  int fresh = 0;
  for (const auto& [when, payload] : levels.taken()) {
    if (when < restarted + 150ms) continue;
    EXPECT_TRUE(payload["levels"].empty()) << "the old monitor still sends";
    ++fresh;
  }
  // The 850 ms counted hold eight or nine ticks of one monitor; two would send about twice as
  // many.
  EXPECT_LE(fresh, 10) << "two monitors send at once";
  EXPECT_GE(fresh, 3);
}

TEST_F(LevelMonitorTest, refuses_names_that_are_not_a_list_of_texts) {
  auto answer = testing::call(*app, "start_audio_level_monitoring", {{"deviceNames", "Mic"}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("deviceNames"), std::string::npos) << answer.error();
  EXPECT_FALSE(level_monitoring_active(*app));
}

}  // namespace
}  // namespace tovrinax::audio
