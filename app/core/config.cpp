/*
 * Builds the program's fixed settings in memory and answers which commands a permission set
 * grants. The two halves meet only through strings: build_app_config lists permission names per
 * window, and permission_commands looks such a name up in a constant table. Nothing here checks
 * one against the other, so a name misspelled in a capability simply grants nothing. The only
 * state is that table, which is never changed after it is built, so the functions can be called in
 * any order.
 */
#include "core/config.hpp"

#include <map>

#ifndef TOVRINAX_IDENTIFIER
// A build that defines this macro itself wins over the value here; it must expand to a quoted
// string, as build_app_config makes a std::string from it.
#define TOVRINAX_IDENTIFIER "com.tovrinax.app"
#endif
#ifndef TOVRINAX_VERSION
#define TOVRINAX_VERSION "2.1.9"
#endif

namespace tovrinax {
namespace {

// What each permission set grants. The window default set is read-only: changing a window takes
// an explicit permission.
const std::map<std::string_view, std::vector<std::string_view>>& permission_table() {
  // Built once, on the first call. Keys and commands are views of string literals, so they stay
  // valid for the whole run; a view of a temporary string would dangle here. If a key is listed
  // twice, the map keeps the first entry and silently ignores the second.
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"core:path:default", {"plugin:path|resolve_directory"}},
      {"core:event:default",
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}},
      {"core:window:default",
       {"plugin:window|is_visible", "plugin:window|is_minimized", "plugin:window|is_focused",
        "plugin:window|is_always_on_top", "plugin:window|title", "plugin:window|inner_size",
        "plugin:window|outer_position", "plugin:window|get_all_windows"}},
      {"core:app:default", {"plugin:app|version", "plugin:app|name", "plugin:app|identifier"}},
      {"core:resources:default", {}},
      {"core:menu:default", {}},
      {"core:tray:default", {}},
      {"core:window:allow-set-title", {"plugin:window|set_title"}},
      {"core:window:allow-start-dragging", {"plugin:window|start_dragging"}},
      {"core:window:allow-start-resize-dragging", {"plugin:window|start_resize_dragging"}},
      {"core:window:allow-set-always-on-top", {"plugin:window|set_always_on_top"}},
      {"store:default",
       {"plugin:store|get", "plugin:store|set", "plugin:store|delete", "plugin:store|has", "plugin:store|keys",
        "plugin:store|entries", "plugin:store|clear", "plugin:store|reload"}},
      {"notification:default", {"plugin:notification|notify", "plugin:notification|request_permission"}},
      {"notification:allow-is-permission-granted", {"plugin:notification|is_permission_granted"}},
      {"process:default", {"plugin:process|exit", "plugin:process|restart"}},
      // Message dialogs of every form: a message, a yes/no question and an OK/Cancel confirmation.
      {"dialog:allow-message", {"plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm"}},
  };
  return table;
}

}  // namespace

AppConfig build_app_config(std::string_view identifier) {
  AppConfig config;
  config.product_name = "Mirola";
  config.version = TOVRINAX_VERSION;
  // The text is copied, so the config does not depend on the caller's buffer.
  config.identifier = identifier.empty() ? std::string(TOVRINAX_IDENTIFIER) : std::string(identifier);
  config.program_name = "tovrinax";
  config.main_window = {"main", "index.html", "Mirola AI Assistant 澄岫", 1100, 700};
  // The literals join into one string, so each directive needs its closing semicolon or it would
  // run into the next. There is no script-src, so scripts fall under default-src and load only
  // from 'self'.
  config.content_security_policy =
      "default-src 'self'; "
      "connect-src 'self' http://localhost:11434 http://localhost:5167 http://localhost:8178; "
      "img-src 'self' asset: http://asset.localhost https://asset.localhost data:; "
      // Recordings come from the loopback bridge (its port is chosen at start), for media only.
      "media-src 'self' asset: http://asset.localhost https://asset.localhost http://127.0.0.1:* blob:; "
      "style-src 'self' 'unsafe-inline'";
  // Windows are matched by label: "main" here is the label given to main_window above.
  config.capabilities = {
      {"main",
       "Main window capability with file system and media access",
       {"main"},
       {"core:path:default", "core:event:default", "core:window:default", "core:app:default",
        "core:resources:default", "core:menu:default", "core:tray:default", "core:window:allow-set-title",
        "store:default", "notification:default", "notification:allow-is-permission-granted", "process:default",
        "dialog:allow-message"}},
      {"detect-popup", "Always-on-top meeting-detect popup", {"detect-popup"},
       {"core:event:default", "core:window:default"}},
      {"recbar",
       "v1.7.3 floating recording bar (shown while recording with the main window minimized)",
       {"recbar"},
       {"core:event:default", "core:window:default", "core:window:allow-start-dragging"}},
      {"caption",
       "Floating live-translation caption window",
       {"caption"},
       {"core:event:default", "core:window:default", "core:window:allow-start-dragging",
        "core:window:allow-start-resize-dragging", "core:window:allow-set-always-on-top"}},
  };
  config.bundled_helpers = {"binaries/brindle", "binaries/ffmpeg", "binaries/tovrinax-mcp"};
  return config;
}

// Matches the whole name exactly and returns a copy of the list. "core:window:allow-set-title"
// gives one command, while "core:menu:default", a known but empty set, gives the same empty list
// as an unknown name.
std::vector<std::string_view> permission_commands(std::string_view permission) {
  const auto& table = permission_table();
  auto it = table.find(permission);
  return it == table.end() ? std::vector<std::string_view>{} : it->second;
}

bool identifier_is_release_candidate(std::string_view identifier) { return identifier.ends_with(".rc"); }

// Looks at the identifier the config ended up with, so one passed to build_app_config decides, not
// the build's own: "com.tovrinax.app.rc" gives true, "com.tovrinax.app" false.
bool is_release_candidate(const AppConfig& config) { return identifier_is_release_candidate(config.identifier); }

}  // namespace tovrinax
