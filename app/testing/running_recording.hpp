// A recording that runs as far as every other part asks: the app's recording session holds a
// manager without streams, pipeline or device monitor, from the guard's making until `end` (or
// its end of life). For tests of what a running recording holds back or refuses.
#pragma once

#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"

#include <gtest/gtest.h>

namespace tovrinax::testing {

class RunningRecording {
 public:
  explicit RunningRecording(App& app) : session_(audio::recording_session(app)) {
    auto manager = audio::new_recording_manager(nullptr);
    manager_ = manager.get();
    running_ = session_.begin(manager);
    EXPECT_TRUE(running_) << "a recording already runs";
  }
  ~RunningRecording() { end(); }
  RunningRecording(const RunningRecording&) = delete;
  RunningRecording& operator=(const RunningRecording&) = delete;

  // The running recording's manager; the session owns it.
  audio::RecordingManager& manager() { return *manager_; }

  void end() {
    if (!running_) return;
    running_ = false;
    if (session_.begin_stop()) session_.finish_stop();
  }

 private:
  audio::RecordingSession& session_;
  audio::RecordingManager* manager_ = nullptr;
  bool running_ = false;
};

}  // namespace tovrinax::testing
