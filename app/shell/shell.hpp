// The desktop shell around the pages: bringing the main window forward, and files dragged onto a
// window told to its page.
#pragma once

namespace tovrinax {
class App;
namespace platform {
class Window;
struct WindowEvent;
}  // namespace platform

// Unminimizes, shows and focuses the main window; does nothing when it is gone.
void show_main_window(App& app);

// Files dragged from another program over a window, to that window's page: "drag-enter",
// "drag-leave" and "drag-drop" with {"paths": [...]}. Other window events are left alone.
void forward_file_drag(App& app, const platform::Window& window, const platform::WindowEvent& event);

}  // namespace tovrinax
