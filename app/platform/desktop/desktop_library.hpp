// The desktop session's GTK pieces (windows with web views, the tray icon, the file chooser, the
// message dialog) are built into a library of their own that the program loads from its own folder
// only when it opens windows: a headless start maps none of GTK, WebKit or the indicator libraries,
// which would cost it start-up time and memory for nothing.
#pragma once

#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/loop_post.hpp"
#include "platform/desktop/windows.hpp"

#include <expected>
#include <memory>
#include <string>

namespace tovrinax::platform {

// The one table the library hands the program, found by its symbol's name.
struct DesktopPieces {
  int version = 0;
  std::expected<std::unique_ptr<WindowSystem>, std::string> (*window_system)(DesktopOptions options) = nullptr;
  std::shared_ptr<FileChooser> (*file_chooser)(LoopPost post) = nullptr;
  std::shared_ptr<MessageDialog> (*message_dialog)(LoopPost post) = nullptr;
};

// Raised whenever the table changes, so a stale library beside a newer program is refused.
inline constexpr int desktop_pieces_version = 2;
inline constexpr const char* desktop_pieces_symbol = "tovrinax_desktop_pieces";
inline constexpr const char* desktop_library_name = "libtovrinax-desktop.so";

// The library's table, loaded on the first call (a program that links the library has it already);
// the error says why it could not be loaded.
std::expected<const DesktopPieces*, std::string> desktop_pieces();

}  // namespace tovrinax::platform
