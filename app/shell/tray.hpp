// The tray icon and its menu: the recording block for the current state, the caption toggle, the
// main window, the settings page and quitting, in the interface language. The menu is never
// edited in place; every change builds a whole new menu and puts it on the icon.
#pragma once

#include "platform/desktop/windows.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

class App;

inline constexpr std::string_view tray_id = "main-tray";
// The icon's title: the Chinese brand name belongs to the two Chinese interface languages only.
std::string_view tray_tooltip(int language);

enum class TrayRecordingState { Stopped, Starting, Recording, Pausing, Paused, Resuming, Stopping };

std::string_view tray_state_name(TrayRecordingState state);

// An interface dictionary: the text of `key` in interface language 2 to 9 (French, Simplified
// Chinese, Spanish, Brazilian Portuguese, Japanese, German, Korean, Hindi), when it has it.
using TrayDictionary = std::function<std::optional<std::string>(int language, std::string_view key)>;

// The French and Simplified Chinese dictionary texts of the tray keys.
std::optional<std::string> builtin_tray_dictionary(int language, std::string_view key);

// What the tray reads from and hands to the rest of the program. Registered as managed state by
// the services that own each part; a missing part falls back to the default named beside it.
struct TrayServices {
  std::function<int()> ui_language;        // the current interface language; default 0
  TrayDictionary dictionary;               // default builtin_tray_dictionary
  std::function<bool()> is_recording;      // default false
  std::function<bool()> is_paused;         // default false
  std::function<bool()> onboarding_done;   // whether the first run is complete; default false
  std::function<void(App&)> request_toggle, request_stop, request_pause, request_resume;  // recording actions
  std::function<void(App&)> toggle_captions;  // the caption window's toggle
};

// The text of a tray key: languages 0 and 1 from the built-in Traditional Chinese and English
// texts, 2 to 9 from their dictionary with Traditional Chinese (3) or English (the others) in
// place of a missing key; "?" for a key that is not a tray key.
std::string tray_text(int language, std::string_view key, const TrayDictionary& dictionary = builtin_tray_dictionary);
// tray_text in the current interface language; a language outside 0 to 9 counts as 0.
std::string current_tray_text(App& app, std::string_view key);

platform::TrayMenu build_tray_menu(App& app, TrayRecordingState state, bool can_record);

// Creates the icon "main-tray" with the Stopped menu and refreshes it shortly after.
std::expected<void, std::string> create_tray(App& app);
// Puts the menu of a transitional state on the icon at once, in the caller's thread.
void set_tray_intermediate_state(App& app, TrayRecordingState state);
// Rebuilds the menu from the real state 100 ms later on the runtime; returns at once.
void refresh_tray_menu(App& app);
// Reads the recording state and the first-run record and puts the menu on the icon.
void update_tray_menu(App& app);

// The icon's menu handler, called on the main thread with the clicked item's id.
void handle_tray_menu_event(App& app, const std::string& id);

}  // namespace tovrinax
