/*
 * Runs the record-only commands against a headless app with a simulated running recording. The
 * tests follow the mode from the recording's start through the switch to its end, and look at its
 * effects on the events sent, the transcription backlog seen by the load guard and the metadata in
 * the meeting folder.
 */
#include "audio/recording/record_only.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/events.hpp"
#include "machine_profile/load_guard.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tovrinax::audio {
namespace {

// The listener captures `this`, so a fixture must stay where it was built. `recording` is declared
// after `app` and is therefore destroyed before the app it was given. It starts empty, which lets
// a test act before and after a recording.
struct RecordOnlyFixture {
  std::shared_ptr<App> app = tovrinax::testing::make_test_app();
  std::vector<std::string> events;
  std::optional<tovrinax::testing::RunningRecording> recording;
  RecordOnlyFixture() {
    register_record_only_commands(app->commands());
    app->events().listen("record-only-changed", [this](const Json& payload) { events.push_back(write_json(payload)); });
  }
  std::string state() { return write_json(*tovrinax::testing::call(*app, "record_only_state")); }
};

// In the second case the mode is already on at the start, so the switch succeeds without sending
// anything and the count stays at 1. In the third the switch changes the mode, which adds a second
// event. In the first it is refused and the state stays the same.
TEST(RecordOnly, the_start_sets_the_mode_and_the_switch_works_only_while_audio_is_saved) {
  struct Case {
    bool auto_save, record_only;
    std::string start_event, state_after_switch;
    bool switch_fails;
    std::size_t events_after_switch;
  } cases[] = {
      {false, false, R"({"active":false,"canSwitch":false})", R"({"active":false,"canSwitch":false})", true, 1},
      {false, true, R"({"active":true,"canSwitch":false})", R"({"active":true,"canSwitch":false})", false, 1},
      {true, false, R"({"active":false,"canSwitch":true})", R"({"active":true,"canSwitch":false})", false, 2},
  };
  for (const auto& c : cases) {
    RecordOnlyFixture fixture;
    fixture.recording.emplace(*fixture.app);
    // Record-only from the start implies that audio is saved, so it counts as allowed even where
    // auto_save is false.
    set_record_only_state(*fixture.app, c.record_only, c.auto_save || c.record_only);
    ASSERT_EQ(fixture.events.size(), 1u);
    EXPECT_EQ(fixture.events[0], c.start_event);
    EXPECT_EQ(fixture.state(), c.start_event);
    auto switched = tovrinax::testing::call(*fixture.app, "record_only_switch_on");
    EXPECT_EQ(!switched, c.switch_fails);
    if (!switched) {
      EXPECT_EQ(switched.error(), "record_only_unavailable");
    }
    EXPECT_EQ(fixture.state(), c.state_after_switch);
    EXPECT_EQ(fixture.events.size(), c.events_after_switch);
    // Once the recording has stopped nothing is reported and nothing can be switched.
    fixture.recording.reset();
    EXPECT_EQ(fixture.state(), R"({"active":false,"canSwitch":false})");
    EXPECT_FALSE(tovrinax::testing::call(*fixture.app, "record_only_switch_on"));
  }
}

// The load guard finds the running recording and its backlog in the App's state.
TEST(RecordOnly, the_load_guard_sees_the_recording_and_switching_on_clears_the_backlog) {
  RecordOnlyFixture fixture;
  auto& session = recording_session(*fixture.app);
  auto backlog = [&] { return fixture.app->state().try_get<machine_profile::RecordingLoad>()->transcription_backlog(); };
  // Set before the recording exists, so the zero expected further down shows that the start itself
  // cleared the 7.
  session.set_transcription_backlog(7);  // left by the last recording's lost chunks
  EXPECT_FALSE(machine_profile::load_guard_reading(*fixture.app).watching);
  fixture.recording.emplace(*fixture.app);
  EXPECT_TRUE(machine_profile::load_guard_reading(*fixture.app).watching);
  EXPECT_EQ(backlog(), 0u) << "a recording starts with no backlog";
  set_record_only_state(*fixture.app, false, true);
  session.set_transcription_backlog(5);
  // The 5 set just above is what the switch has to clear; without it the zero below would prove
  // nothing.
  ASSERT_TRUE(tovrinax::testing::call(*fixture.app, "record_only_switch_on"));
  EXPECT_EQ(backlog(), 0u) << "nothing waits for transcription in record-only mode";
  fixture.recording.reset();
  EXPECT_FALSE(machine_profile::load_guard_reading(*fixture.app).watching);
}

// The meeting folder of a recording switched to record-only keeps that its rest was not heard,
// so its lines are not taken for all that was said.
TEST(RecordOnly, switching_on_is_noted_in_the_meeting_folder) {
  // The saver has to be attached to the session before the switch, because the command reaches the
  // meeting folder through the session. The metadata is read from disk before and after, so the
  // test sees what was really written.
  RecordOnlyFixture fixture;
  fixture.recording.emplace(*fixture.app);
  set_record_only_state(*fixture.app, false, true);
  tovrinax::testing::TempDir dir;
  auto saver = std::make_shared<RecordingSaver>();
  saver->meeting_name = "Standup";
  saver->recordings_folder = dir.path();
  {
    auto [sender, receiver] = make_channel<std::vector<float>>();
    ASSERT_TRUE(saver->start_accumulation(false, std::move(receiver)));
  }
  auto& session = recording_session(*fixture.app);
  session.set_transcript_saver(saver);
  auto folder = saver->meeting_folder().value();
  EXPECT_FALSE(read_meeting_metadata_file(folder)->live_transcription_skipped);
  ASSERT_TRUE(tovrinax::testing::call(*fixture.app, "record_only_switch_on"));
  EXPECT_TRUE(read_meeting_metadata_file(folder)->live_transcription_skipped);
  // Detaches the saver so that the session does not keep it after the test's temporary folder is
  // gone.
  session.set_transcript_saver(nullptr);
  saver->parts->clear_resume_session();
}

}  // namespace
}  // namespace tovrinax::audio
