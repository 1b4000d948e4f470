#include "shell/window_kinds.hpp"

#include "core/config.hpp"

namespace tovrinax {
namespace {

// A window without the system's frame that stays above the others; its page is named after it.
platform::WindowOptions floating_window(std::string_view label, double width, double height) {
  return platform::WindowOptions{.label = std::string(label),
                                 .page = std::string(label),
                                 .title = "Mirola",
                                 .width = width,
                                 .height = height,
                                 .decorations = false,
                                 .always_on_top = true};
}

// A small floating panel that never takes the focus or a place in the taskbar.
platform::WindowOptions quiet_panel(std::string_view label, double width, double height) {
  auto options = floating_window(label, width, height);
  options.resizable = false;
  options.skip_taskbar = true;
  options.focus = false;
  return options;
}

}  // namespace

std::optional<platform::WindowOptions> window_kind_options(const AppConfig& config, std::string_view label) {
  if (label == config.main_window.label) {
    const auto& main = config.main_window;
    return platform::WindowOptions{.label = main.label,
                                   .page = main.page,
                                   .title = main.title,
                                   .width = main.width,
                                   .height = main.height,
                                   .fit_work_area = true};
  }
  if (label == "recbar") {
    auto options = quiet_panel(label, 420, 46);
    options.transparent = true;
    return options;
  }
  if (label == "detect-popup") return quiet_panel(label, 440, 210);
  if (label == "caption") {
    // The live caption window draws its own panel, grip and moving.
    auto options = floating_window(label, 760, 190);
    options.min_width = 320;
    options.min_height = 80;
    options.transparent = true;
    return options;
  }
  return std::nullopt;
}

}  // namespace tovrinax
