// The program's windows, their tray icon and the main-thread event loop. The desktop
// implementation drives GTK windows with a web view each and an indicator icon; the headless one
// keeps each window's state and the tray menu in memory and runs the loop on a queue.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::platform {

struct WindowOptions {
  std::string label;
  std::string page;   // page inside the UI with an optional query, e.g. "index.html", "recbar"
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;  // 0: no minimum
  double min_height = 0;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;  // the window and its page background
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool theme_light = true;
  bool fit_work_area = false;  // shrink to the work area of the screen when created
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

// A rectangle of the virtual desktop in physical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct Monitor {
  ScreenRect bounds;     // the whole screen
  ScreenRect work_area;  // without panels and docks
  double scale = 1;      // physical pixels per logical pixel
  bool primary = false;
};

using WindowResult = std::expected<void, std::string>;

enum class ResizeEdge { north, south, east, west, north_east, north_west, south_east, south_west };
// The edge of a page's resize request ("SouthEast", "North", …); nothing for another name.
std::optional<ResizeEdge> resize_edge_named(std::string_view name);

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
  virtual WindowResult set_size(Size size) = 0;  // logical pixels
  virtual WindowResult set_position(Position position) = 0;  // physical pixels
  // Lets the user move the window with the pointer, from the press that is under way.
  virtual WindowResult start_dragging() = 0;
  // Lets the user resize the window with the pointer from one of its edges or corners.
  virtual WindowResult start_resize_dragging(ResizeEdge edge) = 0;
  // Runs a script in the window's page without waiting for it to finish.
  virtual WindowResult eval(const std::string& script) = 0;
  // The same, then hands the script's value as JSON text to `done`: on the loop's thread once the
  // page has run it, or nothing, at once where it cannot run (no page, the window closed, the loop
  // ended) and when the script threw. `done` is called once in every case.
  using ScriptDone = std::function<void(std::optional<std::string> value_json)>;
  virtual void eval(const std::string& script, ScriptDone done) = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual std::string title() const = 0;
  virtual Size inner_size() const = 0;            // logical pixels
  virtual Position outer_position() const = 0;   // physical pixels
  virtual Size outer_size() const = 0;           // physical pixels, the frame included
};

// Files dragged from another program: `drag_entered` when they come over the window, `drag_left`
// when they leave it (also right before a drop), `files_dropped` with their paths.
enum class WindowEventKind { close_requested, destroyed, focused, unfocused, moved, resized, drag_entered, drag_left, files_dropped };

struct WindowEvent {
  WindowEventKind kind;
  std::vector<std::string> paths{};  // files_dropped: the local files, in the order dragged
  // Set by a handler of a close request to keep the window.
  std::shared_ptr<bool> close_prevented = std::make_shared<bool>(false);
  void prevent_close() const { *close_prevented = true; }
};

// Receives every window event on the main thread.
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;

struct PageAsset {
  std::string mime;
  std::string body;
  int status = 200;  // 404 for the not-found page served in place of an unknown route
  std::string_view brotli;  // the same body as the program carries it compressed, when it does
};

// One command message a page posted; `reply` may be called from any thread, once.
struct PageCall {
  std::string window;        // label of the window whose page posted it
  std::string message_json;  // the posted value as JSON text
  std::function<void(std::string reply_json)> reply;
};

// What the windows' pages are made of and talk to. The desktop implementation serves `assets`
// under its own page scheme, hands posted messages to `on_call` on the main thread and asks
// `allow_navigation` before a page leaves for another address.
struct WebContent {
  std::function<std::optional<PageAsset>(std::string_view path)> assets;
  std::function<void(PageCall)> on_call;
  std::function<bool(std::string_view url)> allow_navigation;
  std::string content_security_policy;  // sent with every HTML page
  std::filesystem::path storage_dir;    // the pages' persistent storage (local storage, IndexedDB)
};

enum class TrayItemKind { item, separator };

struct TrayItem {
  TrayItemKind kind = TrayItemKind::item;
  std::string id;  // empty: a click on it reports nothing
  std::string text;
  bool enabled = true;
  bool operator==(const TrayItem&) const = default;
};
using TrayMenu = std::vector<TrayItem>;

struct TrayOptions {
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  // Called on the main thread with the id of the clicked item.
  std::function<void(const std::string& item_id)> on_menu_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // Replaces the whole menu; safe from any thread.
  virtual WindowResult set_menu(TrayMenu menu) = 0;
  // The menu last put on the icon.
  virtual TrayMenu menu() const = 0;
};

// The windows plus the main-thread loop that owns them.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) = 0;
  virtual std::shared_ptr<Window> get_window(const std::string& label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  // The connected screens, in the order the display lists them.
  virtual std::expected<std::vector<Monitor>, std::string> monitors() const = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // Set before the first window is created.
  virtual void set_web_content(WebContent content) = 0;

  virtual std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayOptions options) = 0;
  virtual std::shared_ptr<Tray> get_tray(const std::string& id) const = 0;

  // Runs the loop on the calling thread: `on_ready` once the loop runs, `on_exit` once it has ended.
  // Returns the exit status that the exit request carried.
  virtual int run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  // Runs `task` on the loop's thread; safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends the loop with `status`; safe from any thread, the first request wins.
  virtual void request_exit(int status) = 0;
  virtual bool headless() const = 0;
};

// Without a display the windows live on one 1920 × 1080 screen whose work area leaves 40 pixels
// for a panel at the bottom.
std::unique_ptr<WindowSystem> make_headless_window_system();
// The scripts run in a headless window's page so far, oldest first (empty for other windows).
std::vector<std::string> evaluated_scripts(const Window& window);

// The local files of a dropped URI list ("file://" addresses); other addresses are left out.
std::vector<std::string> dropped_file_paths(const std::vector<std::string>& uris);

struct DesktopOptions {
  std::filesystem::path runtime_dir;  // where the tray icon's image is written
  std::function<void(const std::string&)> warn;
};

// GTK windows with WebKit web views; fails when there is no display to open. Call on the thread
// that will run the loop.
std::expected<std::unique_ptr<WindowSystem>, std::string> make_desktop_window_system(DesktopOptions options);

}  // namespace tovrinax::platform
