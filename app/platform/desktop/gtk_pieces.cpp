/*
 * Fills one constant table with the GTK makers and hands out its address through an unmangled C
 * symbol, which the loader looks up by name before checking the version.
 */
#include "platform/desktop/gtk_pieces.hpp"

namespace {

constexpr tovrinax::platform::DesktopPieces pieces{
    .version = tovrinax::platform::desktop_pieces_version,
    .window_system = tovrinax::platform::gtk::make_window_system,
    .file_chooser = tovrinax::platform::gtk::make_file_chooser,
    .message_dialog = tovrinax::platform::gtk::make_message_dialog,
};

}  // namespace

// The library's only exported name.
extern "C" __attribute__((visibility("default"))) const tovrinax::platform::DesktopPieces* tovrinax_desktop_pieces() {
  return &pieces;
}
