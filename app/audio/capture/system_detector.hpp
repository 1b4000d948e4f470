// The detector that would report when applications start and stop playing sound. This system
// offers no such notice, so a detector starts, says so in the log, and never calls back; the
// recording captures the computer's sound through its capture streams regardless.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

struct SystemAudioEvent {
  enum class Kind { Started, Stopped };
  Kind kind = Kind::Stopped;
  std::vector<std::string> applications;  // for Started
};

class SystemAudioDetector {
 public:
  // Releases the callback without ever calling it.
  void start_detection(std::function<void(const SystemAudioEvent&)> callback);
};

// The managed slot of the running detector; monitoring counts as active while it holds one.
struct SystemAudioDetectorSlot {
  static constexpr std::string_view state_name = "SystemAudioDetectorSlot";
  std::mutex mutex;
  std::optional<SystemAudioDetector> detector;
};

// "system-audio-started" with the application names, or "system-audio-stopped" with null.
void emit_system_audio_event(App& app, const SystemAudioEvent& event);

}  // namespace tovrinax::audio
