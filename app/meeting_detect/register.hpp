// Meeting detection's wiring: its settings ("meeting_detect.json", read once at start, then held
// in memory), its commands and the loop that looks at the sound server's capture streams every
// 2.5 s and sends "meeting-detected" {kind, appKey, appName}.
#pragma once

#include "core/event_names.hpp"
#include "records/detect_settings.hpp"
#include "records/record.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tovrinax {
class App;

namespace meeting_detect {

// The one detection settings value of the program.
class SharedDetectSettings {
 public:
  static constexpr std::string_view state_name = "DetectSettings";
  explicit SharedDetectSettings(DetectSettings value) : value_(std::move(value)) {}
  DetectSettings get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(DetectSettings value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  DetectSettings value_;
};

// The file's settings, or the defaults when it is missing or not a valid record.
DetectSettings read_meeting_detect_settings_file(const std::filesystem::path& path);

struct DetectSuggestion;

// A meeting program seems to start or end a call ("start" or "end"): "meeting-detected", with
// the program's name in the user's language.
struct MeetingDetected {
  std::string kind;
  std::string app_key;
  std::string app_name;
};
constexpr auto record_layout(std::type_identity<MeetingDetected>) {
  return record<MeetingDetected>("MeetingDetected", field<&MeetingDetected::kind>("kind"),
                                 field<&MeetingDetected::app_key>("appKey"), field<&MeetingDetected::app_name>("appName"));
}

// To the popup window when the main window is away (and the settings allow it), else as the event
// "meeting-detected".
void deliver_suggestion(App& app, const DetectSuggestion& suggestion, const DetectSettings& settings);

// Registers the settings and starts the loop; `period` is 2.5 s in the program.
void start_meeting_detect_loop(App& app, std::chrono::milliseconds period = std::chrono::milliseconds(2500));

}  // namespace meeting_detect

void register_meeting_detect(App& app);

template <> struct EventPayload<"meeting-detected"> : Carries<meeting_detect::MeetingDetected> {};

}  // namespace tovrinax
