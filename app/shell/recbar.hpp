// The floating recording bar "recbar": a small window above all others that shows a running
// recording while the main window is out of sight. This side decides when it is shown, where it
// stands (a remembered place, else the top centre of the main window's screen), keeps it off the
// live caption window, and keeps its settings in "recbar.json" in the data folder.
#pragma once

#include "platform/desktop/windows.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax {

class App;
class CommandTable;

// A window rectangle in physical pixels of the virtual desktop.
struct Bounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Bounds&) const = default;
};
constexpr auto record_layout(std::type_identity<Bounds>) {
  return record<Bounds>("Bounds", field<&Bounds::x>("x"), field<&Bounds::y>("y"), field<&Bounds::width>("width"),
                        field<&Bounds::height>("height"));
}

struct RecbarSettings {
  bool enabled = true;  // the bar may appear at all
  std::optional<Bounds> bounds;
  bool operator==(const RecbarSettings&) const = default;
};
constexpr auto record_layout(std::type_identity<RecbarSettings>) {
  return record<RecbarSettings>("RecbarSettings", field<&RecbarSettings::enabled>("enabled").defaulted(),
                                field<&RecbarSettings::bounds>("bounds").defaulted());
}

inline constexpr std::string_view recbar_label = "recbar";
inline constexpr std::string_view recbar_settings_file = "recbar.json";
// The bar's size in logical pixels.
inline constexpr int recbar_width = 420;
inline constexpr int recbar_height = 46;

// ---- settings ---------------------------------------------------------------------------------

// The settings in `text`, or the defaults when it is not a valid settings record.
RecbarSettings parse_recbar_settings(std::string_view text);
// The file's text: two-space indentation, "enabled" then "bounds".
std::string recbar_settings_text(const RecbarSettings& settings);

// The process's copy, read from the file on first use.
RecbarSettings load_recbar_settings(App& app);
// Writes the file (a failure is logged) and replaces the copy in every case.
void save_recbar_settings(App& app, const RecbarSettings& settings);

// ---- placement (pure) -------------------------------------------------------------------------

struct WorkArea {
  platform::ScreenRect area;
  double scale = 1;
};

// The work area and scale of the first monitor whose screen holds the centre of `rect`, else of
// the primary monitor, else nothing.
std::optional<WorkArea> work_area_for_rect(const std::vector<platform::Monitor>& monitors, platform::ScreenRect rect);
// The remembered place when it is large enough to be a bar and its centre is on a connected screen.
std::optional<platform::Position> saved_recbar_position(const std::optional<Bounds>& bounds,
                                                        const std::vector<platform::Monitor>& monitors);
// Centred at the top of the work area, 12 logical pixels below its edge.
platform::Position default_recbar_position(const WorkArea& work);
// Where the bar `bar` goes so that it no longer covers the caption window `caption`: above it,
// else below it, else the top centre of the work area, else its lower-left corner. Nothing when
// the two do not overlap.
std::optional<platform::Position> recbar_position_off_caption(platform::ScreenRect bar, platform::ScreenRect caption,
                                                              const WorkArea& work);

// Whether the bar belongs on screen.
bool recbar_wanted(bool enabled, bool recording, bool main_window_hidden);

// ---- windows ----------------------------------------------------------------------------------

// Shows or hides the bar as the settings, the recording and the main window ask; then runs the
// followers of the bar (the caption window follows the main window by the same evaluations).
void show_recording_bar(App& app);
void add_recording_bar_follower(App& app, std::function<void(App&)> follower);
// Remembers the bar's rectangle and hides it, when it is visible.
void hide_recording_bar(App& app);
void remember_recording_bar_bounds(App& app, platform::Window& window);
// The main window is missing, minimized or hidden.
bool is_main_window_hidden(App& app);
bool is_recording_bar_visible(App& app);
void keep_recording_bar_off_caption(App& app);
// For every event of every window: the main window's size and focus changes re-check the bar;
// moves of the bar or the caption window are settled (and remembered) 300 ms after the last one.
void handle_recbar_window_event(App& app, platform::Window& window, const platform::WindowEvent& event);

// "recbar_get_settings", "recbar_set_enabled" and "recbar_action".
void register_recbar_commands(CommandTable& table);

}  // namespace tovrinax
