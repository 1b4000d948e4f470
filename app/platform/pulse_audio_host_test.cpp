/*
 * Runs the host from make_pulse_audio_host against a PulseDaemon started for each fixture test,
 * and checks name numbering and an unreachable server without one. The daemon tests change its
 * devices through pactl, list them again with host->devices() and compare, or open a capture
 * stream on a listed device. Stream callbacks arrive on another thread, so Capture gathers samples
 * and errors under a mutex, and the drop test counts with atomics. State that a callback uses is
 * declared before its stream, so that the stream is destroyed first.
 */
#include "platform/audio_host.hpp"

#include "testing/pulse_daemon.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovrinax::platform {
namespace {

using namespace std::chrono_literals;

// The first device with a name keeps it, and a later one takes the lowest number from 2 up that is
// still free. In {"X", "X (2)", "X"} the last device finds "X (2)" taken and becomes "X (3)".
// Generated names count as taken too: in {"X", "X", "X (2)"} the second device already holds "X
// (2)", so the third has the suffix added to its whole description and becomes "X (2) (2)".
TEST(UniqueDeviceNames, later_devices_with_a_taken_name_get_a_number) {
  struct Case {
    std::vector<std::string> descriptions;
    std::vector<std::string> names;
  };
  std::vector<Case> cases = {
      {{"A", "B"}, {"A", "B"}},
      {{"USB Mic", "USB Mic", "USB Mic"}, {"USB Mic", "USB Mic (2)", "USB Mic (3)"}},
      {{"X", "X (2)", "X"}, {"X", "X (2)", "X (3)"}},
      {{"X", "X", "X (2)"}, {"X", "X (2)", "X (2) (2)"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_device_names(c.descriptions), c.names);
}

// Returns the first match as a pointer into the given vector, so it is valid only while that list
// lives unchanged; nullptr means no device has the name.
const AudioHostDevice* named(const std::vector<AudioHostDevice>& devices, const std::string& name) {
  for (const auto& device : devices)
    if (device.name == name) return &device;
  return nullptr;
}

// The leading :: is needed: inside this namespace a plain testing means tovrinax::testing, where
// PulseDaemon lives, and not GoogleTest.
class PulseAudioHostTest : public ::testing::Test {
 protected:
  testing::PulseDaemon daemon{44100};
  // Must stay below daemon: its initialiser reads daemon.server(), and reverse destruction takes
  // the host down while the server still runs.
  std::unique_ptr<AudioHost> host = make_pulse_audio_host({.server = daemon.server()});
};

TEST_F(PulseAudioHostTest, lists_sinks_as_outputs_and_sources_without_monitors_as_inputs) {
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->outputs.size(), 1u);
  ASSERT_EQ(devices->inputs.size(), 1u);

  const auto& speakers = devices->outputs[0];
  EXPECT_EQ(speakers.name, "Test Speakers");
  EXPECT_TRUE(speakers.is_output);
  // Recording an output means reading the monitor source of its sink, which is why monitors are
  // left out of the inputs.
  EXPECT_EQ(speakers.capture_source, "spk.monitor");
  ASSERT_TRUE(speakers.default_config);
  EXPECT_EQ(*speakers.default_config, (StreamConfig{44100, 2, SampleFormat::I16}));
  ASSERT_TRUE(speakers.supported_configs);
  ASSERT_EQ(speakers.supported_configs->size(), 2u);
  EXPECT_EQ((*speakers.supported_configs)[1].with_max_sample_rate(), (StreamConfig{44100, 2, SampleFormat::F32}));

  const auto& microphone = devices->inputs[0];
  EXPECT_EQ(microphone.name, "Test Microphone");
  EXPECT_FALSE(microphone.is_output);
  EXPECT_EQ(*microphone.default_config, (StreamConfig{16000, 1, SampleFormat::I16}));

  ASSERT_TRUE(devices->default_output);
  EXPECT_EQ(devices->default_output->name, "Test Speakers");
  ASSERT_TRUE(devices->default_input);
  EXPECT_EQ(devices->default_input->name, "Test Microphone");
}

TEST_F(PulseAudioHostTest, a_monitor_as_default_source_is_no_default_microphone) {
  // The server now has a default source, but it is a monitor, so default_input must be empty while
  // the real microphone stays listed.
  ASSERT_EQ(daemon.pactl({"set-default-source", "spk.monitor"}), 0);
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_FALSE(devices->default_input);
  EXPECT_EQ(devices->inputs.size(), 1u);
}

TEST_F(PulseAudioHostTest, devices_sharing_a_description_get_distinct_names_in_host_order) {
  // The sink name differs (spk2) but the description equals that of spk. Only the shown name gets
  // a number; id keeps the server's own name, which still tells the two apart.
  ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", "sink_name=spk2",
                          "sink_properties='device.description=\"Test Speakers\"'"}),
            0);
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->outputs.size(), 2u);
  EXPECT_EQ(devices->outputs[0].name, "Test Speakers");
  EXPECT_EQ(devices->outputs[0].id, "spk");
  EXPECT_EQ(devices->outputs[1].name, "Test Speakers (2)");
  EXPECT_EQ(devices->outputs[1].id, "spk2");
}

TEST(PulseAudioHostUnreachable, listing_and_streams_fail_with_the_servers_error) {
  testing::TempDir dir;
  // Nothing exists at this path in the new directory. Creating the host returns no error to check,
  // so the failure has to come out of each later call.
  auto host = make_pulse_audio_host({.server = "unix:" + (dir.path() / "none").string()});
  auto devices = host->devices();
  ASSERT_FALSE(devices);
  EXPECT_FALSE(devices.error().empty());
  AudioHostDevice device{.name = "x", .id = "x", .capture_source = "x"};
  auto stream = host->build_input_stream(device, {48000, 1, SampleFormat::F32}, {}, {});
  EXPECT_FALSE(stream);
}

// Collects what a capture stream delivers.
struct Capture {
  // Guards the fields below, which the callbacks write while the test thread may read them.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t samples = 0;
  double sum_squares = 0;
  std::vector<std::string> errors;

  // The returned function holds this, so the Capture must outlive the stream it is given to. It
  // reads floats and therefore fits only F32 streams.
  AudioHostStream::DataCallback data() {
    return [this](const SampleBuffer& buffer) {
      std::lock_guard lock(mutex);
      for (float s : buffer.as<float>()) sum_squares += double(s) * s;
      // Counts single values, not frames: one second of 44100 Hz stereo adds 88200.
      samples += buffer.samples;
      changed.notify_all();
    };
  }
  AudioHostStream::ErrorCallback error() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      errors.push_back(text);
      changed.notify_all();
    };
  }
  double rms() {
    std::lock_guard lock(mutex);
    // With nothing captured the result is 0 and not 0/0, so a comparison with a threshold fails
    // plainly.
    return samples ? std::sqrt(sum_squares / samples) : 0.0;
  }
};

TEST_F(PulseAudioHostTest, a_stream_on_an_output_records_what_it_plays) {
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error();
  Capture capture;
  auto stream = host->build_input_stream(devices->outputs[0], {44100, 2, SampleFormat::F32}, capture.data(),
                                         capture.error());
  ASSERT_TRUE(stream) << stream.error();
  // Capture has to run before the tone is played, or its beginning would be missed.
  ASSERT_TRUE((*stream)->start());
  ASSERT_EQ(daemon.play(testing::tone_s16(1000, 0.5, 44100, 44100 / 2), 44100), 0);
  // Destroys the stream, after which no callback runs; samples and errors can then be read below
  // without the lock.
  stream->reset();
  // Half a second of a tone at half scale (RMS 0.35) in a capture that also holds silence.
  EXPECT_GT(capture.rms(), 0.1);
  EXPECT_GE(capture.samples, 44100u);  // at least half a second of two channels
  EXPECT_TRUE(capture.errors.empty());
}

TEST_F(PulseAudioHostTest, no_callback_runs_once_the_stream_is_dropped) {
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error();
  std::atomic<bool> dropped{false};
  std::atomic<int> calls{0};
  std::atomic<int> late_calls{0};
  auto on_data = [&](const SampleBuffer&) {
    ++calls;
    // A slow callback (8 of every 20 ms): the drop below often lands inside a running call.
    std::this_thread::sleep_for(8ms);
    // Tested after the sleep, so a call that began before the drop and outlived it is counted as
    // well.
    if (dropped) ++late_calls;
  };
  // An idle null sink renders in blocks of up to 2 s; a stream kept open keeps it at short blocks,
  // so each round's stream gets its first buffers at once.
  auto keeper = host->build_input_stream(devices->outputs[0], {44100, 2, SampleFormat::F32}, [](const SampleBuffer&) {}, {});
  ASSERT_TRUE(keeper && (*keeper)->start());
  // calls is never set back, so the target grows: round 0 waits for 3 calls in total, round 4 for
  // 15. The keeper has its own empty callback and adds nothing.
  for (int round = 0; round < 5; ++round) {
    auto stream = host->build_input_stream(devices->outputs[0], {44100, 2, SampleFormat::F32}, on_data, {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    while (calls < 3 * (round + 1)) std::this_thread::sleep_for(1ms);
    stream->reset();  // while buffers keep coming
    dropped = true;
    // Longer than the 8 ms callback, so a call still running after the drop has time to finish and
    // be counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(late_calls, 0);
    // Cleared before the next round, whose stream shares on_data and would otherwise count its
    // normal calls as late.
    dropped = false;
  }
}

TEST_F(PulseAudioHostTest, a_device_removed_while_recording_reports_that_it_is_gone) {
  ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", "sink_name=gone",
                          "sink_properties='device.description=\"Gone Soon\"'"}),
            0);
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error();
  const auto* gone = named(devices->outputs, "Gone Soon");
  ASSERT_NE(gone, nullptr);
  Capture capture;
  auto stream = host->build_input_stream(*gone, {48000, 2, SampleFormat::F32}, capture.data(), capture.error());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  ASSERT_EQ(daemon.pactl({"unload-module", "module-null-sink"}), 0);  // both null sinks go

  // Declared after stream, so the mutex is released before the stream is destroyed. In the other
  // order, a callback waiting for the mutex could block a destructor that waits for that callback.
  std::unique_lock lock(capture.mutex);
  // The predicate is checked before sleeping, so an error that came before this line is not
  // missed. Data buffers notify too, and it sends those wake-ups back to waiting.
  ASSERT_TRUE(capture.changed.wait_for(lock, tovrinax::testing::scaled(5s), [&] { return !capture.errors.empty(); }));
  EXPECT_NE(capture.errors[0].find("device is no longer available"), std::string::npos) << capture.errors[0];
  EXPECT_EQ(capture.errors.size(), 1u);
}

}  // namespace
}  // namespace tovrinax::platform
