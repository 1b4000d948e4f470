/*
 * Checks recbar_state on a headless app while a test recording runs and after it ended. Each test
 * hands the recording's saver the receiving end of a channel, sends it blocks of equal samples and
 * reads the level back through the snapshot.
 */
#include "audio/recording/recording_bar.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_saver.hpp"
#include "core/app.hpp"
#include "testing/heard_events.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovrinax::audio {
namespace {

// Feeds the recording's saver one mixed block of `value` and waits until its level shows it.
void feed_level(RecordingSaver& saver, Sender<std::vector<float>>& mixed, float value) {
  // With equal positive samples the peak and the root mean square are both `value`, and 0.5 and
  // 0.25 are exact in binary, so the wait can compare floats with ==.
  mixed.send(std::vector<float>(480, value));
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return saver.level() == value; }));
}

TEST(RecordingBarState, shows_the_running_recordings_level_through_its_events_and_nothing_once_it_ended) {
  auto app = tovrinax::testing::make_test_app();
  listen_recording_events_for_recbar(*app);
  tovrinax::testing::RunningRecording recording(*app);
  auto& saver = *recording.manager().saver;
  auto [mixed, receiver] = make_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_accumulation(false, std::move(receiver)));
  feed_level(saver, mixed, 0.5f);
  // "recording-saved" is not among the events the bar listens for; it is sent too, to show that it
  // leaves the level alone.
  for (EventName event : std::initializer_list<EventName>{"recording-started", "recording-paused", "recording-resumed",
                                                         "main-window-hidden", "recording-saved"}) {
    tovrinax::testing::send_event(app->events(), event);
    EXPECT_EQ(recbar_state(*app).level, 0.5f) << event.view();
  }
  recording.end();
  // The recording has ended before the event goes out, so the snapshot is taken without a live
  // one.
  tovrinax::testing::send_event(app->events(), "recording-stopped", Json{{"message", "Recording stopped"}});
  EXPECT_EQ(recbar_state(*app).level, 0.0f);
  EXPECT_FALSE(recbar_state(*app).recording);
}

TEST(RecordingBarState, answers_the_values_in_order) {
  auto app = tovrinax::testing::make_test_app();
  // Comparing the whole text pins the key names and their order, and that an idle app answers 0.0
  // rather than null.
  EXPECT_EQ(to_json_value(recbar_state(*app)).dump(),
            R"({"recording":false,"paused":false,"seconds":0.0,"offsetSeconds":0.0,"level":0.0})");
  tovrinax::testing::RunningRecording recording(*app);
  auto& saver = *recording.manager().saver;
  auto [mixed, receiver] = make_channel<std::vector<float>>();
  ASSERT_TRUE(saver.start_accumulation(false, std::move(receiver)));
  feed_level(saver, mixed, 0.25f);
  EXPECT_EQ(to_json_value(recbar_state(*app)).dump(),
            R"({"recording":true,"paused":false,"seconds":0.0,"offsetSeconds":0.0,"level":0.25})");
}

}  // namespace
}  // namespace tovrinax::audio
