/*
 * Checks the loudness measure and its verdicts, the microphone check on a fake host and on a real
 * sound server, and the silence watch on a headless App. The fake-host check runs on a second
 * thread while the test delivers a buffer to it. The watch tests run against the real clock, so
 * they note whether their steps came before the watch could look and judge the outcome only then.
 */
#include "audio/capture/mic_check.hpp"

#include "audio/capture/commands.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/headless_app.hpp"
#include "testing/pulse_daemon.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace tovrinax::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleBuffer;
using platform::SampleFormat;

// Each limit belongs to the louder side: 0.001 is already "quiet" and 0.01 already "ok".
TEST(MicCheckVerdict, silent_below_a_thousandth_quiet_below_a_hundredth) {
  struct Case {
    float level;
    std::string_view verdict;
  };
  for (auto [level, verdict] : std::vector<Case>{{0.0f, "silent"}, {0.0009f, "silent"}, {0.001f, "quiet"},
                                                 {0.0099f, "quiet"}, {0.01f, "ok"}, {0.8f, "ok"}})
    EXPECT_EQ(mic_check_verdict(level), verdict) << level;
  EXPECT_EQ(buffer_rms({}), 0.0f);
  EXPECT_EQ(buffer_rms(std::vector<float>{std::numeric_limits<float>::infinity()}), 0.0f);
  // The plain mean of these two samples is 0; squaring keeps opposite signs from cancelling.
  EXPECT_FLOAT_EQ(buffer_rms(std::vector<float>{0.5f, -0.5f}), 0.5f);
}

class MicCheckWithFakeHost : public ::testing::Test {
 protected:
  void SetUp() override { use_microphone({16000, 1, SampleFormat::I16}); }
  // Replaces the host's devices, so a test can change the format between checks. "Other Mic"
  // stands first in the list, so the microphone under check is not simply the first one.
  void use_microphone(platform::StreamConfig config) {
    auto mic = testing::fake_device("Desk Mic", false, config);
    host.set_devices({.inputs = {testing::fake_device("Other Mic", false), mic}, .default_input = mic});
  }
  // Runs a short check while `buffer` is delivered to the checked device.
  std::expected<MicCheckResult, std::string> check(std::optional<std::string> name, SampleBuffer buffer) {
    // The check blocks while it listens, so it needs its own thread. The loop below ends at the
    // first delivery that reaches a stream, or when the check has already returned, as it does on
    // an error. The buffer only points at the caller's samples, which stay alive because the
    // result is awaited before returning.
    auto result = std::async(std::launch::async, [&] { return check_microphone(host, name, {.listen = 300ms}); });
    // Delivered as soon as the check has opened its stream, however long a busy machine takes to get there.
    while (host.deliver("Desk Mic", buffer) == 0 && result.wait_for(2ms) != std::future_status::ready) {
    }
    return result.get();
  }
  testing::FakeAudioHost host;
};

TEST_F(MicCheckWithFakeHost, measures_the_loudest_buffer_in_each_supported_format) {
  std::vector<std::int16_t> i16{16384, -16384};
  auto result = check("Desk Mic", {SampleFormat::I16, i16.data(), i16.size()});
  ASSERT_TRUE(result) << result.error();
  // Exact comparison works here: 16384 / 32768 is 0.5, and its square, mean and root are all exact
  // in floats.
  EXPECT_EQ(*result, (MicCheckResult{"ok", 0.5f}));

  use_microphone({48000, 2, SampleFormat::U16});
  // 33 / 32768 is about 0.00101, just over the "silent" limit; an offset of 32 would give 0.00098
  // and fall below it.
  std::vector<std::uint16_t> u16{32768 + 33, 32768 - 33};
  EXPECT_EQ(check("Desk Mic", {SampleFormat::U16, u16.data(), u16.size()})->verdict, "quiet");  // ≈ 0.001

  use_microphone({48000, 1, SampleFormat::I32});
  // 2^30 divided by the full scale of 2^31 is 0.5.
  std::vector<std::int32_t> i32{1 << 30};
  EXPECT_FLOAT_EQ(check("Desk Mic", {SampleFormat::I32, i32.data(), i32.size()})->level, 0.5f);

  use_microphone({48000, 1, SampleFormat::F32});
  std::vector<float> quiet{0.00001f};
  EXPECT_EQ(check("Desk Mic", {SampleFormat::F32, quiet.data(), quiet.size()})->verdict, "silent");
}

TEST_F(MicCheckWithFakeHost, blank_names_check_the_default_microphone) {
  std::vector<std::int16_t> pcm{1000};
  EXPECT_TRUE(check("   ", {SampleFormat::I16, pcm.data(), pcm.size()}));
  // The host's list of built configurations grows by one with each check, hence 1 here and 2 after
  // the next.
  EXPECT_EQ(host.built_configs().size(), 1u);
  EXPECT_TRUE(check(std::nullopt, {SampleFormat::I16, pcm.data(), pcm.size()}));
  EXPECT_EQ(host.built_configs().size(), 2u);
}

TEST_F(MicCheckWithFakeHost, names_each_failure) {
  use_microphone({48000, 1, SampleFormat::I8});
  // This error comes before any stream is opened, so the listening time plays no part.
  EXPECT_EQ(check_microphone(host, "Desk Mic", {.listen = 1ms}).error(), "unsupported sample format I8");
  host.set_devices({});
  // With no devices, an absent name fails while looking for the default, whereas a given name
  // fails in the search by name.
  EXPECT_EQ(check_microphone(host, std::nullopt, {.listen = 1ms}).error(), "No default input device found");
  EXPECT_EQ(check_microphone(host, "Gone", {.listen = 1ms}).error(),
            "Device not found or no compatible configuration available: Gone");
  use_microphone({48000, 1, SampleFormat::F32});
  // The device is found and its format accepted; the error arises when the stream starts and
  // reaches the caller unchanged.
  host.fail_start("device busy");
  EXPECT_EQ(check_microphone(host, "Desk Mic", {.listen = 1ms}).error(), "device busy");
  // A microphone that delivers nothing is silent.
  host.fail_start("");
  EXPECT_EQ(*check_microphone(host, "Desk Mic", {.listen = 1ms}), (MicCheckResult{"silent", 0.0f}));
}

// Counts the "mic-silent" events of a test App. The flag and the counter are atomic because the
// watch may use them from another thread while the test changes or reads them.
class SilenceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id = app->events().listen("mic-silent", [this](const Json& payload) {
      EXPECT_EQ(payload, Json::object());
      ++emitted;
    });
  }
  // Starts a watch; what the test does next counts only if it came before the watch looked.
  void watch(std::chrono::milliseconds delay) {
    // Taken before the watch starts, so its real deadline can only be later than the one in_time
    // works with. A true answer therefore means the watch has not looked yet.
    watch_started = std::chrono::steady_clock::now();
    watch_delay = delay;
    start_mic_silence_watch(*app, [this] { return recording.load(); }, delay);
  }
  // Whether everything since the last `watch` happened before that watch could look; a busy machine
  // may let the look come first, and then the outcome says nothing about the buffers.
  bool in_time() const { return std::chrono::steady_clock::now() - watch_started < watch_delay; }
  // The reports after the watch has had time to look; `expected` reports are waited for.
  int events_after_watch(int expected, std::chrono::milliseconds wait = 200ms) {
    // The full wait is needed even when no report is expected, since a missing event shows only
    // after the delay has passed. The poll after it gives a slow machine more time for reports
    // that are expected.
    std::this_thread::sleep_for(wait);
    (void)tovrinax::testing::wait_until([&] { return emitted.load() >= expected; });
    return emitted.load();
  }
  std::shared_ptr<App> app = testing::make_test_app();
  std::atomic<bool> recording{true};
  std::atomic<int> emitted{0};
  std::uint64_t id = 0;
  std::chrono::steady_clock::time_point watch_started;
  std::chrono::milliseconds watch_delay{0};
};

TEST_F(SilenceWatchTest, reports_a_microphone_that_delivered_only_near_silence) {
  watch(50ms);
  mic_levels(*app)->record_buffer(0.00005f);
  // Read right after the buffer is recorded; after the long wait below it would be false.
  bool judged = in_time();
  int events = events_after_watch(judged ? 1 : 0);
  if (judged) {
    EXPECT_EQ(events, 1);
  }
}

TEST_F(SilenceWatchTest, stays_quiet_for_sound_no_buffers_a_stopped_recording_or_a_newer_watch) {
  // The counter runs on through all four parts, so each part compares against its value at the
  // start.
  int before = 0;
  watch(50ms);
  mic_levels(*app)->record_buffer(0.00005f);
  // The limit is exclusive: a peak of exactly 0.0001 counts as sound, and one such buffer
  // outweighs the fainter one before it.
  mic_levels(*app)->record_buffer(0.0001f);
  bool judged = in_time();
  if (int events = events_after_watch(0); judged) {
    EXPECT_EQ(events - before, 0) << "sound";
  }
  before = emitted.load();

  // Starting this watch clears the two buffers recorded above, so its count is 0. Nothing has to
  // happen before the look, so no timing check is needed.
  watch(50ms);  // no buffer at all
  EXPECT_EQ(events_after_watch(0) - before, 0) << "no buffers";
  before = emitted.load();

  watch(50ms);
  // This buffer alone would be reported; the cleared recording flag is what prevents it.
  mic_levels(*app)->record_buffer(0.0f);
  recording = false;
  judged = in_time();
  if (int events = events_after_watch(0); judged) {
    EXPECT_EQ(events - before, 0) << "stopped recording";
  }
  before = emitted.load();

  recording = true;
  watch(50ms);
  watch(100ms);  // the first one is silenced
  mic_levels(*app)->record_buffer(0.0f);
  judged = in_time();
  // 300 ms covers both delays, so a report from the older watch as well would show up as 2.
  if (int events = events_after_watch(judged ? before + 1 : 0, 300ms); judged) {
    EXPECT_EQ(events - before, 1) << "newer watch";
  }
  // Earlier parts recorded three buffers, but every new watch starts from zero, which leaves the
  // one recorded last.
  EXPECT_EQ(mic_levels(*app)->buffer_count(), 1u);
}

// The command against a real sound server: a FIFO-fed microphone with and without a tone.
TEST(CheckMicrophoneCommand, hears_silence_and_a_tone_on_a_real_microphone) {
  testing::PulseDaemon daemon;
  auto app = testing::make_test_app();
  manage_audio_state(*app, platform::make_pulse_audio_host({.server = daemon.server()}));
  register_audio_commands(app->commands());

  daemon.feed_microphone(440, 0.0);
  auto silent = testing::call(*app, "check_microphone", {{"deviceName", "Test Microphone"}});
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ((*silent)["verdict"], "silent");

  daemon.feed_microphone(440, 0.3);
  // A null name selects the default microphone, so this call also covers the path without a name.
  auto loud = testing::call(*app, "check_microphone", {{"deviceName", nullptr}});
  ASSERT_TRUE(loud) << loud.error();
  EXPECT_EQ((*loud)["verdict"], "ok");
  // A sine with a peak of 0.3 has an RMS of 0.3 / √2, about 0.212, so levels from roughly 0.162 to
  // 0.262 pass.
  EXPECT_NEAR((*loud)["level"].get<double>(), 0.3 / std::sqrt(2.0), 0.05);
}

}  // namespace
}  // namespace tovrinax::audio
