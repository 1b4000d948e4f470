/*
 * Checks device listing and look-up, and the JSON forms of AudioDevice and DeviceInfo, against a
 * fake audio host instead of real hardware. A host test builds devices with fake_device, changes
 * their formats where needed, hands them over with set_devices and then compares what the
 * discovery functions return. A device changed after that has to be handed over again.
 */
#include "audio/capture/discovery.hpp"

#include "testing/fake_audio_host.hpp"

#include <gtest/gtest.h>

namespace tovrinax::audio {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using platform::SupportedConfigRange;
using testing::fake_device;

// Builds a record without a label and not marked as default: the shape the listing returns below,
// and the shape of a saved device in the look-up tests.
AudioDevice input(std::string name) { return {std::move(name), std::nullopt, AudioDeviceType::Input, false}; }
AudioDevice output(std::string name) { return {std::move(name), std::nullopt, AudioDeviceType::Output, false}; }

// The comparison is on exact text, so key order counts: label comes after device_type in the JSON
// although it is the second member of the struct. An absent label drops its key, unlike
// DeviceInfo, which writes null.
TEST(AudioDeviceJson, has_no_label_key_without_a_label) {
  EXPECT_EQ(write_json(to_json_value(input("Mic A"))),
            R"({"name":"Mic A","device_type":"Input","is_default":false})");
  AudioDevice labelled{"Spk", "Desk speakers", AudioDeviceType::Output, true};
  EXPECT_EQ(write_json(to_json_value(labelled)),
            R"({"name":"Spk","device_type":"Output","label":"Desk speakers","is_default":true})");
  EXPECT_EQ(read_json<AudioDevice>(R"({"name":"Spk","device_type":"Output","label":"Desk speakers","is_default":true})"),
            labelled);
}

TEST(DeviceInfoJson, writes_both_keys_and_reads_objects_and_pairs) {
  EXPECT_EQ(write_json(to_json_value(DeviceInfo{"Mic A", std::nullopt})), R"({"microphone":"Mic A","system_audio":null})");
  struct Case {
    const char* json;
    std::optional<DeviceInfo> read;  // none: the read fails
  };
  DeviceInfo mic_only{"Mic A", std::nullopt};
  // Objects are lenient: keys may come in either order, a missing one reads as none and an unknown
  // one is skipped, but a repeated key fails. The array form is strict and needs exactly two
  // elements, so one or three fail.
  std::vector<Case> cases = {
      {R"({"microphone":"Mic A"})", mic_only},
      {R"({"system_audio":null,"microphone":"Mic A","other":[1]})", mic_only},
      {R"(["Mic A",null])", mic_only},
      {R"({})", DeviceInfo{}},
      {R"(["Mic A"])", std::nullopt},
      {R"(["Mic A",null,null])", std::nullopt},
      {R"({"microphone":"a","microphone":"b"})", std::nullopt},
      {R"("Mic A")", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.read) {
      EXPECT_EQ(read_json<DeviceInfo>(c.json), *c.read) << c.json;
    } else {
      EXPECT_THROW((void)read_json<DeviceInfo>(c.json), RecordError) << c.json;
    }
  }
  // The table above already requires this input to throw; this part checks that the message names
  // the type and the expected length.
  try {
    (void)read_json<DeviceInfo>(R"(["Mic A"])");
  } catch (const RecordError& error) {
    EXPECT_NE(std::string(error.what()).find("struct DeviceInfo with 2 elements"), std::string::npos) << error.what();
  }
}

TEST(ListAudioDevices, lists_outputs_then_inputs_in_host_order) {
  testing::FakeAudioHost host;
  // The second argument of fake_device is true for an output and false for an input. This output
  // reports an error instead of its formats, which makes the enumeration leave it out.
  auto no_format = fake_device("Odd Sink", true);
  no_format.supported_configs = std::unexpected(std::string("unreadable"));
  host.set_devices({.outputs = {fake_device("Speakers", true), no_format, fake_device("Headset", true)},
                    .inputs = {fake_device("Headset", false), fake_device("Webcam Mic", false)}});
  // "Headset" is expected twice because the same name exists in both directions, and the two
  // records differ in type.
  EXPECT_EQ(enumerate_platform_devices(host),
            (std::vector<AudioDevice>{output("Speakers"), output("Headset"), input("Headset"), input("Webcam Mic")}));
  // A device without a usable format still shows up, after the others.
  EXPECT_EQ(list_audio_devices(host).back(), output("Odd Sink"));
  // Four enumerated devices plus "Odd Sink": a device the enumeration already gave is not added a
  // second time.
  EXPECT_EQ(list_audio_devices(host).size(), 5u);
}

// One failed listing surfaces in four ways: an empty list, an error carrying the host's reason, a
// fixed message without that reason, and false.
TEST(ListAudioDevices, is_empty_without_a_sound_server) {
  testing::FakeAudioHost host;
  host.fail_listing("Connection refused");
  EXPECT_TRUE(list_audio_devices(host).empty());
  EXPECT_EQ(list_system_audio_devices(host).error(), "Failed to enumerate output devices: Connection refused");
  EXPECT_EQ(default_input_device(host).error(), "No default input device found");
  EXPECT_FALSE(trigger_audio_permission(host));
}

TEST(FindDeviceWithConfig, strips_old_suffixes_and_takes_the_first_device_containing_the_name) {
  testing::FakeAudioHost host;
  auto usb_mic = fake_device("Microphone (USB Audio Device)", false, {44100, 1, SampleFormat::I16});
  auto realtek = fake_device("Speakers (Realtek(R) Audio)", true);
  host.set_devices({.outputs = {realtek},
                    .inputs = {fake_device("USB Hub Mic", false), fake_device("USB", false), usb_mic},
                    .default_input = usb_mic});
  struct Case {
    AudioDevice device;
    std::string found;
  };
  // Only the trailing suffix goes; parentheses that belong to the name stay. In the third row the
  // suffix says input but the record says output, and the record's type decides where to search.
  // Host order beats an exact match, so "USB" stops at "USB Hub Mic".
  std::vector<Case> cases = {
      {input("Microphone (USB Audio Device) (input)"), "Microphone (USB Audio Device)"},
      {output("Speakers (Realtek(R) Audio) (output)"), "Speakers (Realtek(R) Audio)"},
      {output("Speakers (Realtek(R) Audio) (input)"), "Speakers (Realtek(R) Audio)"},
      {input("USB"), "USB Hub Mic"},  // the first device containing it, not the exact one
      {input("No Such Mic"), "Microphone (USB Audio Device)"},  // the default input
  };
  for (const auto& c : cases) {
    auto found = find_device_with_config(host, c.device);
    ASSERT_TRUE(found) << c.device.name << ": " << found.error();
    EXPECT_EQ(found->device.name, c.found) << c.device.name;
  }
  // The microphone's own format comes back unchanged, with no move to stereo or floats.
  EXPECT_EQ(find_device_with_config(host, input("Microphone (USB Audio Device)"))->config,
            (StreamConfig{44100, 1, SampleFormat::I16}));
}

TEST(FindDeviceWithConfig, prefers_stereo_float_for_system_audio_and_the_default_format_for_microphones) {
  testing::FakeAudioHost host;
  auto sink = fake_device("Speakers", true, {44100, 6, SampleFormat::I16});
  // A range lists channels, lowest rate, highest rate and format, while StreamConfig starts with
  // the rate. The stereo float range stands last, so list order does not explain why it is picked,
  // and its top rate gives the expected 192000.
  sink.supported_configs = std::vector<SupportedConfigRange>{
      {6, 44100, 48000, SampleFormat::I16}, {1, 8000, 96000, SampleFormat::F32}, {2, 8000, 192000, SampleFormat::F32}};
  auto mic = fake_device("Mic", false, {16000, 1, SampleFormat::I16});
  mic.supported_configs = sink.supported_configs;
  host.set_devices({.outputs = {sink}, .inputs = {mic}});
  EXPECT_EQ(find_device_with_config(host, output("Speakers"))->config, (StreamConfig{192000, 2, SampleFormat::F32}));
  EXPECT_EQ(find_device_with_config(host, input("Mic"))->config, (StreamConfig{16000, 1, SampleFormat::I16}));

  // Without a default format a microphone takes the same preference among its ranges.
  mic.default_config = std::unexpected(std::string("busy"));
  host.set_devices({.outputs = {sink}, .inputs = {mic}});
  EXPECT_EQ(find_device_with_config(host, input("Mic"))->config, (StreamConfig{192000, 2, SampleFormat::F32}));
}

TEST(FindDeviceWithConfig, names_the_failure) {
  testing::FakeAudioHost host;
  auto mic = fake_device("Mic", false);
  mic.default_config = std::unexpected(std::string("busy"));
  mic.supported_configs = std::vector<SupportedConfigRange>{};
  auto other = fake_device("Mic Two", false);
  // "Mic Two" also contains the name "Mic" and is the default input, so it would be found if the
  // search went on past the first match.
  host.set_devices({.inputs = {mic, other}, .default_input = other});
  // A matched microphone without a format fails at once: no later device, no default.
  EXPECT_EQ(find_device_with_config(host, input("Mic")).error(), "No compatible input configuration found for device: Mic");
  host.set_devices({.inputs = {other}});
  // The search uses "Gone", but the message quotes the saved name with its suffix. No default
  // input is set here, so there is nothing to fall back on.
  EXPECT_EQ(find_device_with_config(host, input("Gone (input)")).error(),
            "Device not found or no compatible configuration available: Gone (input)");

  // A matched output without formats lets the search go on to the default output.
  auto broken = fake_device("Speakers", true);
  broken.default_config = std::unexpected(std::string("x"));
  broken.supported_configs = std::vector<SupportedConfigRange>{};
  // "HDMI" does not contain "Speakers", so it can be reached only as the default output.
  auto fallback = fake_device("HDMI", true, {48000, 2, SampleFormat::I32});
  host.set_devices({.outputs = {broken, fallback}, .default_output = fallback});
  auto found = find_device_with_config(host, output("Speakers"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->device.name, "HDMI");
}

TEST(TriggerAudioPermission, runs_the_default_microphone_as_floats) {
  testing::FakeAudioHost host;
  auto mic = fake_device("Mic", false, {16000, 1, SampleFormat::I16});
  host.set_devices({.inputs = {mic}, .default_input = mic});
  EXPECT_TRUE(trigger_audio_permission(host));
  // Rate and channel count stay those of the microphone; just the sample format changes, from I16
  // to F32.
  EXPECT_EQ(host.built_configs(), (std::vector<StreamConfig>{{16000, 1, SampleFormat::F32}}));
  EXPECT_EQ(host.open_streams(), 0u);  // closed again
  host.fail_build("refused");
  EXPECT_FALSE(trigger_audio_permission(host));
}

}  // namespace
}  // namespace tovrinax::audio
