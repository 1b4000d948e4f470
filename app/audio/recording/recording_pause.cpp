// Pause and resume of the running recording.
#include "audio/recording/recording_session.hpp"

#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "shell/tray.hpp"
#include "text/messages.hpp"

namespace tovrinax::audio {

namespace {
std::expected<void, std::string> change_pause(App& app, bool pause) {
  LOG_INFO(recording_session_log, "{}", pause ? "Pausing recording" : "Resuming recording");
  auto& session = recording_session(app);
  if (!session.is_recording()) return std::unexpected(app_text(app, "recording.notActive"));
  auto changed = session.with_live_manager([&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
    if (!recording_manager) return std::unexpected(std::string("No recording manager found"));
    LOG_INFO("app_lib::audio::recording_manager", "{}", pause ? "Pausing recording" : "Resuming recording");
    auto& state = *recording_manager->recording_state;
    return pause ? pause_recording_state(state) : resume_recording_state(state);
  });
  if (!changed) return changed;
  // Applied: the change is announced outside the manager's lock, so a listener may read the
  // recording's state, and an announcement that cannot be sent does not undo the pause.
  if (pause) app.events().emit<"recording-paused">(MessageNote{"Recording paused"});
  else app.events().emit<"recording-resumed">(MessageNote{"Recording resumed"});
  refresh_tray_menu(app);
  LOG_INFO(recording_session_log, "{}", pause ? "Recording paused successfully" : "Recording resumed successfully");
  return {};
}
}  // namespace

std::expected<void, std::string> pause_recording_task(App& app) { return change_pause(app, true); }
std::expected<void, std::string> resume_recording_task(App& app) { return change_pause(app, false); }
}  // namespace tovrinax::audio
