/*
 * Watches which programs capture sound and suggests starting or stopping a recording. At start-up
 * the settings are read from disk and a loop begins in which schedule waits one period and pass
 * does the work, then schedules again. A suggestion goes out through deliver_suggestion, as a
 * popup or else as an event with a notification. The commands read and change the same settings
 * object the loop reads, so start_meeting_detect_loop must have put it into the app's state before
 * they run.
 */
#include "meeting_detect/register.hpp"

#include "audio/recording/recording_session.hpp"
#include "calendar/reminders.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "meeting_detect/detect.hpp"
#include "meeting_detect/meeting_link.hpp"
#include "notifications/manager.hpp"
#include "platform/audio_host.hpp"
#include "platform/paths.hpp"
#include "platform/desktop/windows.hpp"
#include "records/caught.hpp"
#include "records/whole_file.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax::meeting_detect {
namespace {

constexpr std::string_view log_target = "app_lib::meeting_detect";

// Creates the data folder when needed. Without a usable folder the result is empty: start-up then
// takes default settings, and saving changes only those in memory.
std::optional<std::filesystem::path> settings_path(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::nullopt;
  return *folder / "meeting_detect.json";
}

std::shared_ptr<SharedDetectSettings> shared_settings(App& app) {
  auto settings = app.state().try_get<SharedDetectSettings>();
  if (!settings) throw CommandError("state not managed for field `settings` on command. You must call `.manage()` before using this command");
  return settings;
}

// Carried from pass to pass by the callbacks, which hold it through a shared_ptr. The app is held
// weakly so that the loop does not keep it alive; once lock fails, nothing more is scheduled. The
// tracker and the flag have no lock, which relies on passes never overlapping.
struct Loop {
  std::weak_ptr<App> app;
  std::shared_ptr<SharedDetectSettings> settings;
  std::chrono::milliseconds period;
  DetectTracker tracker;
  bool unreadable = false;  // the last pass could not read the sound server (said once in the log)
};

constexpr std::string_view popup_label = "detect-popup";

// True when the main window is absent, hidden or minimised.
bool should_show_detect_popup(App& app) {
  auto main = app.windows().get_window("main");
  if (!main || !main->is_visible()) return true;
  return main->is_minimized();
}

void close_detect_popup(App& app) {
  if (auto popup = app.windows().get_window(std::string(popup_label))) (void)popup->close();
}

// The popup at the bottom-right corner of the primary screen, above other windows, outside the
// taskbar and without taking the focus.
std::expected<void, std::string> show_detect_popup(App& app, const DetectSuggestion& suggestion) {
  // The label is used for each popup, so an earlier one is closed before its successor is created.
  close_detect_popup(app);
  auto window = app.windows().create_window({.label = std::string(popup_label),
                                              .page = detect_popup_url(suggestion.kind, suggestion.app.key,
                                                                       shown_app_name(interface_language(app), suggestion.app)),
                                              .title = "Mirola",
                                              .width = 440,
                                              .height = 210,
                                              .resizable = false,
                                              .decorations = false,
                                              .always_on_top = true,
                                              .skip_taskbar = true,
                                              .focus = false});
  if (!window) return std::unexpected(app_text(app, "detect.windowFailed", {{"error", window.error()}}));
  if (auto monitors = app.windows().monitors()) {
    for (const auto& monitor : *monitors) {
      if (!monitor.primary) continue;
      // Size and margins are scaled before they are subtracted from the screen's edges. For a 1920
      // by 1080 screen at 0,0 with scale 1.5, left is 1920 - (660 + 24) = 1236 and top is 1080 -
      // (315 + 84) = 681. The std::max below keeps the corner on the screen when the popup is
      // larger than it.
      auto s = monitor.scale;
      const auto& b = monitor.bounds;
      int left = b.x + b.width - (static_cast<int>(440 * s) + static_cast<int>(16 * s));
      int top = b.y + b.height - (static_cast<int>(210 * s) + static_cast<int>(56 * s));
      (void)(*window)->set_position({static_cast<double>(std::max(left, b.x)), static_cast<double>(std::max(top, b.y))});
    }
  }
  TRY((*window)->show());
  return {};
}

}  // namespace

// A popup that was shown ends the delivery. The event and the notification follow when popups are
// switched off, when the main window is in view, or when the popup failed.
void deliver_suggestion(App& app, const DetectSuggestion& suggestion, const DetectSettings& settings) {
  LOG_DEBUG(log_target, "Meeting detect: kind={}, app={}", suggestion.kind, suggestion.app.key);
  if (settings.popup && should_show_detect_popup(app)) {
    auto shown = show_detect_popup(app, suggestion);
    if (shown) return;
    LOG_WARN(log_target, "Meeting detect: popup failed, using the notification: {}", shown.error());
  }
  app.events().emit<"meeting-detected">(
      MeetingDetected{suggestion.kind, suggestion.app.key, shown_app_name(interface_language(app), suggestion.app)});
  bool start = suggestion.kind == "start";
  auto notice = notifications::new_notification(
      app_text(app, start ? "detect.startTitle" : "detect.endTitle"),
      app_text(app, start ? "detect.startBody" : "detect.endBody", {{"app", shown_app_name(interface_language(app), suggestion.app)}}),
      {.kind = notifications::NotificationKind::meeting_reminder});
  if (auto shown = notifications::show_through_manager(app, notice); !shown)
    LOG_WARN(log_target, "Meeting detect notification failed: {}", shown.error());
}

namespace {

void pass(const std::shared_ptr<Loop>& loop);

void schedule(const std::shared_ptr<Loop>& loop) {
  auto app = loop->app.lock();
  if (!app) return;
  // The app is locked again when the timer fires, since it may have gone during the wait. The pass
  // itself moves to a blocking worker.
  app->runtime().spawn_after(loop->period, [loop] {
    if (auto app = loop->app.lock()) app->runtime().spawn_blocking([loop] { pass(loop); });
  });
}

void pass(const std::shared_ptr<Loop>& loop) {
  auto app = loop->app.lock();
  if (!app) return;
  // Taken afresh in each pass, so a saved change takes effect at the next one without restarting
  // the loop.
  auto settings = loop->settings->get();
  if (settings.enabled || settings.stop_suggestion) {
    // Starts as an empty list, not an error: without an AudioHost the pass sees no capturing
    // programs and logs no warning.
    std::expected<std::vector<platform::CaptureClient>, std::string> clients{std::in_place};
    if (auto host = app->state().try_get<platform::AudioHost>()) clients = host->capture_clients();
    if (!clients && !loop->unreadable)
      LOG_WARN(log_target, "Meeting detect: the sound server's capture streams could not be read: {}", clients.error());
    else if (clients && loop->unreadable)
      LOG_INFO(log_target, "Meeting detect: the sound server's capture streams can be read again");
    // Updated after the two log branches, which compare it with the new result. Three failed
    // passes followed by a good one give one warning and one info line.
    loop->unreadable = !clients;
    bool recording = audio::is_recording(*app);
    if (auto suggestion = detect_pass_on(loop->tracker, Clock::now(), clients, recording, settings))
      deliver_suggestion(*app, *suggestion, settings);
  }
  // Reached even when both suggestions are switched off, so that switching one on later works. A
  // return added above it would end the loop. Scheduling last also makes the period a pause
  // between passes, so a slow pass delays the next one and does not overlap it.
  schedule(loop);
}

DetectSettings get_settings(CommandContext& ctx) { return shared_settings(ctx.app())->get(); }

// Saved first; the settings in force change only once the file holds them (or when there is no
// folder for it).
void save_settings(App& app, const DetectSettings& settings) {
  if (auto path = settings_path(app)) {
    if (auto written = write_file_kept(*path, write_json_pretty(to_json_value(settings))); !written)
      throw CommandError(written.error());
  }
  shared_settings(app)->set(settings);
}

void set_settings(CommandContext& ctx, Arg<"settings", DetectSettings> settings) {
  ctx.app().runtime().run_blocking([&] { save_settings(ctx.app(), *settings); });
}

// "start" (with the meeting's mode), "stop", "mute" (with the app no longer to be watched) or anything
// else to close the popup.
void popup_action(CommandContext& ctx, Arg<"action", std::string> given, Arg<"mode", std::optional<std::string>> given_mode,
                  Arg<"appKey", std::optional<std::string>> given_key) {
  const auto& action = *given;
  auto& app = ctx.app();
  if (action == "start") {
    // Reduced to one of two literals because it is placed inside a script; no text from the caller
    // gets there. A missing mode counts as online.
    auto mode = *given_mode == "in_person" ? "in_person" : "online";
    if (auto main = app.windows().get_window("main"))
      (void)main->eval(fmt::format("localStorage.setItem('tovrinax.recordingSession', JSON.stringify({{ mode: '{}', "
                                   "expected: '' }})); localStorage.setItem('tovrinax.asr.skipConfirmOnce', '1')",
                                   mode));
    // The menu event toggles, so the state is checked first: sent during a recording, it would
    // stop it. The "stop" branch checks the reverse.
    if (!audio::is_recording(app)) handle_tray_menu_event(app, "toggle_recording");
    return;
  }
  if (action == "stop") {
    if (audio::is_recording(app)) handle_tray_menu_event(app, "toggle_recording");
    return;
  }
  if (action == "mute") {
    const auto& key = *given_key;
    // A missing or blank key, or one of 200 bytes or more, changes no settings, but the popup is
    // still closed below.
    if (key && !trim_whitespace(*key).empty() && key->size() < 200) {
      auto settings = shared_settings(app)->get();
      if (std::find(settings.disabled_apps.begin(), settings.disabled_apps.end(), *key) == settings.disabled_apps.end())
        settings.disabled_apps.push_back(*key);
      app.runtime().run_blocking([&] { save_settings(app, settings); });
    }
  }
  close_detect_popup(app);
}

}  // namespace

// A missing, unreadable or malformed file gives the default settings, so start-up goes on without
// an error.
DetectSettings read_meeting_detect_settings_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return {};
  try {
    return read_json<DetectSettings>(*text);
  } catch (const std::exception&) {
    return {};
  }
}

void start_meeting_detect_loop(App& app, std::chrono::milliseconds period) {
  auto path = settings_path(app);
  auto settings = std::make_shared<SharedDetectSettings>(path ? read_meeting_detect_settings_file(*path) : DetectSettings{});
  // The app's state and the loop share this one object, which is how set_settings reaches a
  // running loop.
  app.state().manage(settings);
  auto loop = std::make_shared<Loop>();
  // Needs an App owned by a shared_ptr; otherwise the weak pointer is empty and schedule returns
  // at once.
  loop->app = app.weak_from_this();
  loop->settings = settings;
  loop->period = period;
  schedule(loop);
}

}  // namespace tovrinax::meeting_detect

namespace tovrinax {

void register_meeting_detect(App& app) {
  auto& table = app.commands();
  table.add("get_meeting_detect_settings", RunMode::task, meeting_detect::get_settings);
  table.add("set_meeting_detect_settings", RunMode::task, meeting_detect::set_settings);
  table.add("detect_popup_action", RunMode::task, meeting_detect::popup_action);
  meeting_detect::register_meeting_link_commands(table);
  // The calendar's reminders wait while a recording runs.
  app.state().manage(
      std::make_shared<calendar::RecordingProbe>(calendar::RecordingProbe{[](App& app) { return audio::is_recording(app); }}));
  // Only registered here; the settings are loaded and the loop begins when the app reaches this
  // start stage.
  app.on_start(StartStage::before_database, [](App& app) { meeting_detect::start_meeting_detect_loop(app); });
}

}  // namespace tovrinax
