/*
 * Brings the main window forward and passes file drags on to the page of the window they happened
 * over. Both act through the app's windows and events, and neither reports failure to its caller:
 * window errors go to the log.
 */
#include "shell/shell.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "platform/desktop/windows.hpp"

namespace tovrinax {

void show_main_window(App& app) {
  constexpr std::string_view shell_log = "app_lib::tray";
  auto window = app.windows().get_window("main");
  if (!window) {
    LOG_WARN(shell_log, "Could not find main window");
    return;
  }
  // Each step is tried even when an earlier one failed.
  if (auto done = window->unminimize(); !done) LOG_ERROR(shell_log, "Failed to unminimize main window: {}", done.error());
  if (auto done = window->show(); !done) LOG_ERROR(shell_log, "Failed to show main window: {}", done.error());
  if (auto done = window->set_focus(); !done) LOG_ERROR(shell_log, "Failed to focus main window: {}", done.error());
  // Focusing the window and focusing its page are separate steps; this script runs inside the
  // page.
  if (auto done = window->eval("window.focus()"); !done) LOG_ERROR(shell_log, "Failed to focus main webview: {}", done.error());
}

void forward_file_drag(App& app, const platform::Window& window, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::drag_entered:
      app.events().emit_to<"drag-enter">(window.label(), NoDetails{});
      break;
    case Kind::drag_left:
      app.events().emit_to<"drag-leave">(window.label(), NoDetails{});
      break;
    case Kind::files_dropped: {
      // Logs the number of files and not their paths; the paths go to the page alone.
      LOG_INFO("app_lib::tray", "{} file(s) dropped on window {}", event.paths.size(), window.label());
      app.events().emit_to<"drag-drop">(window.label(), DroppedFiles{event.paths});
      break;
    }
    default:
      break;
  }
}

}  // namespace tovrinax
