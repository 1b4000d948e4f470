/*
 * Runs the recording manager against a fake audio host, so captured buffers, failing streams and
 * device choices are under the test's control. The fixture gives each test a fresh manager that
 * saves into a temporary folder. Most tests follow the real order of calls: start, stop with
 * flush, then save, because the save relies on everything captured having reached the saver.
 * Results are read from the files in the meeting folder, the log and the shared recording state.
 */
#include "audio/recording/recording_manager.hpp"
#include "testing/audio_tools.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording_parts.hpp"
#include "core/events.hpp"
#include "core/onnx_runtime.hpp"
#include "testing/captured_log.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::fake_device;
using tovrinax::testing::FakeAudioHost;
using tovrinax::testing::TempDir;

class RecordingManagerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here also keeps the test body from running, so no test starts without the ONNX
  // runtime or with a null manager.
  void SetUp() override {
    auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
    ASSERT_TRUE(runtime) << runtime.error();
    platform::AudioHostDevices devices;
    // One channel at 48000 Hz makes 480 samples exactly 10 ms of microphone sound.
    devices.inputs.push_back(fake_device("Desk mic", false, {48000, 1, platform::SampleFormat::F32}));
    devices.outputs.push_back(fake_device("Speakers", true, {48000, 2, platform::SampleFormat::F32}));
    host->set_devices(devices);
    manager = new_recording_manager(host);
    manager->saver->meeting_name = "Manager check";
    manager->saver->recordings_folder = dir.path();
  }

  // The names repeat those given to the fake host, which is how a chosen device meets its fake
  // counterpart.
  std::shared_ptr<const AudioDevice> mic = std::make_shared<const AudioDevice>(
      AudioDevice{"Desk mic", std::nullopt, AudioDeviceType::Input, false});
  std::shared_ptr<const AudioDevice> speakers = std::make_shared<const AudioDevice>(
      AudioDevice{"Speakers", std::nullopt, AudioDeviceType::Output, false});
  // Members are destroyed in reverse order, so the manager's share goes first, then the fixture's
  // hold on the host, and the folder last.
  TempDir dir;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::unique_ptr<RecordingManager> manager;
};

TEST_F(RecordingManagerTest, a_microphone_only_recording_runs_without_echo_guard_and_saves_what_was_captured) {
  // Set to true beforehand so the later false proves that the start itself writes the flag; the
  // default would be false anyway.
  manager->echo_guard_active = true;
  tovrinax::testing::CapturedLog log;
  auto speech = start_recording_manager(*manager, mic, nullptr, true);
  ASSERT_TRUE(speech) << speech.error().error;
  EXPECT_FALSE(manager->echo_guard_active);
  EXPECT_EQ(log.count("INFO", "app_lib::audio::pipeline", "System Audio: 'No System Audio'"), 1u);
  EXPECT_EQ(log.count("INFO", "app_lib::audio::recording_manager", "started successfully with 1 active streams"), 1u);
  // 3 s of a quiet tone in 10 ms buffers, as the device's thread would deliver them.
  std::vector<float> buffer(480);
  // 300 buffers of 480 samples are 144000 samples, or 3 s. The phase counts from the first buffer
  // (buffer 1 begins at sample 480), so the tone has no jumps at buffer edges.
  for (int i = 0; i < 300; ++i) {
    for (std::size_t n = 0; n < buffer.size(); ++n)
      buffer[n] = 0.1f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * static_cast<double>(i * 480 + n) / 48000));
    ASSERT_EQ(host->deliver("Desk mic", {platform::SampleFormat::F32, buffer.data(), buffer.size()}), 1);
  }
  // The flush waits for the pipeline to end; saving earlier could lose the tail of the 3 s.
  stop_streams_with_flush(*manager);
  EXPECT_EQ(host->deliver("Desk mic", {platform::SampleFormat::F32, buffer.data(), buffer.size()}), 0);
  EventBus events;
  auto folder = manager->saver->meeting_folder().value();
  save_recording(*manager, events);
  EXPECT_NEAR(testing::probe(folder / "audio.mp4").duration, 3.0, 0.2);
  EXPECT_TRUE(fs::exists(folder / "sources.m4a"));
}

// Without saved audio the meeting's length is the recorded time. The stop clears the recording's
// clock and waits for transcription before it saves; neither that wait nor a pause running at the
// stop is part of the meeting.
TEST_F(RecordingManagerTest, a_transcripts_only_meeting_lasts_the_recorded_time_not_until_the_save) {
  // Taken before the start, so the upper bound computed from it also covers the time the start
  // takes.
  auto started = std::chrono::steady_clock::now();
  auto speech = start_recording_manager(*manager, mic, nullptr, false);
  ASSERT_TRUE(speech) << speech.error().error;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(pause_recording_state(*manager->recording_state));
  // At most this much was recorded; a busy machine may make it more than the 300 ms asked for.
  std::chrono::duration<double> recorded_at_most = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop_streams_with_flush(*manager);
  // Clears the clock before the save, so the duration can only come from what the stop had kept.
  reset_recording_state(*manager->recording_state);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the wait for the last transcripts
  EventBus events;
  auto folder = manager->saver->meeting_folder().value();
  save_recording(*manager, events);
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
  auto metadata = read_meeting_metadata_file(folder).value();
  EXPECT_EQ(metadata.status, "completed");
  ASSERT_TRUE(metadata.duration_seconds);
  EXPECT_GE(*metadata.duration_seconds, 0.3);
  // The sleeps tell the mistakes apart: counting the pause would give at least 0.7 s, and counting
  // up to the save at least 1.3 s, against roughly 0.3 s recorded.
  EXPECT_LE(*metadata.duration_seconds, recorded_at_most.count() + 0.05);  // neither the pause nor the wait
}

TEST_F(RecordingManagerTest, when_no_stream_opens_the_start_fails_and_leaves_nothing_running) {
  host->fail_build("device busy");
  // Both devices are asked for, so this failure means neither stream opened; one working stream is
  // enough for a start.
  auto speech = start_recording_manager(*manager, mic, speakers, true);
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error().kind, StartFailureKind::NoStreams);
  EXPECT_EQ(speech.error().error, "No audio streams could be created");
  EXPECT_FALSE(manager->recording_state->is_recording.load());
  EXPECT_FALSE(manager->pipeline.task.has_value());  // the pipeline task has ended
  // The sender is shared with the capture side, so it is read under its mutex.
  std::lock_guard lock(manager->recording_state->pipeline_sender_mutex);
  EXPECT_FALSE(manager->recording_state->pipeline_sender.has_value());
}

TEST_F(RecordingManagerTest, in_person_and_single_device_recordings_turn_the_echo_guard_off) {
  struct Case {
    // The first case meets all three conditions; each later one breaks exactly one: in person,
    // preference off, no system device.
    bool in_person, echo_guard, with_system, active;
  } cases[] = {{false, true, true, true}, {true, true, true, false}, {false, false, true, false}, {false, true, false, false}};
  for (const auto& c : cases) {
    auto recording = new_recording_manager(host);
    recording->in_person = c.in_person;
    recording->echo_guard = c.echo_guard;
    auto speech = start_recording_manager(*recording, mic, c.with_system ? speakers : nullptr, false);
    ASSERT_TRUE(speech) << speech.error().error;
    EXPECT_EQ(recording->echo_guard_active, c.active);
    stop_streams_with_flush(*recording);
    EventBus events;
    save_recording(*recording, events);
  }
}

TEST_F(RecordingManagerTest, a_running_manager_dropped_without_a_stop_does_not_end_the_program) {
  auto speech = start_recording_manager(*manager, mic, speakers, false);
  ASSERT_TRUE(speech) << speech.error().error;
  // This extra share keeps the state alive after the manager is gone, so the recording can still
  // be marked as stopped.
  auto state = manager->recording_state;
  manager.reset();
  mark_recording_stopped(*state);  // the pipeline task sees the end of its input and ends
  // The pipeline task ends in its own time, hence the polling instead of a single check.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return speech->closed(); }));
}

}  // namespace
}  // namespace tovrinax::audio
