// Inside the desktop library: the GTK makers its table points at.
#pragma once

#include "platform/desktop/desktop_library.hpp"

namespace tovrinax::platform::gtk {

std::expected<std::unique_ptr<WindowSystem>, std::string> make_window_system(DesktopOptions options);
std::shared_ptr<FileChooser> make_file_chooser(LoopPost post);
std::shared_ptr<MessageDialog> make_message_dialog(LoopPost post);

}  // namespace tovrinax::platform::gtk
