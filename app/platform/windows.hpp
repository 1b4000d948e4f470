// The program's windows and the main-thread event loop. The desktop implementation drives real
// windows; the headless one keeps each window's state in memory and runs the loop on a queue.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::platform {

struct WindowOptions {
  std::string label;
  std::string page;   // path of the page inside the UI, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool theme_light = true;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

using WindowResult = std::expected<void, std::string>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WindowResult show() = 0;
  virtual WindowResult hide() = 0;
  virtual WindowResult set_focus() = 0;
  virtual WindowResult minimize() = 0;
  virtual WindowResult unminimize() = 0;
  virtual WindowResult close() = 0;  // a close request: the window-event handler may prevent it
  virtual WindowResult set_title(const std::string& title) = 0;
  virtual WindowResult set_always_on_top(bool on) = 0;
  virtual WindowResult set_size(Size size) = 0;
  virtual WindowResult set_position(Position position) = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual std::string title() const = 0;
  virtual Size inner_size() const = 0;
  virtual Position outer_position() const = 0;
};

enum class WindowEventKind { close_requested, destroyed, focused, unfocused, moved, resized };

struct WindowEvent {
  WindowEventKind kind;
  // Set by a handler of a close request to keep the window.
  std::shared_ptr<bool> close_prevented = std::make_shared<bool>(false);
  void prevent_close() const { *close_prevented = true; }
};

// Receives every window event on the main thread.
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;

// The windows plus the main-thread loop that owns them.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) = 0;
  virtual std::shared_ptr<Window> get_window(const std::string& label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Runs the loop on the calling thread: `on_ready` once the loop runs, `on_exit` once it has ended.
  // Returns the exit status that the exit request carried.
  virtual int run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  // Runs `task` on the loop's thread; safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends the loop with `status`; safe from any thread, the first request wins.
  virtual void request_exit(int status) = 0;
  virtual bool headless() const = 0;
};

std::unique_ptr<WindowSystem> make_headless_window_system();

}  // namespace tovrinax::platform
