/*
 * Maps a window label to the options its window is opened with. The main window takes its label,
 * page, title and size from the configuration, while the floating windows have theirs fixed here.
 * Nothing is created or remembered: each call builds a fresh value that the caller may alter.
 */
#include "shell/window_kinds.hpp"

#include "core/config.hpp"

namespace tovrinax {

std::optional<platform::WindowOptions> window_kind_options(const AppConfig& config, std::string_view label) {
  // The configured label is compared before the fixed ones, so it would win if it were equal to
  // one of them.
  if (label == config.main_window.label) {
    const auto& main = config.main_window;
    // Only this window asks for fit_work_area. Here as in the other cases, an option that is not
    // named keeps the default of WindowOptions.
    return platform::WindowOptions{.label = main.label,
                                   .page = main.page,
                                   .title = main.title,
                                   .width = main.width,
                                   .height = main.height,
                                   .fit_work_area = true};
  }
  // The floating recording bar: a small strip above every other window that never takes the focus.
  if (label == "recbar")
    return platform::WindowOptions{.label = "recbar",
                                   .page = "recbar",
                                   .title = "Mirola",
                                   .width = 420,
                                   .height = 46,
                                   .resizable = false,
                                   .decorations = false,
                                   .transparent = true,
                                   .always_on_top = true,
                                   .skip_taskbar = true,
                                   .focus = false};
  // The live caption window draws its own panel, grip and moving.
  if (label == "caption")
    return platform::WindowOptions{.label = "caption",
                                   .page = "caption",
                                   .title = "Mirola",
                                   .width = 760,
                                   .height = 190,
                                   .min_width = 320,
                                   .min_height = 80,
                                   .decorations = false,
                                   .transparent = true,
                                   .always_on_top = true};
  // Fixed in size and opened without the focus like the recording bar, but with transparent left
  // at its default.
  if (label == "detect-popup")
    return platform::WindowOptions{.label = "detect-popup",
                                   .page = "detect-popup",
                                   .title = "Mirola",
                                   .width = 440,
                                   .height = 210,
                                   .resizable = false,
                                   .decorations = false,
                                   .always_on_top = true,
                                   .skip_taskbar = true,
                                   .focus = false};
  // The comparisons are exact, so a label that differs only in case also ends here.
  return std::nullopt;
}

}  // namespace tovrinax
