/*
 * Decides when the floating recording bar is on screen and where it sits, and remembers its place
 * between runs. Window events and commands lead to show_recording_bar, which weighs the stored
 * settings, the recording state and the main window, then hides the bar, shows the existing one or
 * creates and places a new one. The placement functions are plain arithmetic on rectangles, and
 * the window functions feed them real monitors and windows. Settings and move bookkeeping live in
 * the App's state, shared by events, delayed tasks and commands. A bar's bounds are saved before
 * it is hidden and after a move has settled.
 */
#include "shell/recbar.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/window_kinds.hpp"
#include "text/messages.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using platform::Position;
using platform::ScreenRect;

constexpr std::string_view recbar_log = "app_lib::recbar";
constexpr std::string_view caption_label = "caption";
constexpr std::chrono::milliseconds move_settle_delay{300};

// The one copy of the settings; the file is read the first time they are asked for.
struct RecbarSettingsCopy {
  std::mutex mutex;
  // Empty until the first load; afterwards callers get copies of this value and the file is not
  // read again.
  std::optional<RecbarSettings> settings;
};

RecbarSettingsCopy& settings_copy(App& app) {
  return *app.state().get_or_make<RecbarSettingsCopy>();
}

// What the bar's windows remember between their events: the wall-clock time of the latest move of
// the bar or the caption window (ms since the epoch), and who follows the bar's showing and hiding.
struct RecbarWindows {
  std::atomic<std::int64_t> last_move_ms{0};
  std::mutex followers_lock;
  std::vector<std::function<void(App&)>> followers;
};

RecbarWindows& recbar_windows(App& app) { return *app.state().get_or_make<RecbarWindows>(); }

// A clock set before 1970 counts as 0, so stamps are never negative.
std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::shared_ptr<platform::Window> window_of(App& app, std::string_view label) {
  return app.windows().get_window(std::string(label));
}

// The centre of `rect`, halves rounding down, lies on `screen` (left and top edges inside).
bool centre_on(ScreenRect rect, ScreenRect screen) {
  // Plain division rounds toward zero, so negative odd values need the shift: -3 gives -2, not -1.
  // The sums are 64-bit because a rectangle from the settings file can hold values near the int
  // limits.
  auto half = [](std::int64_t v) { return v >= 0 ? v / 2 : (v - 1) / 2; };
  std::int64_t cx = rect.x + half(rect.width), cy = rect.y + half(rect.height);
  return cx >= screen.x && cx < std::int64_t(screen.x) + screen.width && cy >= screen.y &&
         cy < std::int64_t(screen.y) + screen.height;
}

bool overlap(ScreenRect a, ScreenRect b) {
  // Rectangles that merely touch do not overlap: one ending at x = 100 and one starting at x = 100
  // are apart.
  return !(a.x >= b.x + b.width || b.x >= a.x + a.width || a.y >= b.y + b.height || b.y >= a.y + a.height);
}

// The window's outer rectangle, when the window system could place it at all.
std::optional<ScreenRect> outer_rect(const platform::Window& window) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return ScreenRect{int(std::lround(position.x)), int(std::lround(position.y)), int(std::lround(size.width)),
                    int(std::lround(size.height))};
}

std::vector<platform::Monitor> monitor_list(App& app) {
  // A failed query becomes an empty list, which the placement functions answer with no position,
  // so the bar stays where the window system puts it.
  auto monitors = app.windows().monitors();
  return monitors ? *monitors : std::vector<platform::Monitor>{};
}

bool recording_running(App& app) {
  auto services = app.state().try_get<TrayServices>();
  // Without registered tray services, or with an empty callback, nothing counts as recording and
  // the bar stays hidden.
  return services && services->is_recording && services->is_recording();
}

void warn_bar(std::string_view text) { LOG_WARN(recbar_log, "Floating recording bar: {}", text); }

// Places a window that was just created, then shows it.
void place_and_show(App& app, platform::Window& bar) {
  auto monitors = monitor_list(app);
  auto settings = load_recbar_settings(app);
  if (auto saved = saved_recbar_position(settings.bounds, monitors)) {
    (void)bar.set_position(*saved);
  } else {
    // Stands in for a missing or unmeasurable main window. Its centre is (0, 0), so the monitor
    // covering the origin is chosen, else the primary one.
    ScreenRect main_rect{0, 0, 1, 1};
    if (auto main = window_of(app, "main"))
      if (auto rect = outer_rect(*main)) main_rect = *rect;
    if (auto work = work_area_for_rect(monitors, main_rect)) (void)bar.set_position(default_recbar_position(*work));
  }
  (void)bar.set_size({double(recbar_width), double(recbar_height)});
  // Position and size are set first so the bar does not jump in view. The caption check comes
  // last, since it measures the bar as placed.
  if (auto shown = bar.show(); !shown) return warn_bar(shown.error());
  keep_recording_bar_off_caption(app);
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

RecbarSettings parse_recbar_settings(std::string_view text) {
  try {
    return read_json<RecbarSettings>(text);
  } catch (const std::exception&) {
    // Unreadable text yields the defaults instead of an error, so a damaged file cannot keep the
    // bar from working.
    return RecbarSettings{};
  }
}

std::string recbar_settings_text(const RecbarSettings& settings) { return to_json_value(settings).dump(2); }

RecbarSettings load_recbar_settings(App& app) {
  auto& copy = settings_copy(app);
  // Held across the file read, so two first callers do not both read it.
  std::lock_guard lock(copy.mutex);
  if (copy.settings) return *copy.settings;
  RecbarSettings settings;
  if (auto folder = app.data_dir()) {
    if (auto text = platform::read_whole_file(*folder / recbar_settings_file)) settings = parse_recbar_settings(*text);
  }
  // Defaults are kept too: when the file is missing, one that appears later is not picked up in
  // this run.
  copy.settings = settings;
  return settings;
}

void save_recbar_settings(App& app, const RecbarSettings& settings) {
  if (auto folder = app.data_dir()) {
    if (auto written = write_file_kept(*folder / recbar_settings_file, recbar_settings_text(settings)); !written)
      LOG_WARN(recbar_log, "Could not save floating bar settings: {}", written.error());
  }
  // The copy is updated even when writing failed, so the change holds for this run and only the
  // log tells of the failure.
  auto& copy = settings_copy(app);
  std::lock_guard lock(copy.mutex);
  copy.settings = settings;
}

// ---- placement --------------------------------------------------------------------------------

std::optional<WorkArea> work_area_for_rect(const std::vector<platform::Monitor>& monitors, ScreenRect rect) {
  // The centre is tested against the full monitor, so a rectangle centred under a panel still
  // finds its screen, while the result is the area without such panels. A centre off every screen
  // falls back to the primary monitor.
  for (const auto& monitor : monitors)
    if (centre_on(rect, monitor.bounds)) return WorkArea{monitor.work_area, monitor.scale};
  for (const auto& monitor : monitors)
    if (monitor.primary) return WorkArea{monitor.work_area, monitor.scale};
  return std::nullopt;
}

std::optional<Position> saved_recbar_position(const std::optional<Bounds>& bounds,
                                              const std::vector<platform::Monitor>& monitors) {
  if (!bounds || bounds->width < 100 || bounds->height < 20) return std::nullopt;
  // The unsigned sizes are capped before the conversion to int, which could otherwise turn a huge
  // stored width negative.
  ScreenRect rect{bounds->x, bounds->y, int(std::min<std::uint32_t>(bounds->width, INT32_MAX)),
                  int(std::min<std::uint32_t>(bounds->height, INT32_MAX))};
  // Rejects a place on a monitor that is gone: x = 2500 with width 300 has its centre at 2650, off
  // a lone screen spanning 0 to 1920, so the caller uses the default position.
  for (const auto& monitor : monitors)
    if (centre_on(rect, monitor.bounds)) return Position{double(bounds->x), double(bounds->y)};
  return std::nullopt;
}

Position default_recbar_position(const WorkArea& work) {
  // Sizes are scaled to the monitor's pixels. On a 1920 wide area at x = 0 and scale 1.5, a scaled
  // bar width of 400 gives x = 960 - 200 = 760, and the top margin is 18.
  int bar_width = int(std::trunc(recbar_width * work.scale));
  int top = int(std::trunc(12 * work.scale));
  return {double(work.area.x + work.area.width / 2 - bar_width / 2), double(work.area.y + top)};
}

std::optional<Position> recbar_position_off_caption(ScreenRect bar, ScreenRect caption, const WorkArea& work) {
  if (!overlap(bar, caption)) return std::nullopt;
  const auto& w = work.area;
  int gap = int(std::trunc(8 * work.scale));
  int top = int(std::trunc(12 * work.scale));
  // Pulls the bar inside the area sideways. The inner max keeps the upper limit from falling below
  // the lower one, which std::clamp does not allow, when the bar is wider than the area; the fit
  // tests below then fail.
  int nx = std::clamp(bar.x, w.x, std::max(w.x, w.x + w.width - bar.width));
  // Above the caption is tried first. At scale 1 in a 1920x1080 area, a 300x50 bar at (1700, 900)
  // over a caption at (1200, 880) moves to x = 1620 and y = 880 - 8 - 50 = 822.
  int above = caption.y - gap - bar.height;
  if (nx + bar.width <= w.x + w.width && above >= w.y && above + bar.height <= w.y + w.height)
    return Position{double(nx), double(above)};
  // Reached when there is no room above: a caption at y = 20 with height 100 would need y = -38,
  // so the bar goes to y = 128.
  int below = caption.y + caption.height + gap;
  if (below >= w.y && nx + bar.width <= w.x + w.width && below + bar.height <= w.y + w.height)
    return Position{double(nx), double(below)};
  // With no room above or below, top centre is tried, then the bottom left corner as the last
  // resort.
  ScreenRect centre{w.x + w.width / 2 - bar.width / 2, w.y + top, bar.width, bar.height};
  if (!overlap(centre, caption)) return Position{double(centre.x), double(centre.y)};
  return Position{double(w.x + gap), double(w.y + w.height - bar.height - gap)};
}

bool recbar_wanted(bool enabled, bool recording, bool main_window_hidden) {
  return enabled && recording && main_window_hidden;
}

// ---- windows ----------------------------------------------------------------------------------

namespace {

void run_followers(App& app) {
  auto& windows = recbar_windows(app);
  std::vector<std::function<void(App&)>> copy;
  {
    std::lock_guard hold(windows.followers_lock);
    // Called from a copy, outside the lock, so a follower may itself add a follower without
    // deadlocking; the new one runs from the next round on.
    copy = windows.followers;
  }
  for (const auto& follower : copy) follower(app);
}

void evaluate_recording_bar(App& app);

}  // namespace

// The follower must not be empty, as calling an empty std::function throws. It is not called on
// being added, and adding it twice runs it twice.
void add_recording_bar_follower(App& app, std::function<void(App&)> follower) {
  auto& windows = recbar_windows(app);
  std::lock_guard hold(windows.followers_lock);
  windows.followers.push_back(std::move(follower));
}

// Also hides the bar when it is no longer wanted. Followers run even if nothing changed, but a
// direct call of hide_recording_bar does not reach them.
void show_recording_bar(App& app) {
  evaluate_recording_bar(app);
  run_followers(app);
}

namespace {

void evaluate_recording_bar(App& app) {
  auto settings = load_recbar_settings(app);
  if (!recbar_wanted(settings.enabled, recording_running(app), is_main_window_hidden(app))) {
    hide_recording_bar(app);
    return;
  }
  if (auto bar = window_of(app, recbar_label)) {
    if (bar->is_visible()) return;
    // An existing window stays where it was left.
    if (auto shown = bar->show(); !shown) return warn_bar(shown.error());
    (void)bar->set_always_on_top(true);
    keep_recording_bar_off_caption(app);
    return;
  }
  auto options = window_kind_options(app.config(), recbar_label);
  if (!options) return;
  options->visible = false;  // placed before it is first seen
  auto created = app.windows().create_window(*options);
  if (!created) return warn_bar(app_text(app, "recbar.openFailed", {{"error", created.error()}}));
  place_and_show(app, **created);
}

}  // namespace

void hide_recording_bar(App& app) {
  auto bar = window_of(app, recbar_label);
  if (!bar || !bar->is_visible()) return;
  // Must come before the hiding, while the bar still stands where the user left it. A bar already
  // hidden returned above, so its stored bounds stay untouched.
  remember_recording_bar_bounds(app, *bar);
  (void)bar->hide();
}

void remember_recording_bar_bounds(App& app, platform::Window& window) {
  auto rect = outer_rect(window);
  if (!rect) return;
  Bounds now{rect->x, rect->y, std::uint32_t(rect->width), std::uint32_t(rect->height)};
  auto settings = load_recbar_settings(app);
  // Spares a file write when the bar has not moved.
  if (settings.bounds == now) return;
  settings.bounds = now;
  save_recbar_settings(app, settings);
}

bool is_main_window_hidden(App& app) {
  auto main = window_of(app, "main");
  // No main window counts as hidden, so the bar can appear in its place.
  if (!main) return true;
  if (main->is_minimized()) return true;
  return !main->is_visible();
}

bool is_recording_bar_visible(App& app) {
  auto bar = window_of(app, recbar_label);
  return bar && bar->is_visible();
}

void keep_recording_bar_off_caption(App& app) {
  auto caption = window_of(app, caption_label);
  if (!caption || !caption->is_visible()) return;
  auto caption_rect = outer_rect(*caption);
  if (!caption_rect) return;
  auto bar = window_of(app, recbar_label);
  if (!bar) return;
  auto bar_rect = outer_rect(*bar);
  if (!bar_rect) return;
  auto work = work_area_for_rect(monitor_list(app), *bar_rect);
  if (!work) return;
  // Once the two are apart no position comes back, so repeated calls leave the bar alone.
  if (auto moved = recbar_position_off_caption(*bar_rect, *caption_rect, *work)) (void)bar->set_position(*moved);
}

void handle_recbar_window_event(App& app, platform::Window& window, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  const auto& label = window.label();
  if (label == "main") {
    if (event.kind == Kind::resized || event.kind == Kind::focused || event.kind == Kind::unfocused)
      show_recording_bar(app);
    return;
  }
  if ((label == recbar_label || label == caption_label) && event.kind == Kind::moved) {
    std::int64_t stamp = now_ms();
    // Only the last move of a drag is acted on. For moves at 1000, 1100 and 1250 ms, the first two
    // tasks find the stamp 1250 instead of their own and stop; the third does the work.
    recbar_windows(app).last_move_ms.exchange(stamp);
    // The weak handle keeps a waiting task from prolonging the App's life.
    app.runtime().spawn_after(move_settle_delay, [handle = app.weak_from_this(), stamp] {
      auto app = handle.lock();
      if (!app || recbar_windows(*app).last_move_ms.load() != stamp || !is_recording_bar_visible(*app)) return;
      // Done before remembering, so the stored bounds are those after the bar has cleared the
      // caption.
      keep_recording_bar_off_caption(*app);
      if (auto bar = window_of(*app, recbar_label)) remember_recording_bar_bounds(*app, *bar);
    });
  }
}

void register_recbar_commands(CommandTable& table) {
  table.add("recbar_get_settings", RunMode::task, [](CommandContext& c) { return load_recbar_settings(c.app()); });
  table.add("recbar_set_enabled", RunMode::task, [](CommandContext& c, Arg<"enabled", bool> enabled) {
    auto settings = load_recbar_settings(c.app());
    settings.enabled = *enabled;
    // Saved before the bar is evaluated, because the evaluation reads the setting back from the
    // shared copy.
    save_recbar_settings(c.app(), settings);
    show_recording_bar(c.app());
    // The answer carries the rectangle a hiding just remembered.
    return load_recbar_settings(c.app());
  });
  // "stop", "show", "pause" or "resume".
  table.add("recbar_action", RunMode::task, [](CommandContext& c, Arg<"action", std::string> given) {
    const auto& action = *given;
    App& app = c.app();
    auto services = app.state().try_get<TrayServices>();
    // Requests are skipped quietly when the tray services or the particular callback are absent;
    // nullptr below turns into an empty function.
    auto run = [&](const std::function<void(App&)>& request) {
      if (services && request) request(app);
    };
    if (action == "stop") {
      // The bar goes at once, before the stop is even requested.
      hide_recording_bar(app);
      run(services ? services->request_stop : nullptr);
    } else if (action == "show") {
      show_main_window(app);
      hide_recording_bar(app);
    } else if (action == "pause") {
      run(services ? services->request_pause : nullptr);
    } else if (action == "resume") {
      run(services ? services->request_resume : nullptr);
    } else {
      throw CommandError("unknown action " + action);
    }
  });
}

}  // namespace tovrinax
