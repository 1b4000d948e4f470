// The windows the program opens, by label: the main window and the floating windows that their
// features open at run time.
#pragma once

#include "platform/desktop/windows.hpp"

#include <optional>
#include <string_view>

namespace tovrinax {

struct AppConfig;

// The options of the window labelled `label` ("main", "recbar", "caption", "detect-popup");
// nothing for any other label. The caller may change the page's query before creating it.
std::optional<platform::WindowOptions> window_kind_options(const AppConfig& config, std::string_view label);

}  // namespace tovrinax
