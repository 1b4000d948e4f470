// Meeting-app detection: which programs hold a capture stream on the sound server, as meeting
// programs the user knows (or any program, when allowed), and the pass that turns what it sees
// over time into suggestions to start a recording (in use 5 s, at most once per 10 minutes per
// program) or to stop one (the followed program gone for 30 s).
#pragma once

#include "platform/audio_host.hpp"
#include "records/detect_settings.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::meeting_detect {

// One program using a capture source now: the names it goes by on the sound server.
struct MicrophoneUseEntry {
  std::string name;                 // the program file, else the application name
  std::vector<std::string> aliases;  // further names the known programs are looked up by
};

struct DetectedApp {
  std::string key;
  std::string label;
  friend auto operator<=>(const DetectedApp&, const DetectedApp&) = default;
};

// The capture streams of other programs on microphones (monitors of outputs are not microphones).
std::vector<MicrophoneUseEntry> microphone_use_entries(const std::vector<platform::CaptureClient>& clients);

// The name the pages, the popup and the notification show: the browser's and the sound recorders'
// in the interface language.
std::string shown_app_name(InterfaceLanguage language, const DetectedApp& app);

std::optional<DetectedApp> known_app_of(std::string_view name);
std::optional<DetectedApp> identify_meeting_app(std::string_view name, bool any_app);
std::set<DetectedApp> collect_meeting_apps(const std::vector<MicrophoneUseEntry>& entries,
                                           const std::vector<std::string>& ignore_list,
                                           const std::vector<std::string>& disabled_apps, bool any_app);

using Clock = std::chrono::steady_clock;

struct DetectSuggestion {
  std::string kind;  // "start" or "stop"
  DetectedApp app;
};

struct DetectTracker {
  std::optional<DetectedApp> active;
  Clock::duration start_after = std::chrono::seconds(5);
  Clock::duration cooldown = std::chrono::seconds(600);
  Clock::duration stop_after = std::chrono::seconds(30);
  std::optional<Clock::time_point> quiet_since;
  std::map<DetectedApp, Clock::time_point> first_seen;
  std::set<DetectedApp> announced;
  std::map<DetectedApp, Clock::time_point> last_suggested;
  bool was_recording = false;
  bool stop_suggested = false;
};

std::optional<DetectSuggestion> detect_pass(DetectTracker& tracker, Clock::time_point now,
                                            const std::vector<MicrophoneUseEntry>& entries, bool recording,
                                            const DetectSettings& settings);

// A pass on what the sound server answered. When it could not be read (stalled on a busy machine,
// restarting, gone), the pass decides nothing and leaves the tracker as it was: the programs in a
// call have not left it, so none is suggested again as if its call had just begun.
std::optional<DetectSuggestion> detect_pass_on(DetectTracker& tracker, Clock::time_point now,
                                               const std::expected<std::vector<platform::CaptureClient>, std::string>& clients,
                                               bool recording, const DetectSettings& settings);

// "detect-popup?kind=…&app=…&name=…", each value percent-encoded byte by byte.
std::string detect_popup_url(std::string_view kind, std::string_view key, std::string_view label);

}  // namespace tovrinax::meeting_detect
