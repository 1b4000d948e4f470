// The desktop shell around the pages: bringing the main window forward, and files dragged onto a
// window told to its page.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <string>
#include <vector>

namespace tovrinax {
class App;
namespace platform {
class Window;
struct WindowEvent;
}  // namespace platform

// Unminimizes, shows and focuses the main window; does nothing when it is gone.
void show_main_window(App& app);

// The local files dropped on a window, in the order dragged: "drag-drop".
struct DroppedFiles {
  std::vector<std::string> paths;
};
constexpr auto record_layout(std::type_identity<DroppedFiles>) {
  return record<DroppedFiles>("DroppedFiles", field<&DroppedFiles::paths>("paths"));
}
template <> struct EventPayload<"drag-drop"> : Carries<DroppedFiles> {};

// Files dragged from another program over a window, to that window's page: "drag-enter",
// "drag-leave" and "drag-drop". Other window events are left alone.
void forward_file_drag(App& app, const platform::Window& window, const platform::WindowEvent& event);

}  // namespace tovrinax
