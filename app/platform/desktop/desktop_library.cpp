/*
 * Loads the desktop library once per process and hands out its table of functions. The first call
 * to desktop_pieces runs load, which finds the symbol and checks the version, and the make
 * functions call through the table that is kept. A failed load reaches the window system's caller
 * as text, while the two dialog makers turn it into a null pointer.
 */
#include "platform/desktop/desktop_library.hpp"

#include "platform/program_library.hpp"
#include "records/caught.hpp"

#include <mutex>

namespace tovrinax::platform {

namespace {

using Entry = const DesktopPieces* (*)();

std::expected<const DesktopPieces*, std::string> checked(Entry entry) {
  const DesktopPieces* pieces = entry();
  if (!pieces || pieces->version != desktop_pieces_version)
    return std::unexpected(std::string("the desktop library does not match this program"));
  return pieces;
}

std::expected<const DesktopPieces*, std::string> load() {
  auto entry = TRY(program_library_symbol(desktop_library_name, desktop_pieces_symbol));
  return checked(reinterpret_cast<Entry>(entry));
}

}  // namespace

std::expected<const DesktopPieces*, std::string> desktop_pieces() {
  static std::once_flag once;
  static std::expected<const DesktopPieces*, std::string> loaded = std::unexpected(std::string());
  // A failed load is kept too, so later calls give the same error without trying again.
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

std::expected<std::unique_ptr<WindowSystem>, std::string> make_desktop_window_system(DesktopOptions options) {
  auto pieces = TRY(desktop_pieces());
  return pieces->window_system(std::move(options));
}

std::shared_ptr<FileChooser> make_desktop_file_chooser(LoopPost post) {
  auto pieces = desktop_pieces();
  return pieces ? (*pieces)->file_chooser(std::move(post)) : nullptr;
}

std::shared_ptr<MessageDialog> make_desktop_message_dialog(LoopPost post) {
  auto pieces = desktop_pieces();
  return pieces ? (*pieces)->message_dialog(std::move(post)) : nullptr;
}


}  // namespace tovrinax::platform
