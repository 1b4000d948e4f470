/*
 * Logs that detection is unsupported and drops the callback; a separate function turns a
 * SystemAudioEvent into an application event and a log line.
 */
#include "audio/capture/system_detector.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

namespace tovrinax::audio {
namespace {
constexpr std::string_view system_detector_log = "app_lib::audio::system_detector";
}

void SystemAudioDetector::start_detection(std::function<void(const SystemAudioEvent&)> callback) {
  LOG_WARN(system_detector_log, "System audio detection is only supported on macOS");
  // The parameter is this function's own copy, so clearing it destroys that copy and whatever it
  // captured.
  callback = nullptr;
}

void emit_system_audio_event(App& app, const SystemAudioEvent& event) {
  // The application names travel only with Started; for Stopped, any names in the event are
  // ignored.
  if (event.kind == SystemAudioEvent::Kind::Started) {
    LOG_INFO(system_detector_log, "System audio started; app_count={}", event.applications.size());
    app.events().emit<"system-audio-started">(event.applications);
  } else {
    app.events().emit<"system-audio-stopped">();
    LOG_INFO(system_detector_log, "System audio stopped");
  }
}

}  // namespace tovrinax::audio
