/*
 * Turns the sound server's capture clients into suggestions to start or stop a recording. Clients
 * become entries with names, entries become a set of programs ordered by key, and detect_pass
 * compares that set with what the tracker remembers from earlier passes. The functions read no
 * clock and keep no state of their own: the caller passes the time and the same tracker to each
 * pass, in time order. Names are compared in lower case, and the program's own name is filtered
 * out wherever a name is identified.
 */
#include "meeting_detect/detect.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tovrinax::meeting_detect {
namespace {

using meeting_search::lowercase;

// Folders may be parted by '#' as well as by slashes: "c:#apps#webex#atmgr.exe" gives "atmgr.exe".
// A name ending in a separator gives empty text.
std::string_view last_component(std::string_view text) {
  auto at = text.find_last_of("\\/#");
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const DetectedApp teams{"teams", "Teams"}, zoom{"zoom", "Zoom"}, browser{"browser", "Browser call (Meet, etc.)"},
    webex{"webex", "Webex"}, line{"line", "LINE"}, discord{"discord", "Discord"}, slack{"slack", "Slack"};

// The browsers' program files, with and without the Windows ending.
constexpr std::string_view browser_files[] = {"chrome", "msedge", "firefox", "brave", "opera", "vivaldi", "arc",
                                              "chromium", "google-chrome", "microsoft-edge", "firefox-esr"};

// Expects `last` in lower case. The length test leaves room for nothing but ".exe" after the name:
// "chrome.exe" has 6 + 4 characters and matches, "chromedriver.exe" does not.
bool is_file(std::string_view last, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (last == name || (last.size() == name.size() + 4 && last.starts_with(name) && last.ends_with(".exe")))
      return true;
  return false;
}

}  // namespace

std::vector<MicrophoneUseEntry> microphone_use_entries(const std::vector<platform::CaptureClient>& clients) {
  std::vector<MicrophoneUseEntry> out;
  for (const auto& client : clients) {
    if (client.from_monitor) continue;
    MicrophoneUseEntry entry;
    // The program file is preferred because it names the program itself; the application name then
    // stays as an alias for lookup. A client with neither name is dropped.
    entry.name = client.process_binary.empty() ? client.application_name : client.process_binary;
    if (!client.process_binary.empty() && !client.application_name.empty())
      entry.aliases.push_back(client.application_name);
    if (!entry.name.empty()) out.push_back(std::move(entry));
  }
  return out;
}

std::string shown_app_name(InterfaceLanguage language, const DetectedApp& app) {
  if (app.key == "browser") return lookup_message(language, "detect.browser");
  // The sound recorders' labels are Traditional Chinese names; each language names them its way.
  if (app.key == "soundrecorder" || app.key == "microsoft.windowssoundrecorder")
    return lookup_message(language, "detect.soundRecorder");
  if (app.key == "voicerecorder") return lookup_message(language, "detect.voiceRecorder");
  return app.label;
}

// Distinctive names are searched for in the whole path, so "/home/zoomer/tools/recorder" counts as
// Zoom. Short ones such as "line", "teams" or "arc" must be the file name itself, since they also
// occur inside other words. The first match wins, and the browsers come late, so a browser file in
// a path containing "slack" is Slack.
std::optional<DetectedApp> known_app_of(std::string_view name) {
  auto lower = lowercase(name);
  if (contains(lower, "tovrinax")) return std::nullopt;
  auto last = last_component(lower);
  if (contains(lower, "msteams") || contains(lower, "microsoftteams")) return teams;
  if (is_file(last, {"ms-teams", "teams", "teams-for-linux"})) return teams;
  if (contains(lower, "zoom")) return zoom;
  if (contains(lower, "webex")) return webex;
  if (is_file(last, {"line"})) return line;
  if (is_file(last, {"atmgr", "ciscocollabhost"})) return webex;
  if (contains(lower, "naver.line") || contains(lower, "linecorp")) return line;
  if (contains(lower, "discord")) return discord;
  if (contains(lower, "slack")) return slack;
  for (auto file : browser_files)
    if (is_file(last, {file})) return browser;
  if (contains(lower, "microsoft.microsoftedge")) return browser;
  return std::nullopt;
}

std::optional<DetectedApp> identify_meeting_app(std::string_view name, bool any_app) {
  // known_app_of gives none both for this program and for an unknown one. Without this test
  // `any_app` would go on to derive a name for the program itself.
  if (contains(lowercase(name), "tovrinax")) return std::nullopt;
  if (auto known = known_app_of(name)) return known;
  if (!any_app) return std::nullopt;
  std::string_view head = last_component(name);
  if (head.ends_with(".exe") || head.ends_with(".EXE")) head.remove_suffix(4);
  // Cuts a package suffix at the first underscore: "Microsoft.WindowsSoundRecorder_8wekyb3d8bbwe"
  // loses its tail. Without an underscore find gives npos and the name stays whole; "_x" becomes
  // empty and is refused below.
  head = head.substr(0, head.find('_'));
  auto trimmed = std::string(trim_whitespace(head));
  if (trimmed.empty()) return std::nullopt;
  // The key is in lower case because the recorder table and the list of disabled programs are
  // compared with it exactly; the label keeps the letter case of the name.
  DetectedApp app{lowercase(trimmed), ""};
  static const std::map<std::string, std::string> recorders = {
      {"obs64", "OBS Studio"}, {"obs32", "OBS Studio"}, {"obs", "OBS Studio"}, {"audacity", "Audacity"},
      {"soundrecorder", "錄音機"}, {"voicerecorder", "語音錄音機"}, {"microsoft.windowssoundrecorder", "錄音機"}};
  if (auto found = recorders.find(app.key); found != recorders.end()) {
    app.label = found->second;
    return app;
  }
  // The name after a package's vendor ("Vendor.NoteTaker"), but not a version ("python3.11") or
  // nothing at all ("tool."): the program is then named whole.
  auto dot = trimmed.find_last_of('.');
  // "My.Tool" has its last dot at 2, so the tail is "Tool"; without a dot the tail is the whole
  // name. The test for an empty tail must come before front(), which needs a character.
  auto tail = std::string_view(trimmed).substr(dot == std::string::npos ? 0 : dot + 1);
  app.label = tail.empty() || std::isdigit(static_cast<unsigned char>(tail.front())) ? trimmed : std::string(tail);
  return app;
}

// For each entry the ignore list is applied first, then known programs are looked up by name and
// by alias, and only then is a name derived. Two browsers in use collapse into one element of the
// set.
std::set<DetectedApp> collect_meeting_apps(const std::vector<MicrophoneUseEntry>& entries,
                                           const std::vector<std::string>& ignore_list,
                                           const std::vector<std::string>& disabled_apps, bool any_app) {
  std::set<DetectedApp> out;
  for (const auto& entry : entries) {
    auto lower = lowercase(entry.name);
    // The line break keeps an ignore text from matching across the end of one name and the start
    // of the next.
    for (const auto& alias : entry.aliases) lower += "\n" + lowercase(alias);
    bool ignored = std::any_of(ignore_list.begin(), ignore_list.end(), [&](const std::string& text) {
      auto needle = lowercase(trim_whitespace(text));
      // An empty text is found in any string, so a blank line in the list would otherwise ignore
      // each program.
      return !needle.empty() && contains(lower, needle);
    });
    if (ignored || contains(lower, "tovrinax")) continue;
    std::optional<DetectedApp> app = known_app_of(entry.name);
    for (const auto& alias : entry.aliases)
      if (!app) app = known_app_of(alias);
    // Reached only when no alias is known either, so "parec" with the alias "zoom" stays Zoom even
    // with `any_app`. A derived name comes from the entry's name, not from an alias.
    if (!app) app = identify_meeting_app(entry.name, any_app);
    if (!app) continue;
    if (std::find(disabled_apps.begin(), disabled_apps.end(), app->key) != disabled_apps.end()) continue;
    out.insert(*app);
  }
  return out;
}

std::optional<DetectSuggestion> detect_pass(DetectTracker& tracker, Clock::time_point now,
                                            const std::vector<MicrophoneUseEntry>& entries, bool recording,
                                            const DetectSettings& settings) {
  std::set<DetectedApp> current;
  if (settings.enabled)
    current = collect_meeting_apps(entries, settings.ignore_list, settings.disabled_apps, settings.any_app);
  // A program that left loses its start time and its announced mark, so on return it must be in
  // use for the full span again. last_suggested is kept, which is what lets the cool-down outlast
  // the call.
  std::erase_if(tracker.first_seen, [&](const auto& item) { return !current.contains(item.first); });
  std::erase_if(tracker.announced, [&](const auto& app) { return !current.contains(app); });
  for (const auto& app : current) tracker.first_seen.try_emplace(app, now);
  auto since = [&](Clock::time_point then) { return std::max(Clock::duration::zero(), now - then); };

  if (recording) {
    // Programs in use during a recording count as announced, so the same call is not suggested
    // once the recording ends.
    tracker.announced.insert(current.begin(), current.end());
    if (!tracker.was_recording) {
      tracker.was_recording = true;
      tracker.active.reset();
      tracker.quiet_since.reset();
      tracker.stop_suggested = false;
    }
    if (!settings.enabled || !settings.stop_suggestion || tracker.stop_suggested) return std::nullopt;
    if (!current.empty()) {
      tracker.active = *current.begin();  // the smallest key
      tracker.quiet_since.reset();
      return std::nullopt;
    }
    if (!tracker.active) return std::nullopt;
    // The quiet time runs from the first pass without a program: quiet at 622.5 s gives the stop
    // suggestion at 652.5 s. If a program returns before that, the time is cleared above.
    if (!tracker.quiet_since) tracker.quiet_since = now;
    if (since(*tracker.quiet_since) < tracker.stop_after) return std::nullopt;
    tracker.stop_suggested = true;
    return DetectSuggestion{"stop", *tracker.active};
  }

  std::vector<DetectedApp> candidates;
  for (const auto& app : current) {  // in key order
    auto last = tracker.last_suggested.find(app);
    if (since(tracker.first_seen[app]) >= tracker.start_after && !tracker.announced.contains(app) &&
        (last == tracker.last_suggested.end() || since(last->second) >= tracker.cooldown))
      candidates.push_back(app);
  }
  // Each candidate is marked, though only the one with the smallest key is returned. Otherwise the
  // others would be suggested one after another in the following passes.
  for (const auto& app : candidates) {
    tracker.announced.insert(app);
    tracker.last_suggested[app] = now;
  }
  tracker.was_recording = false;
  tracker.active.reset();
  tracker.quiet_since.reset();
  tracker.stop_suggested = false;
  if (candidates.empty()) return std::nullopt;
  return DetectSuggestion{"start", candidates.front()};
}

std::optional<DetectSuggestion> detect_pass_on(DetectTracker& tracker, Clock::time_point now,
                                               const std::expected<std::vector<platform::CaptureClient>, std::string>& clients,
                                               bool recording, const DetectSettings& settings) {
  // An error is not an empty list: passing on an empty list would erase the start times and
  // announced marks and could start the quiet time of a recording.
  if (!clients) return std::nullopt;
  return detect_pass(tracker, now, microphone_use_entries(*clients), recording, settings);
}

std::string detect_popup_url(std::string_view kind, std::string_view key, std::string_view label) {
  auto encode = [](std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      // Reading the bytes as unsigned keeps isalnum within its allowed range, and the bound at
      // 0x80 stops a locale from letting single bytes of a UTF-8 character through.
      if (std::isalnum(c) && c < 0x80)
        out.push_back(static_cast<char>(c));
      else if (c == '-' || c == '.' || c == '_')
        out.push_back(static_cast<char>(c));
      else
        out.append(fmt::format("%{:02X}", c));
    }
    return out;
  };
  return fmt::format("detect-popup?kind={}&app={}&name={}", encode(kind), encode(key), encode(label));
}

}  // namespace tovrinax::meeting_detect
