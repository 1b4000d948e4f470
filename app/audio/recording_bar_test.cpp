#include "audio/recording_bar.hpp"
#include "audio/recording_saver.hpp"
#include "core/app.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>

namespace tovrinax::audio {
namespace {

TEST(RecordingBarEvents, only_a_stop_silences_the_level_and_the_pause_and_window_events_leave_it) {
  auto app = tovrinax::testing::make_test_app();
  listen_recording_events_for_recbar(*app);
  RECORDING_LEVEL = 0.5f;
  for (const char* event : {"recording-started", "recording-paused", "recording-resumed", "main-window-hidden",
                            "recording-saved"}) {
    ASSERT_TRUE(app->events().emit(event, nullptr));
    EXPECT_EQ(RECORDING_LEVEL.load(), 0.5f) << event;
  }
  ASSERT_TRUE(app->events().emit("recording-stopped", Json{{"message", "Recording stopped"}}));
  EXPECT_EQ(RECORDING_LEVEL.load(), 0.0f);
}

}  // namespace
}  // namespace tovrinax::audio
