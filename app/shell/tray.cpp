/*
 * Builds the tray menu from the recording state, the first-run state and the interface language,
 * and turns clicks on it into actions. State and actions come from the registered `TrayServices`,
 * which are looked up again at each use, so a changed language or a service added later takes
 * effect with the next menu or click. Creating the icon shows a provisional menu and schedules a
 * refresh that reads the real state. Transitional menus are put on directly by the caller and stay
 * until the next menu replaces them.
 */
#include "shell/tray.hpp"

#include "core/quit_guard.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "records/caught.hpp"
#include "shell/shell.hpp"

#include <array>

namespace tovrinax {
namespace {

constexpr std::string_view tray_target = "app_lib::tray";
// Also the time the provisional menu of `create_tray` stays up before the first refresh is due.
constexpr auto refresh_delay = std::chrono::milliseconds(100);

// Text key, then its texts in Traditional Chinese, English, French and Simplified Chinese.
struct TrayTexts {
  std::string_view key;
  std::string_view zh_tw;
  std::string_view en;
  std::string_view fr;
  std::string_view zh_cn;
};

// The size is written out and has to grow with a new row. A size larger than the number of rows
// would add rows with empty keys and texts.
constexpr std::array<TrayTexts, 13> tray_texts = {{
    {"tray.downloadingModel", "⏳ 正在下載轉錄模型…", "⏳ Downloading transcription model...",
     "⏳ Téléchargement du modèle de transcription...", "⏳ 正在下载转录模型…"},
    {"tray.startRecording", "開始錄音", "Start recording", "Démarrer l'enregistrement", "开始录音"},
    {"tray.starting", "🔄 正在開始錄音…", "🔄 Starting recording...", "🔄 Démarrage de l'enregistrement...",
     "🔄 正在开始录音…"},
    {"tray.pause", "⏸ 暫停錄音", "⏸ Pause recording", "⏸ Suspendre l'enregistrement", "⏸ 暂停录音"},
    {"tray.stop", "⏹ 停止錄音", "⏹ Stop recording", "⏹ Arrêter l'enregistrement", "⏹ 停止录音"},
    {"tray.pausing", "⏸ 暫停中…", "⏸ Pausing...", "⏸ Suspension...", "⏸ 暂停中…"},
    {"tray.resume", "▶ 繼續錄音", "▶ Resume recording", "▶ Reprendre l'enregistrement", "▶ 继续录音"},
    {"tray.resuming", "▶ 繼續中…", "▶ Resuming...", "▶ Reprise...", "▶ 继续中…"},
    {"tray.stopping", "⏹ 停止中…", "⏹ Stopping...", "⏹ Arrêt...", "⏹ 停止中…"},
    {"tray.captions", "即時翻譯字幕 開/關", "Live translation captions on/off",
     "Sous-titres de traduction en direct activés/désactivés", "即时翻译字幕 开/关"},
    {"tray.open", "開啟主視窗", "Open main window", "Ouvrir la fenêtre principale", "打开主窗口"},
    {"tray.settings", "設定", "Settings", "Paramètres", "设置"},
    {"tray.quit", "結束", "Quit", "Quitter", "结束"},
}};

// The pointer leads into the constant table, so it stays valid; null means the key is not a tray
// key.
const TrayTexts* find_texts(std::string_view key) {
  for (const auto& texts : tray_texts)
    if (texts.key == key) return &texts;
  return nullptr;
}

// Returns a copy in which the five reading functions can be called without a check. The recording
// actions and `toggle_captions` get no default and may be empty, so callers test them first.
TrayServices services_of(App& app) {
  auto registered = app.state().try_get<TrayServices>();
  TrayServices services = registered ? *registered : TrayServices{};
  if (!services.ui_language) services.ui_language = [] { return 0; };
  if (!services.dictionary) services.dictionary = builtin_tray_dictionary;
  if (!services.is_recording) services.is_recording = [] { return false; };
  if (!services.is_paused) services.is_paused = [] { return false; };
  if (!services.onboarding_done) services.onboarding_done = [] { return false; };
  return services;
}

// `id` is what a click hands to `handle_tray_menu_event`, so it has to match a branch there
// exactly.
platform::TrayItem item(App& app, std::string_view key, std::string id) {
  return {platform::TrayItemKind::item, std::move(id), current_tray_text(app, key), true};
}

// A transitional or waiting text: no id of ours, and nothing to click.
platform::TrayItem waiting_item(App& app, std::string_view key) {
  return {platform::TrayItemKind::item, "", current_tray_text(app, key), false};
}

platform::TrayItem separator() { return {platform::TrayItemKind::separator, "", "", true}; }

// Gives "Ok(())" on success; an error text of "busy" would give "Err(busy)".
std::string outcome(const platform::WindowResult& result) {
  return result ? "Ok(())" : "Err(" + result.error() + ")";
}

// Puts `menu` on the icon and logs the outcome as "<what> update result".
void put_on_icon(App& app, platform::TrayMenu menu, std::string_view what) {
  // Null when no icon has been created; the menu is then dropped with a warning.
  auto tray = app.windows().get_tray(std::string(tray_id));
  if (!tray) {
    LOG_WARN(tray_target, "Tray: Could not find tray with id 'main-tray'");
    return;
  }
  // `set_menu` runs as an argument of the log call, so this line changes the icon as well as
  // reporting on it.
  LOG_INFO(tray_target, "Tray: {} update result: {}", what, outcome(tray->set_menu(std::move(menu))));
}

// Runs a recording action of the tray, when the recording service has put one in place.
void run_action(App& app, const std::function<void(App&)>& action) {
  if (action) action(app);
}

}  // namespace

std::string_view tray_state_name(TrayRecordingState state) {
  switch (state) {
    case TrayRecordingState::Stopped: return "Stopped";
    case TrayRecordingState::Starting: return "Starting";
    case TrayRecordingState::Recording: return "Recording";
    case TrayRecordingState::Pausing: return "Pausing";
    case TrayRecordingState::Paused: return "Paused";
    case TrayRecordingState::Resuming: return "Resuming";
    case TrayRecordingState::Stopping: return "Stopping";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // a compiler point out a state added without a name.
  return "Stopped";
}

// No text for a language other than 2 and 3 means that `tray_text` chooses the replacement.
std::optional<std::string> builtin_tray_dictionary(int language, std::string_view key) {
  const auto* texts = find_texts(key);
  if (!texts) return std::nullopt;
  if (language == 2) return std::string(texts->fr);
  if (language == 3) return std::string(texts->zh_cn);
  return std::nullopt;
}

std::string tray_text(int language, std::string_view key, const TrayDictionary& dictionary) {
  const auto* texts = find_texts(key);
  // An unknown key does not return early, because a dictionary passed in may know keys the table
  // lacks. The "?" is the fallback if it does not.
  std::string traditional = texts ? std::string(texts->zh_tw) : "?";
  std::string english = texts ? std::string(texts->en) : "?";
  if (language == 0) return traditional;
  if (language == 1) return english;
  // Languages 0 and 1 have returned by now, so a dictionary is not asked for them. An empty
  // function counts as one without the key.
  auto own = dictionary ? dictionary(language, key) : std::nullopt;
  return own.value_or(language == 3 ? traditional : english);
}

std::string_view tray_tooltip(int language) {
  return language == 0 || language == 3 ? "Mirola AI Assistant 澄岫" : "Mirola AI Assistant";
}

std::string current_tray_text(App& app, std::string_view key) {
  auto services = services_of(app);
  int language = services.ui_language();
  // For example 10 or -1 becomes 0 and reads as Traditional Chinese.
  if (language < 0 || language > 9) language = 0;
  return tray_text(language, key, services.dictionary);
}

// State and permission come from the caller, which allows showing a state that the services cannot
// report, such as Pausing. Recording with `can_record` gives eight entries: pause, stop,
// separator, captions, open, settings, separator, quit.
platform::TrayMenu build_tray_menu(App& app, TrayRecordingState state, bool can_record) {
  using S = TrayRecordingState;
  platform::TrayMenu menu;
  // Without permission the waiting text replaces the whole recording block, whatever the state.
  if (!can_record) {
    menu.push_back(waiting_item(app, "tray.downloadingModel"));
  } else {
    // Settled states offer a clickable action; transitional ones show a disabled text, so the same
    // action cannot be clicked again while it is under way.
    switch (state) {
      case S::Stopped: menu.push_back(item(app, "tray.startRecording", "toggle_recording")); break;
      case S::Starting: menu.push_back(waiting_item(app, "tray.starting")); break;
      case S::Recording: menu.push_back(item(app, "tray.pause", "pause_recording")); break;
      case S::Pausing: menu.push_back(waiting_item(app, "tray.pausing")); break;
      case S::Paused: menu.push_back(item(app, "tray.resume", "resume_recording")); break;
      case S::Resuming: menu.push_back(waiting_item(app, "tray.resuming")); break;
      case S::Stopping: menu.push_back(waiting_item(app, "tray.stopping")); break;
    }
    // A running recording can be stopped whatever else is under way, except another stop.
    if (state == S::Recording || state == S::Pausing || state == S::Paused || state == S::Resuming)
      menu.push_back(item(app, "tray.stop", "stop_recording"));
  }
  menu.push_back(separator());
  menu.push_back(item(app, "tray.captions", "toggle_captions"));
  menu.push_back(item(app, "tray.open", "open_window"));
  menu.push_back(item(app, "tray.settings", "settings"));
  menu.push_back(separator());
  menu.push_back(item(app, "tray.quit", "quit"));
  return menu;
}

std::expected<void, std::string> create_tray(App& app) {
  auto menu = build_tray_menu(app, TrayRecordingState::Stopped, true);
  // The handler is kept with the icon, so a strong pointer in it could keep the app alive through
  // its own window system. `shared_from_this` needs an app owned by a shared pointer.
  std::weak_ptr<App> weak = app.shared_from_this();
  TRY(app.windows().create_tray(platform::TrayOptions{
      .id = std::string(tray_id),
      .tooltip = std::string(tray_tooltip(services_of(app).ui_language())),
      .menu = std::move(menu),
      .on_menu_event =
          [weak](const std::string& id) {
            // The locked pointer keeps the app alive while the click is handled; a click after its
            // end does nothing.
            if (auto app = weak.lock()) handle_tray_menu_event(*app, id);
          },
  }));
  // The menu above was built without asking the services, so this brings in the real state.
  refresh_tray_menu(app);
  return {};
}

// Nothing here ends the transition: `update_tray_menu` knows just Stopped, Recording and Paused,
// so a refresh must follow once the change is through.
void set_tray_intermediate_state(App& app, TrayRecordingState state) {
  LOG_INFO(tray_target, "Tray: Setting intermediate state: {}", tray_state_name(state));
  put_on_icon(app, build_tray_menu(app, state, true), "Intermediate state menu");
}

void refresh_tray_menu(App& app) {
  // The task owns a share of the app, which keeps it alive until the update has run. Calls are not
  // merged; each one schedules its own update.
  app.runtime().spawn_after(refresh_delay, [app = app.shared_from_this()] { update_tray_menu(*app); });
}

void update_tray_menu(App& app) {
  LOG_INFO(tray_target, "Tray: update_tray_menu_async called");
  auto services = services_of(app);
  bool recording = services.is_recording();
  LOG_INFO(tray_target, "Tray: get_current_recording_state - is_recording: {}", recording);
  auto state = TrayRecordingState::Stopped;
  if (!recording) {
    LOG_INFO(tray_target, "Tray: Recording state is Stopped");
  } else {
    // Asked only during a recording, so a pause flag without a recording still gives Stopped.
    bool paused = services.is_paused();
    LOG_INFO(tray_target, "Tray: is_paused: {}", paused);
    if (paused) {
      LOG_INFO(tray_target, "Tray: Recording state is Paused");
      state = TrayRecordingState::Paused;
    } else {
      LOG_INFO(tray_target, "Tray: Recording state is Recording");
      state = TrayRecordingState::Recording;
    }
  }
  LOG_INFO(tray_target, "Tray: Current recording state: {}", tray_state_name(state));
  bool can_record = services.onboarding_done();
  LOG_INFO(tray_target, "Tray: can_record: {}", can_record);
  put_on_icon(app, build_tray_menu(app, state, can_record), "Menu");
}

// An id that matches no branch is ignored, including the empty one of waiting items and
// separators.
void handle_tray_menu_event(App& app, const std::string& id) {
  auto services = services_of(app);
  if (id == "quit") {
    request_exit_asking(app, 0);
  } else if (id == "settings") {
    show_main_window(app);
    // A failure here leaves the window on its current page; there is nothing to report.
    if (auto main = app.windows().get_window("main")) (void)main->eval("window.location.assign('/settings')");
  } else if (id == "open_window") {
    show_main_window(app);
  } else if (id == "toggle_recording") {
    // Starting brings up the main window first; stopping, pausing and resuming leave a hidden
    // window hidden.
    show_main_window(app);
    run_action(app, services.request_toggle);
  } else if (id == "stop_recording") {
    run_action(app, services.request_stop);
  } else if (id == "pause_recording") {
    run_action(app, services.request_pause);
  } else if (id == "resume_recording") {
    run_action(app, services.request_resume);
  } else if (id == "toggle_captions") {
    // Runs on the runtime and not in the click handler. The function is copied into the task
    // because `services` is gone when this handler returns.
    if (services.toggle_captions)
      app.runtime().spawn([app = app.shared_from_this(), toggle = services.toggle_captions] { toggle(*app); });
  }
}

}  // namespace tovrinax
