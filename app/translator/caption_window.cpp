// The caption window "caption" and the switches of live translation that open and hide it.
#include "translator/translator.hpp"

#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/windows.hpp"
#include "records/caught.hpp"
#include "shell/recbar.hpp"
#include "shell/window_kinds.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::translator {
namespace {

constexpr std::string_view caption_label = "caption";
constexpr std::string_view caption_log = "app_lib::translator";

// Null while no caption window exists, so callers test the pointer before use.
std::shared_ptr<platform::Window> caption_window(App& app) {
  return app.windows().get_window(std::string(caption_label));
}

// Drops the fraction toward zero, so -3.7 gives -3. The clamp comes before the cast because
// casting a double outside the int32 range is undefined: 3e9 gives 2147483647. NaN and the
// infinities give 0.
std::int32_t truncated(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

void open_caption_window_task(App& app, std::optional<CaptionBounds> bounds) {
  // The task holds only a weak handle, so it does not keep the app alive and does nothing once the
  // app is gone. It has no caller to return an error to, hence the event.
  app.runtime().spawn([handle = app.weak_from_this(), bounds] {
    auto app = handle.lock();
    if (!app) return;
    if (auto opened = open_caption_window(*app, bounds); !opened) emit_caption_window_error(*app, opened.error());
  });
}

// The settings with the window's current place, when it has one.
TranslatorSettings with_window_bounds(App& app, TranslatorSettings settings) {
  if (auto bounds = caption_window_bounds(app)) settings.bounds = bounds;
  return settings;
}

std::expected<std::shared_ptr<TranslatorState>, std::string> started(App& app) {
  auto state = translator_state(app);
  if (!state) return std::unexpected(app_text(app, "translate.notReady"));
  return state;
}

}  // namespace

// Centres a span of 760 scaled units and leaves 190 + 90 of them above the bottom edge. A
// 1920x1080 screen at 0,0 with scale 1 gives x = (1920 - 760) / 2 = 580 and y = 1080 - 190 - 90 =
// 800. On a very low screen y stops at the top edge.
CaptionPlace default_caption_place(const platform::Monitor& screen) {
  const auto& [mx, my, mw, mh] = screen.bounds;
  double scale = screen.scale;
  std::int32_t x = mx + (mw - truncated(760 * scale)) / 2;
  std::int32_t y = std::max(my, my + mh - truncated(190 * scale) - truncated(90 * scale));
  return {x, y};
}

// A saved place counts only if the point 40 right of and 20 below its corner lies on some screen.
// With one screen starting at 0, x = -30 passes (10) and x = -50 fails (-10). The sums are 64-bit
// so that extreme saved values cannot overflow, and an empty screen list gives false.
bool saved_caption_bounds_usable(const CaptionBounds& bounds, const std::vector<std::array<std::int32_t, 4>>& screens) {
  if (bounds.width < 100 || bounds.height < 50) return false;
  std::int64_t px = std::int64_t(bounds.x) + 40, py = std::int64_t(bounds.y) + 20;
  for (const auto& [x, y, w, h] : screens)
    if (px >= x && px < std::int64_t(x) + w && py >= y && py < std::int64_t(y) + h) return true;
  return false;
}

namespace {
// What the window layer said is a fault of the program: it goes to the log, and the user reads
// the failure's sentence in the interface language.
std::unexpected<std::string> caption_window_refused(App& app, std::string_view detail) {
  LOG_WARN(caption_log, "The caption window could not be opened: {}", detail);
  return std::unexpected(failure_text_with(
      FailureKind::unexpected, app_text(app, "translate.captionWindow", {{"error", failure_sentence(interface_language(app), FailureKind::unexpected)}})));
}
}  // namespace

std::expected<void, std::string> open_caption_window(App& app, const std::optional<CaptionBounds>& bounds) {
  // An existing window is only raised and shown; the given bounds are ignored, so it stays where
  // it was last placed.
  if (auto window = caption_window(app)) {
    (void)window->set_always_on_top(true);
    if (auto shown = window->show(); !shown) return caption_window_refused(app, shown.error());
    return {};
  }
  auto options = window_kind_options(app.config(), caption_label);
  if (!options) return caption_window_refused(app, "no caption window kind");
  // Created hidden, so that size and place are set before it first appears.
  options->visible = false;
  auto created = app.windows().create_window(*options);
  if (!created) return caption_window_refused(app, created.error());
  auto& window = **created;
  // If the monitors cannot be read the list is empty: saved bounds are then refused, no default
  // place is found, and the window opens where its options put it.
  std::vector<platform::Monitor> monitors = app.windows().monitors().value_or(std::vector<platform::Monitor>{});
  std::vector<std::array<std::int32_t, 4>> screens;
  for (const auto& monitor : monitors)
    screens.push_back({monitor.bounds.x, monitor.bounds.y, monitor.bounds.width, monitor.bounds.height});
  if (bounds && saved_caption_bounds_usable(*bounds, screens)) {
    (void)window.set_size({double(bounds->width), double(bounds->height)});
    (void)window.set_position({double(bounds->x), double(bounds->y)});
  } else {
    for (const auto& monitor : monitors) {
      if (!monitor.primary) continue;
      auto place = default_caption_place(monitor);
      (void)window.set_position({double(place.x), double(place.y)});
      break;
    }
  }
  if (auto shown = window.show(); !shown) return caption_window_refused(app, shown.error());
  return {};
}

void hide_caption_window(App& app) {
  if (auto window = caption_window(app)) (void)window->hide();
}

bool is_caption_window_visible(App& app) {
  auto window = caption_window(app);
  return window && window->is_visible();
}

// Nothing is returned without a window, which lets with_window_bounds keep the stored place
// instead of erasing it.
std::optional<CaptionBounds> caption_window_bounds(App& app) {
  auto window = caption_window(app);
  if (!window) return std::nullopt;
  auto position = window->outer_position();
  auto size = window->inner_size();
  return CaptionBounds{truncated(position.x), truncated(position.y),
                       static_cast<std::uint32_t>(std::max(0.0, size.width)),
                       static_cast<std::uint32_t>(std::max(0.0, size.height))};
}

void reset_captions(App& app) {
  auto state = translator_state(app);
  if (!state) return;
  clear_queue(*state);
  // Gives everything after the reset a new number, so earlier work can be told apart by the old
  // one.
  ++state->generation;
  {
    // The folder is asked for before the lock is taken, so that call does not run under it. The
    // three locks here are held one after another, never together.
    auto folder = audio::current_meeting_folder(app);
    std::lock_guard hold(state->folder_lock);
    state->recording_folder = folder;
  }
  {
    std::lock_guard hold(state->status_lock);
    state->last_status.reset();
  }
  {
    std::lock_guard hold(state->lines_lock);
    state->recent_lines.clear();
  }
  state->suppressed = false;
  app.events().emit<"caption-reset">();
  auto settings = state->settings_copy();
  if (settings.enabled && settings.auto_show) {
    // Marks the window as opened for this recording; close_recording_captions hides it only if
    // this is set.
    state->opened_for_recording = true;
    open_caption_window_task(app, settings.bounds);
  }
}

void close_recording_captions(App& app) {
  auto state = translator_state(app);
  // The exchange takes the mark even when the window is no longer visible, so a second call does
  // nothing.
  if (!state || !state->opened_for_recording.exchange(false) || !is_caption_window_visible(app)) return;
  auto settings = state->settings_copy();
  auto placed = with_window_bounds(app, settings);
  hide_caption_window(app);
  if (placed.bounds != settings.bounds)
    if (auto stored = apply_translator_settings(*state, placed); !stored)
      LOG_WARN("app_lib::translator", "Caption window: its place could not be saved: {}", stored.error());
}

// With auto_show off, the captions stand in for the main window: they open when it is hidden
// during a recording and go when that ends. With auto_show on, this function leaves the window
// alone.
void update_caption_window_visibility(App& app) {
  auto state = translator_state(app);
  if (!state) return;
  bool hidden = is_main_window_hidden(app);
  // Suppression lasts only until the main window is seen again.
  if (!hidden) state->suppressed = false;
  auto settings = state->settings_copy();
  if (settings.auto_show) {
    state->auto_shown = false;
    return;
  }
  if (hidden && audio::is_recording(app) && settings.enabled && !state->suppressed) {
    // Only the first call opens the window; repeated calls find the mark already set.
    if (!state->auto_shown.exchange(true)) open_caption_window_task(app, settings.bounds);
    return;
  }
  // Hides the window only if this function had opened it.
  if (state->auto_shown.exchange(false)) hide_caption_window(app);
}

std::expected<bool, std::string> set_live_translation_enabled(App& app, bool visible, bool force_show) {
  auto state = TRY(started(app));
  auto settings = state->settings_copy();
  if (visible) {
    settings.enabled = true;
    // Without force_show a user who switched the panel off gets translation with no window.
    if (force_show) settings.auto_show = true;
    auto stored = TRY(apply_translator_settings(*state, settings));
    if (stored.auto_show)
      TRY(open_caption_window(app, stored.bounds));
    if (!audio::is_recording(app))
      app.events().emit<"caption-status">(CaptionStatus{"ok", std::nullopt, std::nullopt});
    return true;
  }
  // Read before hiding, and stored below together with the switch.
  settings = with_window_bounds(app, settings);
  settings.enabled = false;
  set_aside_waiting_segments(*state);
  state->auto_shown = false;
  hide_caption_window(app);
  TRY(apply_translator_settings(*state, settings));
  return false;
}

std::expected<bool, std::string> toggle_live_translation(App& app) {
  auto state = TRY(started(app));
  // Switches off only when translation is enabled and its window is visible. Enabled with a hidden
  // window therefore shows the window, and the forced show is what makes it open even with
  // auto_show off.
  bool wanted = !state->settings_copy().enabled || !is_caption_window_visible(app);
  return set_live_translation_enabled(app, wanted, true);
}

// Changes only whether the window shows, not whether translation runs. With translation disabled,
// the wish is stored and no window opens.
std::expected<bool, std::string> set_caption_panel(App& app, bool visible) {
  auto state = TRY(started(app));
  auto settings = state->settings_copy();
  settings.auto_show = visible;
  state->auto_shown = false;
  if (visible) {
    state->suppressed = false;
    auto stored = TRY(apply_translator_settings(*state, settings));
    if (stored.enabled)
      TRY(open_caption_window(app, stored.bounds));
    return true;
  }
  settings = with_window_bounds(app, settings);
  // Needed because translation stays enabled with auto_show now off: without it,
  // update_caption_window_visibility would reopen the window during a recording.
  if (is_main_window_hidden(app)) state->suppressed = true;
  hide_caption_window(app);
  TRY(apply_translator_settings(*state, settings));
  return false;
}

}  // namespace tovrinax::translator
