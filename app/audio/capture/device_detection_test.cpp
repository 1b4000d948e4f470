/*
 * Checks the two judgements made from a device's name against tables of names, then the lookup of
 * the default output on a fake host. classify_audio_device is called with a buffer of 512, so the
 * sample rate of a row alone sets its latency. describe_output_device follows name rules of its
 * own: "Speaker bt" is Bluetooth in the first table and not in the second. The lookup test swaps
 * the host's device set step by step and asks again after each change.
 */
#include "audio/capture/device_detection.hpp"
#include "audio/capture/playback_monitor.hpp"

#include "testing/fake_audio_host.hpp"

#include <gtest/gtest.h>

namespace tovrinax::audio {
namespace {

TEST(ClassifyAudioDevice, names_decide_first_then_buffer_latency) {
  struct Case {
    const char* name;
    std::uint32_t sample_rate;
    AudioDeviceKind kind;
  };
  using enum AudioDeviceKind;
  // Rows that expect a name rule to match carry a rate whose latency points the other way: 512 /
  // 8000 is 64 ms, which alone would mean Bluetooth, and 512 / 48000 is 10.67 ms, which alone
  // would mean wired. A rule that stops matching therefore changes the result.
  std::vector<Case> cases = {
      {"Bluetooth Audio Device", 48000, Bluetooth},
      {"Headset (Bluetooth Hands-Free)", 48000, Bluetooth},
      {"Microphone (USB Audio Device)", 8000, Wired},
      {"Microphone (Realtek(R) Audio)", 8000, Wired},
      {"USB Audio AirPods", 8000, Wired},  // endpoint names come before product names
      {"AIRPODS Pro", 48000, Bluetooth},
      {"Sony WH-1000XM4", 48000, Bluetooth},
      {"Speaker bt", 48000, Bluetooth},
      {"Wireless Mic", 48000, Bluetooth},
      {"Speakers (Virtual Audio Cable)", 8000, Wired},
      {"Monitor of Built-in Audio", 8000, Wired},
      {"Stereo Mix", 48000, Wired},       // 10.67 ms
      {"Stereo Mix", 44100, Wired},       // 11.61 ms
      {"Stereo Mix", 16000, Unknown},     // 32.0 ms
      {"Stereo Mix", 22050, Unknown},     // 23.22 ms
      {"Stereo Mix", 8000, Bluetooth},    // 64.0 ms
      {"Stereo Mix", 10240, Unknown},     // exactly 50 ms
      {"Stereo Mix", 25600, Unknown},     // exactly 20 ms
      {"Stereo Mix", 0, Unknown},
      {"İnternal Mic", 48000, Wired},     // full Unicode lower-casing does not trip the rules
  };
  for (const auto& c : cases) EXPECT_EQ(classify_audio_device(c.name, 512, c.sample_rate), c.kind) << c.name << " @ " << c.sample_rate;
  // A buffer of 0 would work out as 0 ms and pass for wired, so zero has to be caught before the
  // latency rule.
  EXPECT_EQ(classify_audio_device("Stereo Mix", 0, 48000), Unknown);
}

TEST(DescribeOutputDevice, tells_bluetooth_and_speakers_from_headphones_by_name) {
  struct Case {
    const char* name;
    bool bluetooth;
    const char* type;
  };
  // "USB Headset" counts as Bluetooth without the word in its name, and a name with both words is
  // a speaker.
  std::vector<Case> cases = {
      {"Speakers (Wireless Sound)", true, "Speaker"},
      {"Headphones (Realtek(R) Audio)", false, "Headphones"},
      {"USB Headset", true, "Headphones"},
      {"Speaker bt", false, "Speaker"},  // only "bt " with a trailing blank counts here
      {"Speaker and Headphone jack", false, "Speaker"},
      {"HDMI Output", false, "Unknown"},
  };
  for (const auto& c : cases) {
    auto info = describe_output_device(c.name, 48000);
    EXPECT_EQ(info.is_bluetooth, c.bluetooth) << c.name;
    EXPECT_EQ(info.device_type, c.type) << c.name;
    EXPECT_EQ(info.device_name, c.name);
  }
}

TEST(GetActiveAudioOutput, reports_the_default_output_or_that_there_is_none) {
  testing::FakeAudioHost host;
  auto speakers = testing::fake_device("Speakers (Realtek(R) Audio)", true, {44100, 2, platform::SampleFormat::I16});
  host.set_devices({.outputs = {speakers}, .default_output = speakers});
  auto info = get_active_audio_output(host);
  ASSERT_TRUE(info);
  // The whole text is compared, which fixes the key names and their order too.
  EXPECT_EQ(write_json(to_json_value(*info)),
            R"j({"device_name":"Speakers (Realtek(R) Audio)","is_bluetooth":false,"sample_rate":44100,"device_type":"Speaker"})j");

  // The host was given copies, so the changed device must be set again. An unreadable config costs
  // the sample rate, not the report.
  speakers.default_config = std::unexpected(std::string("unreadable"));
  host.set_devices({.outputs = {speakers}, .default_output = speakers});
  EXPECT_EQ(get_active_audio_output(host)->sample_rate, std::nullopt);

  // A listed output does not stand in for a missing default.
  host.set_devices({.outputs = {speakers}});
  EXPECT_EQ(get_active_audio_output(host).error(), "Failed to get audio output info: No default output device found");
  host.fail_listing("Connection refused");
  EXPECT_EQ(get_active_audio_output(host).error(), "Failed to get audio output info: No default output device found");
}

}  // namespace
}  // namespace tovrinax::audio
