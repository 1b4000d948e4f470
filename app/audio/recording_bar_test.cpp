/*
 * Sends events through a test app's event bus and reads the shared RECORDING_LEVEL back after each
 * one, then checks how recbar_state puts that level into JSON. Both tests write the same level and
 * end with it at 0.
 */
#include "audio/recording_bar.hpp"
#include "audio/recording_saver.hpp"
#include "core/app.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tovrinax::audio {
namespace {

TEST(RecordingBarEvents, only_a_stop_silences_the_level_and_the_pause_and_window_events_leave_it) {
  auto app = tovrinax::testing::make_test_app();
  listen_recording_events_for_recbar(*app);
  RECORDING_LEVEL = 0.5f;
  for (EventName event : std::initializer_list<EventName>{"recording-started", "recording-paused", "recording-resumed",
                                                         "main-window-hidden", "recording-saved"}) {
    // No listener is registered here for "recording-saved"; the other four do have one and must
    // still leave 0.5 alone.
    ASSERT_TRUE(app->events().emit(event, nullptr));
    EXPECT_EQ(RECORDING_LEVEL.load(), 0.5f) << event.view();
  }
  ASSERT_TRUE(app->events().emit("recording-stopped", Json{{"message", "Recording stopped"}}));
  EXPECT_EQ(RECORDING_LEVEL.load(), 0.0f);
}

TEST(RecordingBarState, answers_the_process_values_in_order_and_writes_a_level_that_is_not_a_number_as_null) {
  RECORDING_LEVEL = 0.25f;
  EXPECT_EQ(recbar_state().dump(),
            R"({"recording":false,"paused":false,"seconds":0.0,"offsetSeconds":0.0,"level":0.25})");
  RECORDING_LEVEL = std::numeric_limits<float>::quiet_NaN();
  // The value itself must be null, not only its dumped text.
  EXPECT_TRUE(recbar_state()["level"].is_null());
  RECORDING_LEVEL = 0.0f;
}

}  // namespace
}  // namespace tovrinax::audio
