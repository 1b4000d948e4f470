// The in-window transport: the desktop windows' pages post {"cmd", "args"} to a script message
// handler and get {"ok", "value"|"error"} back; events reach them by running
// `window.__TOVRINAX_DISPATCH_EVENT__(name, payload)` in their page. Both go through the same
// dispatcher, plug-in router and capability checks as the HTTP bridge, with the calling window's
// real label.
#pragma once

#include "core/http_bridge.hpp"
#include "platform/desktop/windows.hpp"
#include "records/json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovrinax {

class App;

// Answers one posted message: the command or plug-in call it names, for the window that posted it.
// A message that also names its batches ({"rows": NAME}, letters, digits, "-" and "_") has an
// answer written in pieces (a list) handed to its page in batches while it is written, by
// `page_batch_script`; the reply is then {"ok": true, "batches": N} once the page has taken all N,
// or "batches": null when the page stopped taking them. Other answers come whole in the reply.
void handle_page_call(App& app, platform::PageCall call);

// The script that hands a page the next batch `text` of the answer it named `id`; its value is
// the page's true to go on.
std::string page_batch_script(std::string_view id, std::string_view text);

// The script that hands an event to a page's bridge (a page without one ignores it).
std::string event_dispatch_script(std::string_view event, const Json& payload);

// Everything the windows' pages need: the UI files, the call handler, the navigation check, the
// content security policy and their storage folder. Also starts forwarding events to the windows.
platform::WebContent connect_window_bridge(const std::shared_ptr<App>& app, PageAssetLookup assets,
                                           std::function<bool(std::string_view url)> allow_navigation,
                                           std::filesystem::path storage_dir);

}  // namespace tovrinax
