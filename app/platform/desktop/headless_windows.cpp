/*
 * Keeps windows and tray icons as in-memory state and runs the main-thread loop on a task queue,
 * so no display is needed. Window setters change their fields at once on the calling thread, under
 * the window's own mutex. A close instead travels through the queue, where the handler may prevent
 * it before the window leaves the table. `run` serves that queue until an exit status is set and
 * no task is left. The system's mutex guards the queue, the handler and the exit status, while the
 * two tables lock themselves.
 */
#include "platform/desktop/windows.hpp"

#include "platform/desktop/named_table.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tovrinax::platform {

// The whole name must match, case included: "SouthEast" gives `south_east`, while "southeast" or
// an empty name gives nothing.
std::optional<ResizeEdge> resize_edge_named(std::string_view name) {
  static constexpr std::pair<std::string_view, ResizeEdge> edges[] = {
      {"North", ResizeEdge::north},          {"South", ResizeEdge::south},
      {"East", ResizeEdge::east},            {"West", ResizeEdge::west},
      {"NorthEast", ResizeEdge::north_east}, {"NorthWest", ResizeEdge::north_west},
      {"SouthEast", ResizeEdge::south_east}, {"SouthWest", ResizeEdge::south_west},
  };
  for (const auto& [named, edge] : edges)
    if (named == name) return edge;
  return std::nullopt;
}

namespace {

class HeadlessWindowSystem;

// Holds a plain reference to its system, which `close` uses, so the system must still exist when a
// kept window is closed.
class HeadlessWindow final : public Window {
 public:
  // A window created hidden starts unfocused even when `focus` is set; the setters below likewise
  // never leave a hidden window focused.
  HeadlessWindow(HeadlessWindowSystem& system, const WindowOptions& options)
      : system_(system),
        label_(options.label),
        title_(options.title),
        size_{options.width, options.height},
        visible_(options.visible),
        focused_(options.visible && options.focus),
        always_on_top_(options.always_on_top) {}

  // Returned by reference without the lock, because the label never changes after construction.
  const std::string& label() const override { return label_; }
  WindowResult show() override { return with_lock([&] { visible_ = true; }); }
  WindowResult hide() override { return with_lock([&] { visible_ = false; focused_ = false; }); }
  // On a hidden window this succeeds but leaves it unfocused.
  WindowResult set_focus() override { return with_lock([&] { focused_ = visible_; }); }
  WindowResult minimize() override { return with_lock([&] { minimized_ = true; focused_ = false; }); }
  WindowResult unminimize() override { return with_lock([&] { minimized_ = false; }); }
  WindowResult close() override;
  WindowResult set_title(const std::string& title) override { return with_lock([&] { title_ = title; }); }
  WindowResult set_always_on_top(bool on) override { return with_lock([&] { always_on_top_ = on; }); }
  WindowResult set_size(Size size) override { return with_lock([&] { size_ = size; }); }
  WindowResult set_position(Position position) override { return with_lock([&] { position_ = position; }); }
  WindowResult start_dragging() override { return {}; }  // no pointer to follow
  WindowResult start_resize_dragging(ResizeEdge) override { return {}; }
  WindowResult eval(const std::string& script) override { return with_lock([&] { scripts_.push_back(script); }); }
  // Without a page nothing runs the script: it is kept like the others, and has no value.
  void eval(const std::string& script, ScriptDone done) override {
    (void)eval(script);
    // Called on the caller's thread after the lock is released, so `done` may use this window
    // again.
    done(std::nullopt);
  }
  std::vector<std::string> scripts() const { return read([&] { return scripts_; }); }
  bool is_visible() const override { return read([&] { return visible_; }); }
  bool is_minimized() const override { return read([&] { return minimized_; }); }
  bool is_focused() const override { return read([&] { return focused_; }); }
  bool is_always_on_top() const override { return read([&] { return always_on_top_; }); }
  std::string title() const override { return read([&] { return title_; }); }
  Size inner_size() const override { return read([&] { return size_; }); }
  Position outer_position() const override { return read([&] { return position_; }); }
  // Equal to the inner size: there is no frame, and at the monitor's scale of 1 logical and
  // physical pixels coincide.
  Size outer_size() const override { return read([&] { return size_; }); }

 private:
  // The mutex is not recursive, so `change` must touch the fields directly and not call another
  // locking method of this window.
  template <class F>
  WindowResult with_lock(F&& change) {
    std::lock_guard lock(mutex_);
    change();
    return {};
  }
  // The getters' lambdas return by value, so strings and lists are copied while the lock is still
  // held.
  template <class F>
  std::invoke_result_t<F> read(F&& get) const {
    std::lock_guard lock(mutex_);
    return get();
  }

  HeadlessWindowSystem& system_;
  mutable std::mutex mutex_;
  std::string label_;
  std::string title_;
  Size size_;
  Position position_;
  bool visible_;
  bool minimized_ = false;
  bool focused_;
  bool always_on_top_;
  std::vector<std::string> scripts_;
};

class HeadlessTray final : public Tray {
 public:
  HeadlessTray(std::string id, TrayMenu menu) : id_(std::move(id)), menu_(std::move(menu)) {}
  const std::string& id() const override { return id_; }
  WindowResult set_menu(TrayMenu menu) override {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
    return {};
  }
  TrayMenu menu() const override {
    std::lock_guard lock(mutex_);
    return menu_;
  }

 private:
  std::string id_;
  mutable std::mutex mutex_;
  TrayMenu menu_;
};

class HeadlessWindowSystem final : public WindowSystem {
 public:
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) override {
    auto window = std::make_shared<HeadlessWindow>(*this, options);
    // For a label already in use the new window is dropped and the first one stays in the table.
    if (!windows_.add(options.label, window))
      return std::unexpected("a window labelled `" + options.label + "` already exists");
    return window;
  }

  std::shared_ptr<Window> get_window(const std::string& label) const override { return windows_.find(label); }
  std::vector<std::shared_ptr<Window>> windows() const override { return windows_.all<Window>(); }
  std::expected<std::vector<Monitor>, std::string> monitors() const override {
    return std::vector<Monitor>{{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .scale = 1, .primary = true}};
  }

  void set_window_event_handler(WindowEventHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Pages are not shown without a display, so their content has no use here.
  void set_web_content(WebContent) override {}

  std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayOptions options) override {
    auto tray = std::make_shared<HeadlessTray>(options.id, std::move(options.menu));
    if (!trays_.add(options.id, tray)) return std::unexpected("a tray icon with id `" + options.id + "` already exists");
    return tray;
  }

  std::shared_ptr<Tray> get_tray(const std::string& id) const override { return trays_.find(id); }

  // `on_ready` runs on the calling thread before any queued task, so tasks posted before or during
  // it wait until it returns.
  int run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    if (on_ready) on_ready();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a post or exit request made earlier is not
        // missed, and a spurious wake-up goes back to waiting.
        wake_.wait(lock, [&] { return !queue_.empty() || exit_status_; });
        // An exit request does not discard work: with two tasks queued and status 7 set, both
        // tasks run, then the loop ends and 7 is returned. Tasks posted by those tasks run too.
        if (queue_.empty()) break;  // exit requested and nothing left to run
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the mutex released, since a task may itself call `post` or `request_exit`, which
      // lock it.
      task();
    }
    if (on_exit) on_exit();
    std::lock_guard lock(mutex_);
    // Holds a value here: the wait returns with an empty queue only once a status is set.
    return *exit_status_;
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void request_exit(int status) override {
    {
      std::lock_guard lock(mutex_);
      if (!exit_status_) exit_status_ = status;
    }
    wake_.notify_one();
  }

  bool headless() const override { return true; }

  // A close request goes through the window-event handler on the loop's thread; without a
  // preventing handler the window goes away.
  void request_close(const std::shared_ptr<Window>& window) {
    // The captured pointer keeps the window alive until the task is done, even after it is erased
    // from the table.
    post([this, window] {
      WindowEventHandler handler;
      {
        // The handler is copied under the lock and called outside it, so it may post tasks or
        // replace the handler without deadlock.
        std::lock_guard lock(mutex_);
        handler = handler_;
      }
      WindowEvent event{WindowEventKind::close_requested};
      if (handler) handler(*window, event);
      // The handler gets a const event, but the flag sits behind a shared pointer, so what
      // `prevent_close` sets is seen here.
      if (*event.close_prevented) return;
      // Erased before the `destroyed` event, so a handler looking up the label then no longer
      // finds this window, though its reference is still valid.
      windows_.erase(window->label());
      if (handler) handler(*window, WindowEvent{WindowEventKind::destroyed});
    });
  }

  // Turns a window's own `this` into the owning pointer by comparing addresses; null means it is
  // not in the table, as after a finished close.
  std::shared_ptr<Window> find_shared(const Window* raw) {
    for (auto& window : windows_.all<Window>())
      if (window.get() == raw) return window;
    return nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  NamedTable<HeadlessWindow> windows_;
  NamedTable<HeadlessTray> trays_;
  WindowEventHandler handler_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_status_;
};

// Success means that the request was queued, not that the window is gone; the handler decides
// later, on the loop's thread.
WindowResult HeadlessWindow::close() {
  auto self = system_.find_shared(this);
  if (!self) return std::unexpected(std::string("the window is already closed"));
  system_.request_close(self);
  return {};
}

}  // namespace

std::unique_ptr<WindowSystem> make_headless_window_system() { return std::make_unique<HeadlessWindowSystem>(); }

std::vector<std::string> evaluated_scripts(const Window& window) {
  // The pointer form of the cast gives null for another kind of window instead of throwing.
  if (auto* headless = dynamic_cast<const HeadlessWindow*>(&window)) return headless->scripts();
  return {};
}

}  // namespace tovrinax::platform
