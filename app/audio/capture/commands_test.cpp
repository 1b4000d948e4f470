/*
 * Runs the audio commands by name against a headless app and checks the JSON or the error text
 * that comes back. Each test first picks a host with use_host, which also registers the commands,
 * so call comes after it. One test talks to a PulseDaemon with known devices. The others point the
 * host at a socket path in a temporary folder where no server listens, which brings out the
 * failure answers or shows that a command does not depend on sound at all.
 */
#include "audio/capture/commands.hpp"

#include "platform/audio_host.hpp"
#include "testing/headless_app.hpp"
#include "testing/pulse_daemon.hpp"

#include <gtest/gtest.h>

namespace tovrinax::audio {
namespace {

class AudioCommandsTest : public ::testing::Test {
 protected:
  void use_host(std::shared_ptr<platform::AudioHost> host) {
    manage_audio_state(*app, std::move(host));
    register_audio_commands(app->commands());
  }
  CommandResult call(const std::string& name, Json args = Json::object()) {
    return testing::call(*app, name, std::move(args));
  }
  // Declared before app, so it is constructed first and destroyed last: messages from the app's
  // construction and destruction fall within its lifetime.
  testing::CapturedLog log;
  std::shared_ptr<App> app = testing::make_test_app();
};

TEST_F(AudioCommandsTest, devices_of_a_sound_server_as_the_pages_receive_them) {
  testing::PulseDaemon daemon;
  use_host(platform::make_pulse_audio_host({.server = daemon.server()}));
  auto devices = call("get_audio_devices");
  ASSERT_TRUE(devices) << devices.error();
  // The speakers as an output, the microphone as an input, the speakers' monitor not at all.
  EXPECT_EQ(write_json(*devices), R"([{"name":"Test Speakers","device_type":"Output","is_default":false},)"
                                  R"({"name":"Test Microphone","device_type":"Input","is_default":false}])");
  EXPECT_EQ(call("trigger_microphone_permission"), Json(true));
  EXPECT_EQ(call("list_system_audio_devices_command"), Json::array({"Test Speakers"}));
  EXPECT_EQ(call("check_system_audio_permissions_command"), Json(true));
  EXPECT_EQ(write_json(*call("get_active_audio_output")),
            R"({"device_name":"Test Speakers","is_bluetooth":false,"sample_rate":48000,"device_type":"Speaker"})");
}

TEST_F(AudioCommandsTest, without_a_sound_server_the_device_commands_answer_no_device) {
  testing::TempDir nowhere;
  use_host(platform::make_pulse_audio_host({.server = "unix:" + (nowhere.path() / "native").string()}));
  // The failed listing shows up here as an empty array, while list_system_audio_devices_command
  // below returns the failure itself.
  EXPECT_EQ(call("get_audio_devices"), Json::array());
  EXPECT_EQ(call("trigger_microphone_permission"), Json(false));
  EXPECT_EQ(call("check_system_audio_permissions_command"), Json(false));
  // With no deviceName given, the check falls back to the default input, and its error text
  // arrives without a prefix.
  EXPECT_EQ(call("check_microphone").error(), "No default input device found");
  EXPECT_EQ(call("get_active_audio_output").error(), "Failed to get audio output info: No default output device found");
  auto listed = call("list_system_audio_devices_command");
  ASSERT_FALSE(listed);
  // Only the beginning is compared; the underlying reason after it is left open and printed if the
  // check fails.
  EXPECT_TRUE(listed.error().starts_with("Failed to list system audio devices: Failed to enumerate output devices: "))
      << listed.error();
}

TEST_F(AudioCommandsTest, system_audio_monitoring_holds_one_detector_that_never_reports) {
  testing::TempDir nowhere;
  use_host(platform::make_pulse_audio_host({.server = "unix:" + (nowhere.path() / "native").string()}));
  EXPECT_EQ(call("start_system_audio_monitoring"), Json(nullptr));
  EXPECT_EQ(call("get_system_audio_monitoring_status"), Json(true));
  // The refused start leaves the running detector in place, so the stop that follows still
  // succeeds.
  EXPECT_EQ(call("start_system_audio_monitoring").error(), "System audio monitoring is already active");
  EXPECT_EQ(call("stop_system_audio_monitoring"), Json(nullptr));
  EXPECT_EQ(call("get_system_audio_monitoring_status"), Json(false));
  EXPECT_EQ(call("stop_system_audio_monitoring").error(), "System audio monitoring is not active");
  EXPECT_EQ(call("start_system_audio_monitoring"), Json(nullptr));
  // Three starts were made, but the refused one throws before a detector is created, which leaves
  // one warning for each of the two accepted starts.
  EXPECT_EQ(log.count("WARN", "app_lib::audio::system_detector", "System audio detection is only supported on macOS"), 2u);
  // Two rounds, since the first refusal must not change the answer to the second.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("start_system_audio_capture_command").error(),
              "Failed to start system audio capture: System audio capture not yet implemented for this platform");
}

TEST_F(AudioCommandsTest, permissions_need_no_asking_on_this_system) {
  testing::TempDir nowhere;
  use_host(platform::make_pulse_audio_host({.server = "unix:" + (nowhere.path() / "native").string()}));
  // The handlers called in this test never fetch the host, so the unreachable server makes no
  // difference to them.
  EXPECT_EQ(call("check_screen_recording_permission_command"), Json(true));
  EXPECT_EQ(call("request_screen_recording_permission_command"), Json(nullptr));
  EXPECT_EQ(call("trigger_system_audio_permission_command"), Json(true));
  // The answer is not remembered: a second call logs again, which gives the count of 2 below.
  EXPECT_EQ(call("trigger_system_audio_permission_command"), Json(true));
  EXPECT_EQ(log.count("INFO", "app_lib::audio::permissions", "System audio permissions not required on this platform"), 2u);
}

TEST_F(AudioCommandsTest, the_one_capture_back_end_is_reported_and_only_it_is_accepted) {
  testing::TempDir nowhere;
  use_host(platform::make_pulse_audio_host({.server = "unix:" + (nowhere.path() / "native").string()}));
  EXPECT_EQ(call("get_available_audio_backends"), Json::array({"screencapturekit"}));
  EXPECT_EQ(write_json(*call("get_audio_backend_info")),
            R"([{"id":"screencapturekit","name":"ScreenCaptureKit","description":"Default system audio capture"}])");
  EXPECT_EQ(call("set_audio_backend", {{"backend", "screencapturekit"}}), Json(nullptr));
  // Compared byte for byte: the display name, padding and nothing are all other back ends.
  for (std::string other : {"ScreenCaptureKit", " screencapturekit ", "", "pulseaudio"})
    EXPECT_EQ(call("set_audio_backend", {{"backend", other}}).error(),
              "Backend " + other + " not available on this platform");
  // A number is not converted to a string, so the call fails on its argument; the error text is
  // not pinned.
  EXPECT_FALSE(call("set_audio_backend", {{"backend", 1}}));
  EXPECT_EQ(call("get_current_audio_backend"), Json("screencapturekit"));
}

}  // namespace
}  // namespace tovrinax::audio
