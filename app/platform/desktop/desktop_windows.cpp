// The desktop window system: GTK 3 windows, each holding one WebKitGTK web view, and an
// AppIndicator tray icon. GTK is single-threaded: every GTK and WebKit call happens on the thread
// that runs the loop, and calls from other threads are queued to it (and waited for when they
// give an answer).
#include "platform/desktop/gtk_pieces.hpp"

#include "platform/desktop/named_table.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

namespace tovrinax::platform {
namespace {

constexpr std::string_view page_scheme = "tovrinax";
constexpr std::string_view page_origin = "tovrinax://app";
// Names both the PNG the window system writes and the icon the tray indicator looks up in that
// folder, so the two uses must stay the same.
constexpr const char* icon_name = "tovrinax";
// A tray host registers the icon within moments; after this long without one it is not coming.
constexpr guint tray_host_wait_seconds = 3;
constexpr std::string_view stopped_text = "the window system has stopped";

// Set by gtk::make_window_system before the window system is constructed. Until then it holds the
// id of no thread, so on_loop_thread answers false everywhere.
std::thread::id loop_thread;

bool on_loop_thread() { return std::this_thread::get_id() == loop_thread; }

// Queues `task` on the default main context; it runs when the loop next iterates.
void queue_on_loop(std::function<void()> task) {
  // GLib lets any thread add a source. The default priority keeps the task from waiting behind
  // idle work such as redraws, and the task lives on the heap until the destroy callback deletes
  // it, whether it ran or not.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Calls from other threads that wait for the loop. Once the loop has ended nothing serves them
// any more, and the exit work on the loop's thread may itself be waiting for such a caller (the
// database close waits for a task that holds a connection), so from then on they get the
// fallback answer at once.
std::mutex loop_calls_mutex;
// One condition serves all the waiting callers, so it is signalled with notify_all and each waiter
// checks the stage of its own call.
std::condition_variable loop_calls_changed;
// Guarded by loop_calls_mutex. gtk::make_window_system clears it and run sets it once gtk_main has
// returned.
bool loop_ended = false;

// Scripts whose value someone waits for. Once the loop has ended their callbacks never run, so
// the waiters are told there is no value.
struct ScriptCall {
  Window::ScriptDone done;
  // Both the page's answer and the end of the loop can finish a call. The exchange lets the first
  // of them through, so done runs once at most.
  std::atomic<bool> finished{false};
  void finish(std::optional<std::string> value) {
    if (!finished.exchange(true)) done(std::move(value));
  }
};
std::set<std::shared_ptr<ScriptCall>> script_calls;  // under loop_calls_mutex

// The unfinished calls are taken out under the lock but finished after it is released. Their done
// callbacks are the callers' own code, and one that came back to a function taking
// loop_calls_mutex would deadlock if the lock were still held.
void set_loop_ended(bool ended) {
  std::set<std::shared_ptr<ScriptCall>> unfinished;
  {
    std::lock_guard lock(loop_calls_mutex);
    loop_ended = ended;
    if (ended) unfinished.swap(script_calls);
  }
  loop_calls_changed.notify_all();
  for (const auto& call : unfinished) call->finish(std::nullopt);
}

bool loop_has_ended() {
  std::lock_guard lock(loop_calls_mutex);
  return loop_ended;
}

// Erasing a call that set_loop_ended has already taken out does nothing, so the order of the two
// does not matter.
void forget_script_call(const std::shared_ptr<ScriptCall>& call) {
  std::lock_guard lock(loop_calls_mutex);
  script_calls.erase(call);
}

// Runs `work` on the loop's thread and gives its result, directly when already there; gives
// `fallback` when the loop has ended before the work started.
template <class F>
std::invoke_result_t<F> on_loop(std::invoke_result_t<F> fallback, F&& work) {
  // Queueing from the loop's own thread would wait for a task that this very wait keeps from
  // running. It also means that the loop's thread can still work on windows after the loop has
  // ended, as the exit work does.
  if (on_loop_thread()) return work();
  using Result = std::invoke_result_t<F>;
  // A call goes from queued to running to done, or from queued to abandoned. Each change is made
  // under loop_calls_mutex, so the caller and the loop cannot both decide a queued call's fate.
  enum class Stage { queued, running, done, abandoned };
  struct Call {
    Stage stage = Stage::queued;
    std::optional<Result> result;
    std::exception_ptr error;
  };
  // Shared with the queued task, which may outlive this function when the caller has given up.
  auto call = std::make_shared<Call>();
  {
    std::lock_guard lock(loop_calls_mutex);
    if (loop_ended) return fallback;
  }
  // `work` is borrowed: the caller waits until the work is done or was never started.
  queue_on_loop([call, &work] {
    {
      std::lock_guard lock(loop_calls_mutex);
      // An abandoned call's caller has returned and its `work` is gone, so the task must leave
      // before touching it. Marking the call as running in the same locked section makes the
      // caller wait from here on.
      if (call->stage == Stage::abandoned) return;
      call->stage = Stage::running;
    }
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      // Runs without the lock, since the work may itself take loop_calls_mutex and other callers
      // must be able to queue meanwhile.
      result.emplace(work());
    } catch (...) {
      // An exception must not travel through GLib's C frames, so it is carried over and thrown
      // again on the caller's thread.
      error = std::current_exception();
    }
    {
      std::lock_guard lock(loop_calls_mutex);
      call->result = std::move(result);
      call->error = error;
      call->stage = Stage::done;
    }
    loop_calls_changed.notify_all();
  });
  std::unique_lock lock(loop_calls_mutex);
  // The end of the loop releases a caller only while its call is still queued. Once the work is
  // running it uses variables on the caller's stack, so the caller stays until it is done.
  loop_calls_changed.wait(lock, [&] { return call->stage == Stage::done || (loop_ended && call->stage == Stage::queued); });
  if (call->stage != Stage::done) {
    // Set while the lock is still held from the wait, so a task that is run later sees it and
    // skips the work.
    call->stage = Stage::abandoned;
    return fallback;
  }
  if (call->error) std::rethrow_exception(call->error);
  return std::move(*call->result);
}

// A null text, as WebKit gives for a view without an address, starts with nothing.
bool starts_with(const char* text, std::string_view prefix) {
  return text && std::string_view(text).starts_with(prefix);
}

// The program's icon: drawn once, so no image file has to be installed beside the program.
GdkPixbuf* draw_program_icon() {
  constexpr int size = 64;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double r = 14;
  // The four arcs have their centres 14 in from the edges, at (50,14), (50,50), (14,50) and
  // (14,14). Cairo joins the end of one arc to the start of the next with a straight line, which
  // gives the sides of the rounded square.
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, size - r, size - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, size - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.06, 0.46, 0.43);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 7);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The strokes run between 16 and 48 across. With a width of 7 and round caps they reach 3.5
  // further, from 12.5 to 51.5, and stay inside the 64 pixel square.
  cairo_move_to(cr, 16, 46);
  cairo_line_to(cr, 16, 18);
  cairo_line_to(cr, 32, 36);
  cairo_line_to(cr, 48, 18);
  cairo_line_to(cr, 48, 46);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // The pixbuf is a copy of the pixels, so the surface can go right after it. The caller owns the
  // returned reference.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

class DesktopWindowSystem;

// One GTK window with its web view, usable from any thread because its public calls go to the
// loop's thread by way of on_loop or queue_on_loop. The object may outlive its GTK window:
// on_destroy clears the pointers, and from then on changes answer with an error and reads with a
// fallback. The system's table holds a reference until that moment, which keeps the raw `this`
// given to the signal handlers valid.
class DesktopWindow final : public Window, public std::enable_shared_from_this<DesktopWindow> {
 public:
  DesktopWindow(DesktopWindowSystem& system, const WindowOptions& options)
      : system_(system), label_(options.label), always_on_top_(options.always_on_top) {}

  void build(const WindowOptions& options, WebKitWebContext* context);

  const std::string& label() const override { return label_; }

  WindowResult show() override {
    return change([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  WindowResult hide() override {
    return change([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  WindowResult set_focus() override {
    return change([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
  }
  WindowResult minimize() override {
    return change([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  WindowResult unminimize() override {
    return change([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  // Asks for the close as the title bar's button does, so on_delete still lets the event handler
  // refuse it. A good result means that the request was made, not that the window is gone.
  WindowResult close() override {
    return change([](GtkWindow* w) { gtk_window_close(w); });
  }
  WindowResult set_title(const std::string& title) override {
    // The title can be captured by reference because on_loop does not return while the work may
    // still use it.
    return change([&](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
  }
  WindowResult set_always_on_top(bool on) override {
    return change([&](GtkWindow* w) {
      gtk_window_set_keep_above(w, on);
      // GTK 3 has no getter for this hint, so the last value asked for is remembered for
      // is_always_on_top.
      always_on_top_ = on;
    });
  }
  WindowResult set_size(Size size) override {
    return change([&](GtkWindow* w) {
      // GTK accepts no size below 1, so a width of 0.4, which rounds to 0, becomes 1.
      gtk_window_resize(w, std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height))));
    });
  }
  WindowResult set_position(Position position) override {
    return change([&](GtkWindow* w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      // Positions come in as physical pixels while GTK counts logical ones: x = 300 at scale 2
      // moves the window to 150, and outer_position turns that back into 300.
      gtk_window_move(w, int(std::lround(position.x / scale)), int(std::lround(position.y / scale)));
    });
  }
  WindowResult start_dragging() override {
    return change([](GtkWindow* w) {
      int x = 0, y = 0;
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
      // The request comes as a plain call without a mouse event, so the pointer's place on the
      // screen is asked for here. Without a seat or a pointer the drag starts from 0, 0.
      if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  WindowResult start_resize_dragging(ResizeEdge edge) override {
    // Indexed by the number of the ResizeEdge value, so the order here has to follow the order of
    // that enum.
    static constexpr GdkWindowEdge gdk_edges[] = {
        GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_WEST,
        GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST,
    };
    return change([edge](GtkWindow* w) {
      int x = 0, y = 0;
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
      if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_resize_drag(w, gdk_edges[static_cast<int>(edge)], 1, x, y, GDK_CURRENT_TIME);
    });
  }
  WindowResult eval(const std::string& script) override {
    // On the loop's thread a closed window is reported to the caller. From another thread the
    // result says only that the script was queued, and a window closed by then drops it.
    if (on_loop_thread()) return run_script(script);
    // Events are pushed this way from every thread; nobody waits for the page.
    queue_on_loop([self = shared_from_this(), script] { (void)self->run_script(script); });
    return {};
  }
  // Runs a script and hands its value to `done` as JSON, or no value when the script fails, the
  // window is closed or the loop has ended. The call is entered in script_calls first and started
  // on the loop's thread after that, so set_loop_ended can always find a call that is still
  // waiting.
  void eval(const std::string& script, ScriptDone done) override {
    auto call = std::make_shared<ScriptCall>();
    call->done = std::move(done);
    {
      std::lock_guard lock(loop_calls_mutex);
      if (!loop_ended) script_calls.insert(call);
    }
    // The loop may end between the block above and this test, in which case set_loop_ended has
    // finished the call already. The second finish does nothing, as `finished` is set.
    if (loop_has_ended()) return call->finish(std::nullopt);
    auto start = [self = shared_from_this(), script, call] {
      // The window may have been closed while the start was waiting in the queue.
      if (!self->view_) {
        forget_script_call(call);
        return call->finish(std::nullopt);
      }
      // The call is held by the table until the page answers; the callback gets its own reference.
      webkit_web_view_evaluate_javascript(
          self->view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for the C callback, so the reference is released on
            // every way out.
            std::unique_ptr<std::shared_ptr<ScriptCall>> call(static_cast<std::shared_ptr<ScriptCall>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            std::optional<std::string> json;
            if (value) {
              char* text = jsc_value_to_json(value, 0);
              // A value without a JSON form is reported as "null". No value at all is kept for a
              // script that failed, so a caller can tell the two apart.
              json = text ? std::string(text) : std::string("null");
              g_free(text);
              g_object_unref(value);
            }
            if (error) g_error_free(error);
            forget_script_call(*call);
            (*call)->finish(std::move(json));
          },
          new std::shared_ptr<ScriptCall>(call));
    };
    if (on_loop_thread()) return start();
    queue_on_loop(std::move(start));
  }

  bool is_visible() const override {
    return read(false, [](GtkWindow* w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });
  }
  bool is_minimized() const override {
    // Read from the last window-state-event, as GTK 3 has no direct question for a minimized
    // window.
    return read(false, [&](GtkWindow*) { return bool(state_ & GDK_WINDOW_STATE_ICONIFIED); });
  }
  bool is_focused() const override {
    return read(false, [](GtkWindow* w) { return bool(gtk_window_is_active(w)); });
  }
  bool is_always_on_top() const override {
    return read(false, [&](GtkWindow*) { return always_on_top_; });
  }
  std::string title() const override {
    return read(std::string(), [](GtkWindow* w) {
      const char* title = gtk_window_get_title(w);
      return std::string(title ? title : "");
    });
  }
  // Logical pixels, the unit set_size takes, unlike outer_size and outer_position, which multiply
  // by the scale factor.
  Size inner_size() const override {
    return read(Size{}, [](GtkWindow* w) {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      return Size{double(width), double(height)};
    });
  }
  Position outer_position() const override {
    return read(Position{}, [](GtkWindow* w) {
      int x = 0, y = 0;
      gtk_window_get_position(w, &x, &y);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      return Position{double(x * scale), double(y * scale)};
    });
  }
  Size outer_size() const override {
    return read(Size{}, [](GtkWindow* w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      // The frame around the window is known only once it is on the screen. Before that the plain
      // window size stands in, so 400 by 300 at scale 2 gives 800 by 600 without decorations.
      if (gdk && gtk_widget_get_visible(GTK_WIDGET(w))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return Size{double(frame.width * scale), double(frame.height * scale)};
      }
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      return Size{double(width * scale), double(height * scale)};
    });
  }

  // Loop thread only.
  void destroy() {
    // Destroying the widget runs on_destroy, which clears window_, so a second call does nothing.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

 private:
  // Runs `apply` on the loop's thread and turns the two ways it can be impossible into errors: the
  // loop has ended or the window is closed. The closed test is made inside the work, since the
  // window may go away while the call is queued.
  template <class F>
  WindowResult change(F&& apply) {
    return on_loop(WindowResult(std::unexpected(std::string(stopped_text))), [&]() -> WindowResult {
      if (!window_) return std::unexpected(std::string("the window `" + label_ + "` is closed"));
      apply(window_);
      return {};
    });
  }
  // The counterpart of `change` for getters. `fallback` is the answer both when the loop has ended
  // and when the window is closed, so a caller cannot tell these from a real value that is equal
  // to it.
  template <class T, class F>
  T read(T fallback, F&& get) const {
    return on_loop(fallback, [&]() -> T { return window_ ? get(window_) : fallback; });
  }

  // Loop thread only. There is no callback, so the script's value and its errors are dropped.
  WindowResult run_script(const std::string& script) {
    if (!view_) return std::unexpected(std::string("the window `" + label_ + "` is closed"));
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self);

  // The signal handlers report through this reference, so the system has to outlive the GTK
  // window.
  DesktopWindowSystem& system_;
  std::string label_;
  // Both pointers are null before build and after on_destroy, and are used on the loop's thread
  // only. GTK owns the widgets.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  bool always_on_top_;
  // The geometry of the last configure-event, compared by on_configure to tell a move from a
  // resize. It means nothing until placed_ is set.
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool placed_ = false;
  bool files_over_ = false;  // files of another program are dragged over the page
};

// A tray icon whose menu exists twice: as the model in menu_, guarded by the mutex and readable
// from any thread, and as the GTK menu that put_menu builds from it on the loop's thread. Whether
// a host shows the icon is followed through the indicator's signal and one timer, and a missing
// host is reported once at most.
class DesktopTray final : public Tray, public std::enable_shared_from_this<DesktopTray> {
 public:
  DesktopTray(std::string id, std::function<void(const std::string&)> on_menu_event)
      : id_(std::move(id)), on_menu_event_(std::move(on_menu_event)) {}

  ~DesktopTray() override {
    if (!indicator_) return;
    // The handler was connected with a raw `this`, and the indicator may live on if something else
    // holds a reference, so the handler goes first.
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }

  // Loop thread only.
  void build(const std::string& tooltip, const std::filesystem::path& icon_dir,
             const std::function<void(const std::string&)>& warn) {
    warn_ = warn;
    indicator_ = app_indicator_new(id_.c_str(), icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // Without a folder of its own the icon is looked up by name in the desktop's theme.
    if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
    app_indicator_set_icon_full(indicator_, icon_name, tooltip.c_str());
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
    // The timer holds a weak reference, so a tray removed before it fires is neither kept alive
    // nor touched. This needs the tray to be owned by a shared_ptr before build is called, as
    // create_tray does.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, tray_host_wait_seconds,
        [](gpointer data) -> gboolean {
          if (auto tray = static_cast<std::weak_ptr<DesktopTray>*>(data)->lock()) tray->report_missing_host();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<DesktopTray>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<DesktopTray>*>(data); });
  }

  const std::string& id() const override { return id_; }

  WindowResult set_menu(TrayMenu menu) override {
    {
      std::lock_guard lock(mutex_);
      // Stored before the GTK menu is built, so menu() gives the new model at once, even while the
      // change is still queued.
      menu_ = menu;
    }
    auto apply = [this, menu = std::move(menu)] { put_menu(menu); };
    if (on_loop_thread())
      apply();
    else
      queue_on_loop(std::move(apply));
    return {};
  }

  TrayMenu menu() const override {
    std::lock_guard lock(mutex_);
    return menu_;
  }

 private:
  // Loop thread only, and only after build has made the indicator. The whole menu is built anew
  // for every change, so no widget of the old model is updated.
  void put_menu(const TrayMenu& model) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : model) {
      GtkWidget* widget = item.kind == TrayItemKind::separator ? gtk_separator_menu_item_new()
                                                                : gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      // Separators and items without an id get no handler, as there would be nothing to report for
      // them.
      if (item.kind == TrayItemKind::item && !item.id.empty()) {
        // The widget owns this copy of the id and frees it with g_free when it goes, so a click
        // does not depend on the model still being there.
        g_object_set_data_full(G_OBJECT(widget), "tovrinax-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    // A new menu has a floating reference. Sinking it makes this function an owner, and the unref
    // after the hand-over leaves the menu to the indicator.
    g_object_ref_sink(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    g_object_unref(menu);
  }

  void report_missing_host() {
    // Reached from the timer and from a lost connection. warned_ keeps a host that comes and goes
    // from repeating the message.
    if (warned_ || connected_) return;
    warned_ = true;
    if (warn_) warn_("no system tray host is running; the tray icon `" + id_ + "` stays hidden until one starts");
  }

  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    // The string belongs to the menu item. Passing it to the handler makes a std::string, so the
    // handler works on its own copy.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tovrinax-id"));
    if (id && tray->on_menu_event_) tray->on_menu_event_(id);
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->connected_ = connected;
    if (!connected) tray->report_missing_host();
  }

  std::string id_;
  std::function<void(const std::string&)> on_menu_event_;
  std::function<void(const std::string&)> warn_;
  AppIndicator* indicator_ = nullptr;
  mutable std::mutex mutex_;
  TrayMenu menu_;
  bool connected_ = false;
  bool warned_ = false;
};

// Owns the window and tray tables, the shared web context and the program icon, and runs the GTK
// main loop. Objects are created on the loop's thread, signal handlers send their events through
// dispatch, and run ends by releasing the waiting callers before it closes the windows. The event
// handler and the exit status are the fields guarded by mutex_.
class DesktopWindowSystem final : public WindowSystem {
 public:
  explicit DesktopWindowSystem(DesktopOptions options) : options_(std::move(options)) {
    icon_ = draw_program_icon();
    gtk_window_set_default_icon(icon_);
    // The tray indicator takes its icon as a name in a folder and not as pixels, so the drawn icon
    // is saved as a file. With no runtime folder icon_dir_ stays empty and the tray falls back to
    // the theme.
    if (!options_.runtime_dir.empty()) {
      icon_dir_ = options_.runtime_dir / "icons";
      std::error_code ignored;
      // A failure here needs no report of its own: the save below then fails and warns.
      std::filesystem::create_directories(icon_dir_, ignored);
      GError* error = nullptr;
      auto file = icon_dir_ / (std::string(icon_name) + ".png");
      if (!gdk_pixbuf_save(icon_, file.c_str(), "png", &error, nullptr)) {
        warn(std::string("cannot write the tray icon image: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
      }
    }
  }

  ~DesktopWindowSystem() override {
    // Already null when run has closed the windows. It is still set when the loop was never run.
    if (context_) g_object_unref(context_);
    if (icon_) g_object_unref(icon_);
  }

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) override {
    using Created = std::expected<std::shared_ptr<Window>, std::string>;
    return on_loop(Created(std::unexpected(std::string(stopped_text))), [&]() -> Created {
      auto window = std::make_shared<DesktopWindow>(*this, options);
      // The label is taken before anything is built, so a duplicate leaves no GTK window behind
      // and handlers that run during build find the window in the table.
      if (!windows_.add(options.label, window))
        return std::unexpected("a window labelled `" + options.label + "` already exists");
      window->build(options, web_context());
      return window;
    });
  }

  std::shared_ptr<Window> get_window(const std::string& label) const override { return windows_.find(label); }

  std::expected<std::vector<Monitor>, std::string> monitors() const override {
    using Listed = std::expected<std::vector<Monitor>, std::string>;
    return on_loop(Listed(std::unexpected(std::string(stopped_text))), []() -> Listed {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return std::unexpected(std::string("no display"));
      std::vector<Monitor> list;
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle whole, work;
        gdk_monitor_get_geometry(monitor, &whole);
        gdk_monitor_get_workarea(monitor, &work);
        // GDK gives logical pixels. A monitor of 1920 by 1080 at scale 2 is reported as 3840 by
        // 2160, and its origin is multiplied in the same way.
        auto physical = [scale](const GdkRectangle& r) {
          return ScreenRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
        };
        list.push_back({physical(whole), physical(work), double(scale), bool(gdk_monitor_is_primary(monitor))});
      }
      return list;
    });
  }
  std::vector<std::shared_ptr<Window>> windows() const override { return windows_.all<Window>(); }

  void set_window_event_handler(WindowEventHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Set this before the first window is created: the storage folder is read once, when the web
  // context is made, and the other parts are read on the loop's thread without a lock.
  void set_web_content(WebContent content) override { content_ = std::move(content); }

  std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayOptions options) override {
    using Created = std::expected<std::shared_ptr<Tray>, std::string>;
    return on_loop(Created(std::unexpected(std::string(stopped_text))), [&]() -> Created {
      // Only this thread adds icons, so the id is still free once the icon is built.
      if (trays_.find(options.id)) return std::unexpected("a tray icon with id `" + options.id + "` already exists");
      auto tray = std::make_shared<DesktopTray>(options.id, std::move(options.on_menu_event));
      // The indicator has to exist before the menu is set, because put_menu attaches the menu to
      // it. On this thread set_menu applies it at once.
      tray->build(options.tooltip, icon_dir_, options_.warn);
      (void)tray->set_menu(std::move(options.menu));
      trays_.add(options.id, tray);
      return tray;
    });
  }

  std::shared_ptr<Tray> get_tray(const std::string& id) const override { return trays_.find(id); }

  // Has to be called on the thread that made the window system. on_ready is queued and so runs
  // inside the loop, while on_exit runs after it.
  int run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    if (on_ready) queue_on_loop(std::move(on_ready));
    gtk_main();
    // Comes before on_exit so that threads waiting for the loop get their fallback answers.
    // on_exit may itself wait for such a thread, and both would then hang.
    set_loop_ended(true);
    if (on_exit) on_exit();
    close_all_windows();
    std::lock_guard lock(mutex_);
    // A loop that ended without request_exit counts as status 0.
    return exit_status_.value_or(0);
  }

  void post(std::function<void()> task) override { queue_on_loop(std::move(task)); }

  void request_exit(int status) override {
    {
      std::lock_guard lock(mutex_);
      // The first request decides the status: after request_exit(3) a later request_exit(0)
      // changes nothing and queues no second quit.
      if (exit_status_) return;
      exit_status_ = status;
    }
    // GTK may only be called on the loop's thread. A request made before run stays in the queue
    // and ends the loop soon after it starts.
    queue_on_loop([] {
      // The queue is also served outside gtk_main while the windows are closed at exit, and
      // quitting with no main loop running is a GTK error.
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  bool headless() const override { return false; }

  // Loop thread only.
  void dispatch(Window& window, const WindowEvent& event) {
    // The handler is copied and called without the lock, so it may call request_exit or set a new
    // handler, both of which take mutex_.
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(window, event);
  }

  void forget(const std::string& label) { windows_.erase(label); }
  std::shared_ptr<DesktopWindow> find(const std::string& label) { return windows_.find(label); }

  const WebContent& content() const { return content_; }
  void warn(const std::string& text) const {
    if (options_.warn) options_.warn(text);
  }

 private:
  // Made for the first window and shared by the later ones, so their pages use the same storage
  // and cache. Loop thread only.
  WebKitWebContext* web_context() {
    if (context_) return context_;
    auto data = content_.storage_dir / "data";
    auto cache = content_.storage_dir / "cache";
    WebKitWebsiteDataManager* manager =
        content_.storage_dir.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager from here on.
    g_object_unref(manager);
    // Marks the program's scheme as secure, so that WebKit does not treat its pages as insecure
    // content.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                          std::string(page_scheme).c_str());
    // The handler gets a raw `this`, so the window system has to outlive the requests of this
    // context.
    webkit_web_context_register_uri_scheme(context_, std::string(page_scheme).c_str(), serve_page_request, this,
                                           nullptr);
    return context_;
  }

  // Answers one request for the program's own scheme from the content callback. An address outside
  // page_origin, a missing callback or an asset that is not found all end in the same plain 404,
  // so the request is finished in each case.
  static void serve_page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* system = static_cast<DesktopWindowSystem*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageAsset> asset;
    if (starts_with(uri, std::string(page_origin) + "/") && path && system->content_.assets)
      asset = system->content_.assets(path);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!asset) asset = PageAsset{"text/plain", "not found", 404};
    int status = asset->status;
    // WebKit does not turn the content type into a header the page can read; both are set.
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    // The prefix test also takes a type with parameters, such as "text/html; charset=utf-8". Other
    // assets carry no policy header, as the policy is set by the page that loads them.
    if (asset->mime.starts_with("text/html") && !system->content_.content_security_policy.empty())
      soup_message_headers_append(headers, "Content-Security-Policy", system->content_.content_security_policy.c_str());
    // g_bytes_new copies the body, so the asset may go when this function returns, even if WebKit
    // reads the stream later.
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(asset->body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    // The response takes over the headers, which is why they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Closing the windows and the web context at exit ends the pages' web and network processes;
  // the network process writes the pages' storage out as its last work. So the exit waits until
  // they have ended: usually some tens of milliseconds, at most 5 s so a stuck one never holds it.
  // Where the system does not list a process's children, a fixed 300 ms stands in.
  void close_all_windows() {
    // Each destroy runs on_destroy, which takes the window out of the table and reports it as
    // destroyed, so handlers still hear of it after on_exit.
    for (const auto& window : windows_.all()) window->destroy();
    if (context_) {
      g_object_unref(context_);
      context_ = nullptr;
    }
    bool listed = web_processes_running().has_value();
    // GLib's monotonic clock counts microseconds: 5000 * 1000 is 5 s and 300 * 1000 is 0.3 s.
    auto until = g_get_monotonic_time() + (listed ? 5000 : 300) * 1000;
    // GLib's pending work is served in every round, as the shutdown itself may need the main
    // context. The 10 ms sleep keeps the wait from using a whole processor.
    while (g_get_monotonic_time() < until) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      // A listing that fails partway counts as ended, so the wait does not run on to its limit.
      // Without a listing the loop simply uses up its 300 ms.
      if (listed && !web_processes_running().value_or(false)) break;
      g_usleep(10 * 1000);
    }
  }

  // Whether a child of this process is one of WebKit's; none when children are not listed.
  static std::optional<bool> web_processes_running() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    // The kernel offers the "children" file only when built with it, so its absence means unknown
    // and not that there are none.
    if (error || !std::filesystem::exists("/proc/self/task/" + std::to_string(::getpid()) + "/children", error))
      return std::nullopt;
    // Linux lists children by the thread that started them, so every thread of this process has to
    // be looked at.
    for (const auto& task : tasks) {
      std::ifstream children(task.path() / "children");
      for (std::string pid; children >> pid;) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        // The kernel cuts process names to 15 characters, so "WebKitWebProcess" reads
        // "WebKitWebProces" and only the prefix is compared. A process that has ended meanwhile
        // has no name to read and is passed over.
        if (std::getline(comm, name) && name.starts_with("WebKit")) return true;
      }
    }
    return false;
  }

  DesktopOptions options_;
  WebContent content_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::filesystem::path icon_dir_;
  // Guards handler_ and exit_status_, which are set from any thread.
  mutable std::mutex mutex_;
  NamedTable<DesktopWindow> windows_;
  NamedTable<DesktopTray> trays_;
  WindowEventHandler handler_;
  std::optional<int> exit_status_;
};

std::string page_url(const WindowOptions& options) {
  std::string page = options.page;
  while (page.starts_with('/')) page.erase(0, 1);
  std::string url = std::string(page_origin) + "/" + page;
  url += page.find('?') == std::string::npos ? "?window=" : "&window=";
  // Labels are plain words ("main", "detect-popup"); anything else is percent-encoded.
  static constexpr char hex[] = "0123456789ABCDEF";
  // The bytes are taken as unsigned: a negative char is not allowed in std::isalnum and would give
  // a wrong index into hex.
  for (unsigned char c : options.label) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      url.push_back(char(c));
    } else {
      url.push_back('%');
      // The high half of the byte comes first: a space is 0x20, which gives hex[2] and hex[0] and
      // so "%20".
      url.push_back(hex[c >> 4]);
      url.push_back(hex[c & 0xF]);
    }
  }
  return url;
}

// Makes the GTK window and its view, called once by create_window on the loop's thread. Signals
// are connected before the page is loaded, so the first navigation already passes the guard and no
// early event is missed. The window is shown last, when its size, visual and content are set.
void DesktopWindow::build(const WindowOptions& options, WebKitWebContext* context) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_resizable(window_, options.resizable);
  gtk_window_set_decorated(window_, options.decorations);
  gtk_window_set_keep_above(window_, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, options.skip_taskbar);
  gtk_window_set_focus_on_map(window_, options.focus);
  gtk_window_set_role(window_, options.label.c_str());
  // A light window keeps its frame and the page's own controls light on a desktop that prefers dark.
  if (options.theme_light)
    if (GtkSettings* gtk = gtk_settings_get_default()) g_object_set(gtk, "gtk-application-prefer-dark-theme", FALSE, nullptr);

  int width = std::max(1, int(std::lround(options.width)));
  int height = std::max(1, int(std::lround(options.height)));
  if (options.fit_work_area) {
    GdkDisplay* display = gdk_display_get_default();
    // Some displays, Wayland ones among them, name no primary monitor, so the first one stands in.
    // With no monitor at all the size stays as asked.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      // Width and height are limited separately: 1400 by 700 on a work area of 1366 by 728 becomes
      // 1366 by 700.
      width = std::min(width, area.width);
      height = std::min(height, area.height);
    }
  }
  // One limit is enough to set the hints; the other then stays at 0.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = int(std::lround(options.min_width));
    hints.min_height = int(std::lround(options.min_height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // The part after "::" is the handler's name and must equal the one registered on the next line.
  // Connecting first means that no message can arrive without a handler.
  g_signal_connect(scripts, "script-message-with-reply-received::rpc", G_CALLBACK(on_page_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "rpc", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The context and the content manager can be given only while the view is constructed, hence
  // g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts,
                                       "settings", settings, nullptr));
  // The view keeps its own references to both objects.
  g_object_unref(scripts);
  g_object_unref(settings);

  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    // The visual has to be set before the window is realized. A screen without an RGBA visual
    // gives null, and the window then keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    // Keeps GTK from painting the theme's background, which would cover what lies behind the
    // window. The view's own background is cleared for the same reason.
    gtk_widget_set_app_paintable(widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // A window that cannot be resized takes the size its content asks for.
  if (options.resizable)
    gtk_window_set_default_size(window_, width, height);
  else
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Files dragged in from another program are taken by the window, not the web view (whose page
  // would see them without their paths): the window reports the drag and the dropped paths.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);

  // Comes after the handlers are connected, since the load starts the first navigation.
  webkit_web_view_load_uri(view_, page_url(options).c_str());
  // The view is shown even when the window is not, so that a later show() has to show the window
  // alone.
  gtk_widget_show(GTK_WIDGET(view_));
  if (options.visible) gtk_widget_show(widget);
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // The handler may drop other references to the window, so one is held until the answer has been
  // read.
  auto keep = window->shared_from_this();
  WindowEvent event{WindowEventKind::close_requested};
  window->system_.dispatch(*window, event);
  // The event is passed as const, and the handler answers through the flag that close_prevented
  // points to. TRUE stops GTK here; FALSE lets it go on and destroy the window.
  return *event.close_prevented ? TRUE : FALSE;
}

void DesktopWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // The table may hold the last reference, and forget drops it. This one keeps the window alive
  // until the handler has seen the destroyed event.
  auto keep = window->system_.find(window->label_);
  // Cleared before the dispatch, so a handler that calls the window gets the closed answer and not
  // a dead widget.
  window->window_ = nullptr;
  window->view_ = nullptr;
  // Done before the event is sent, so the label is free when the handler hears of it and a new
  // window may take it at once.
  window->system_.forget(window->label_);
  window->system_.dispatch(*window, WindowEvent{WindowEventKind::destroyed});
}

gboolean DesktopWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // The first event only records where the window is, as placed_ is still false. One event can
  // later count as a move and a resize at once.
  bool moved = window->placed_ && (event->x != window->x_ || event->y != window->y_);
  bool resized = window->placed_ && (event->width != window->width_ || event->height != window->height_);
  window->placed_ = true;
  window->x_ = event->x;
  window->y_ = event->y;
  window->width_ = event->width;
  window->height_ = event->height;
  // The new geometry is stored before the handlers run, so a configure-event that arrives during
  // one is compared with current values.
  if (moved) window->system_.dispatch(*window, WindowEvent{WindowEventKind::moved});
  if (resized) window->system_.dispatch(*window, WindowEvent{WindowEventKind::resized});
  return FALSE;
}

gboolean DesktopWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->system_.dispatch(*window, WindowEvent{WindowEventKind::focused});
  // FALSE lets GTK do its own focus work after this handler.
  return FALSE;
}

gboolean DesktopWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->system_.dispatch(*window, WindowEvent{WindowEventKind::unfocused});
  return FALSE;
}

gboolean DesktopWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<DesktopWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

namespace {

// A drag of files from another program: it offers a URI list and comes from no widget of ours.
bool is_outside_file_drag(GdkDragContext* context) {
  // GTK knows the source widget only for drags that start in this program.
  if (gtk_drag_get_source_widget(context)) return false;
  // Atoms are interned, so equal names have equal values and comparing them needs no string
  // compare.
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

}  // namespace

// Motion comes many times during one drag, so files_over_ turns it into a single drag_entered. The
// status is still set each time, because the source waits for an answer to every motion. FALSE
// leaves drags within the page to the web view.
gboolean DesktopWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (!is_outside_file_drag(context)) return FALSE;
  auto* window = static_cast<DesktopWindow*>(self);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!window->files_over_) {
    window->files_over_ = true;
    window->system_.dispatch(*window, WindowEvent{WindowEventKind::drag_entered});
  }
  return TRUE;
}

void DesktopWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  if (!window->files_over_ || !is_outside_file_drag(context)) return;
  window->files_over_ = false;
  // Keeps the web view's own handler from seeing the end of a drag whose motion it was never
  // given.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends drag-leave just before a drop, so a handler gets drag_left first and
  // files_dropped after it.
  window->system_.dispatch(*window, WindowEvent{WindowEventKind::drag_left});
}

gboolean DesktopWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(context)) return FALSE;
  // Only asks for the URI list. The data arrives later in on_drag_data_received, which also
  // finishes the drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void DesktopWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                          GtkSelectionData* data, guint, guint time, gpointer self) {
  if (!is_outside_file_drag(context)) return;
  // The data was asked for by this window, so the web view's own handler must not take it as well
  // and finish the drag a second time.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  // Null when the data holds no URIs. The drop is then still finished and reported, from an empty
  // list.
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  // Success is reported without asking the source to delete its files, since the drop is a copy.
  // Finishing before the dispatch keeps the other program from waiting for the handler.
  gtk_drag_finish(context, TRUE, FALSE, time);
  auto* window = static_cast<DesktopWindow*>(self);
  WindowEvent event{WindowEventKind::files_dropped};
  event.paths = dropped_file_paths(uris);
  window->system_.dispatch(*window, event);
}

// Every address a page tries to open, in the window itself, a frame or a new window, passes the
// navigation guard first.
gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  // Other decisions, such as those about a response, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* window = static_cast<DesktopWindow*>(self);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto& guard = window->system_.content().allow_navigation;
  // Without a guard every address is let through. A request without an address is put to the guard
  // as an empty string.
  if (guard && !guard(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A reply that is dropped unanswered still settles the page's promise.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Set by the first answer or by the destructor, so the page's promise is settled once and later
  // answers are dropped.
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!answered.exchange(true))
      webkit_script_message_reply_return_error_message(reply, "the call ended without an answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // Loop thread only. Text from which no value can be made rejects the page's promise instead of
  // leaving it open.
  void give(const std::string& json) {
    if (answered.exchange(true)) return;
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    if (value) {
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, "the back end sent an answer that is not JSON");
    }
  }
};

// Takes one call from the page, passes it to the content's on_call as JSON text and keeps the
// reply for later. The answer function may be called after this handler has returned and from
// another thread, so the reply and its context are held in a shared PendingReply.
gboolean DesktopWindow::on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // Only the program's own pages may call; the guard keeps others out, this makes sure.
  const char* uri = window->view_ ? webkit_web_view_get_uri(window->view_) : nullptr;
  const auto& on_call = window->system_.content().on_call;
  if (!starts_with(uri, std::string(page_origin) + "/") || !on_call) {
    // A closed window has no address and is refused here too. The page gets an error rather than a
    // promise that never settles, and TRUE says that the message is handled.
    webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the program's own pages");
    return TRUE;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string message = json ? json : "null";
  g_free(json);
  // Loop-thread objects: the answer is handed back through the loop, whichever thread gives it.
  auto pending = std::shared_ptr<PendingReply>(new PendingReply(reply, jsc_value_get_context(value)), [](PendingReply* p) {
    // The last reference may be dropped on any thread, but the destructor calls WebKit, so the
    // deletion itself is moved to the loop when needed.
    if (on_loop_thread())
      delete p;
    else
      queue_on_loop([p] { delete p; });
  });
  on_call(PageCall{window->label_, std::move(message), [pending](std::string answer) mutable {
                     if (on_loop_thread()) return pending->give(answer);
                     // The queued task holds its own reference to the reply, so the reply outlives
                     // the answer function until it has been given.
                     queue_on_loop([pending, answer = std::move(answer)] { pending->give(answer); });
                   }});
  return TRUE;
}

}  // namespace

// Has to run on the thread that will call run, which becomes the loop's thread here.
// gtk_init_check returns false without a display where gtk_init would end the process. GTK and
// loop_thread must both be ready before the constructor, which already draws the icon and sets it
// for all windows.
std::expected<std::unique_ptr<WindowSystem>, std::string> gtk::make_window_system(DesktopOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  loop_thread = std::this_thread::get_id();
  // Clears the mark left by an earlier loop, since otherwise calls from other threads would get
  // their fallback answers at once.
  set_loop_ended(false);
  return std::unique_ptr<WindowSystem>(std::make_unique<DesktopWindowSystem>(std::move(options)));
}

}  // namespace tovrinax::platform
