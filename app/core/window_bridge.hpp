// The in-window transport: the desktop windows' pages post {"cmd", "args"} to a script message
// handler and get {"ok", "value"|"error"} back; events reach them by running
// `window.__TOVRINAX_DISPATCH_EVENT__(name, payload)` in their page. Both go through the same
// dispatcher, plug-in router and capability checks as the HTTP bridge, with the calling window's
// real label.
#pragma once

#include "core/http_bridge.hpp"
#include "platform/windows.hpp"
#include "records/json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovrinax {

class App;

// Answers one posted message: the command or plug-in call it names, for the window that posted it.
void handle_page_call(App& app, platform::PageCall call);

// The script that hands an event to a page's bridge (a page without one ignores it).
std::string event_dispatch_script(std::string_view event, const Json& payload);

// Everything the windows' pages need: the UI files, the call handler, the navigation check, the
// content security policy and their storage folder. Also starts forwarding events to the windows.
platform::WebContent connect_window_bridge(const std::shared_ptr<App>& app, AssetLookup assets,
                                           std::function<bool(std::string_view url)> allow_navigation,
                                           std::filesystem::path storage_dir);

}  // namespace tovrinax
