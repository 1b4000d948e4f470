/*
 * Checks the tray's menus, texts, refreshes and clicks on a headless app, along with the options
 * of the floating windows. Tests register a `TrayServices` with just the functions they need, so
 * the remaining ones show their defaults. Menus are flattened to lines of text and compared whole
 * or by their first line, which carries the recording state. Where the tray works on the runtime,
 * the tests wait for the result before they compare.
 */
#include "shell/tray.hpp"

#include "shell/window_kinds.hpp"
#include "testing/headless_app.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovrinax {
namespace {

using platform::TrayItemKind;
using platform::TrayMenu;

// One line per item: "id|text" for an enabled item, "~text" for a disabled one, "-" for a separator.
std::vector<std::string> lines(const TrayMenu& menu) {
  // A disabled item that carries an id gets an addition to its text, so a waiting item with an id
  // fails the comparison instead of passing unnoticed.
  std::vector<std::string> out;
  for (const auto& item : menu) {
    if (item.kind == TrayItemKind::separator)
      out.push_back("-");
    else if (!item.enabled)
      out.push_back("~" + item.text + (item.id.empty() ? "" : " (has an id)"));
    else
      out.push_back(item.id + "|" + item.text);
  }
  return out;
}

// Registers the services as managed state, where the tray looks them up. The returned pointer may
// be dropped, as the tests here do.
std::shared_ptr<TrayServices> use_services(App& app, TrayServices services) {
  auto shared = std::make_shared<TrayServices>(std::move(services));
  app.state().manage(shared);
  return shared;
}

TEST(TrayMenu, recording_block_follows_the_state_and_the_first_run) {
  auto app = testing::make_test_app();
  // Fixes English; without a language function the texts would come in Traditional Chinese.
  use_services(*app, {.ui_language = [] { return 1; }});
  using S = TrayRecordingState;
  // `block` holds the lines up to the first separator, the part that depends on state and
  // permission.
  struct Case {
    S state;
    bool can_record;
    std::vector<std::string> block;
  };
  const Case cases[] = {
      {S::Stopped, true, {"toggle_recording|Start recording"}},
      {S::Starting, true, {"~🔄 Starting recording..."}},
      {S::Recording, true, {"pause_recording|⏸ Pause recording", "stop_recording|⏹ Stop recording"}},
      {S::Pausing, true, {"~⏸ Pausing...", "stop_recording|⏹ Stop recording"}},
      {S::Paused, true, {"resume_recording|▶ Resume recording", "stop_recording|⏹ Stop recording"}},
      {S::Resuming, true, {"~▶ Resuming...", "stop_recording|⏹ Stop recording"}},
      {S::Stopping, true, {"~⏹ Stopping..."}},
      {S::Stopped, false, {"~⏳ Downloading transcription model..."}},
      {S::Recording, false, {"~⏳ Downloading transcription model..."}},
      {S::Paused, false, {"~⏳ Downloading transcription model..."}},
  };
  // Follows every block unchanged, so it is written once and appended to each expectation.
  const std::vector<std::string> rest = {"-", "toggle_captions|Live translation captions on/off",
                                         "open_window|Open main window", "settings|Settings", "-", "quit|Quit"};
  for (const auto& c : cases) {
    // The cases are constant, so the common lines are added to a copy.
    auto expected = c.block;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(lines(build_tray_menu(*app, c.state, c.can_record)), expected)
        << tray_state_name(c.state) << " can_record=" << c.can_record;
  }
}

TEST(TrayMenu, texts_follow_the_interface_language) {
  struct Case {
    int language;
    std::vector<std::string> menu;
  };
  // Language 7 stands for those the built-in dictionary has no texts for, and 10 for a value out
  // of range.
  const Case cases[] = {
      {0,
       {"pause_recording|⏸ 暫停錄音", "stop_recording|⏹ 停止錄音", "-", "toggle_captions|即時翻譯字幕 開/關",
        "open_window|開啟主視窗", "settings|設定", "-", "quit|結束"}},
      {1,
       {"pause_recording|⏸ Pause recording", "stop_recording|⏹ Stop recording", "-",
        "toggle_captions|Live translation captions on/off", "open_window|Open main window", "settings|Settings", "-",
        "quit|Quit"}},
      {2,
       {"pause_recording|⏸ Suspendre l'enregistrement", "stop_recording|⏹ Arrêter l'enregistrement", "-",
        "toggle_captions|Sous-titres de traduction en direct activés/désactivés",
        "open_window|Ouvrir la fenêtre principale", "settings|Paramètres", "-", "quit|Quitter"}},
      {3,
       {"pause_recording|⏸ 暂停录音", "stop_recording|⏹ 停止录音", "-", "toggle_captions|即时翻译字幕 开/关",
        "open_window|打开主窗口", "settings|设置", "-", "quit|结束"}},
      // The six other interface languages read the tray texts the built-in dictionary lacks in English.
      {7,
       {"pause_recording|⏸ Pause recording", "stop_recording|⏹ Stop recording", "-",
        "toggle_captions|Live translation captions on/off", "open_window|Open main window", "settings|Settings", "-",
        "quit|Quit"}},
      // A value outside the ten languages reads as Traditional Chinese.
      {10,
       {"pause_recording|⏸ 暫停錄音", "stop_recording|⏹ 停止錄音", "-", "toggle_captions|即時翻譯字幕 開/關",
        "open_window|開啟主視窗", "settings|設定", "-", "quit|結束"}},
  };
  for (const auto& c : cases) {
    auto app = testing::make_test_app();
    // The value is copied into the lambda, so the registered function does not refer back to the
    // loop variable.
    use_services(*app, {.ui_language = [language = c.language] { return language; }});
    // Recording is used because its block has two clickable items, which brings six of the tray
    // texts into one menu.
    EXPECT_EQ(lines(build_tray_menu(*app, TrayRecordingState::Recording, true)), c.menu) << "language " << c.language;
  }
  // The loop sees just the Recording menu, so two waiting texts are checked here in French.
  auto app = testing::make_test_app();
  use_services(*app, {.ui_language = [] { return 2; }});
  EXPECT_EQ(lines(build_tray_menu(*app, TrayRecordingState::Stopped, false))[0],
            "~⏳ Téléchargement du modèle de transcription...");
  EXPECT_EQ(lines(build_tray_menu(*app, TrayRecordingState::Starting, true))[0], "~🔄 Démarrage de l'enregistrement...");
}

TEST(TrayText, a_dictionary_without_the_key_falls_back_and_unknown_keys_read_as_a_question_mark) {
  // Behaves like the built-in dictionary except for one missing key, so the checks compare a
  // replaced text with texts still found.
  TrayDictionary lacks_quit = [](int language, std::string_view key) -> std::optional<std::string> {
    if (key == "tray.quit") return std::nullopt;
    return builtin_tray_dictionary(language, key);
  };
  EXPECT_EQ(tray_text(2, "tray.quit", lacks_quit), "Quit");
  // Simplified Chinese falls back to the Traditional text. The two spellings of this word differ
  // in their first character, so the check can tell them apart.
  EXPECT_EQ(tray_text(3, "tray.quit", lacks_quit), "結束");
  EXPECT_EQ(tray_text(2, "tray.open", lacks_quit), "Ouvrir la fenêtre principale");
  EXPECT_EQ(tray_text(3, "tray.open", lacks_quit), "打开主窗口");
  // Knows a key that the tray table lacks and answers it for any language.
  TrayDictionary knows_extra = [](int, std::string_view key) -> std::optional<std::string> {
    if (key == "tray.extra") return "en plus";
    return std::nullopt;
  };
  for (int language : {0, 1, 2, 3}) EXPECT_EQ(tray_text(language, "tray.unknown"), "?") << language;
  // Language 0 is answered from the table without asking the dictionary, hence "?". Language 2
  // does ask it and gets the additional text.
  EXPECT_EQ(tray_text(0, "tray.extra", knows_extra), "?");
  EXPECT_EQ(tray_text(2, "tray.extra", knows_extra), "en plus");
  // A capital T is enough to make the key unknown.
  EXPECT_EQ(tray_text(1, "Tray.quit"), "?") << "keys compare exactly";
}

TEST(Tray, created_with_the_start_menu_then_refreshed_from_the_real_state) {
  testing::CapturedLog log;
  auto app = testing::make_test_app();
  // Atomic because the refresh reads it on the runtime while the test thread changes it.
  std::atomic<bool> paused = true;
  use_services(*app, {.ui_language = [] { return 1; },
                      .is_recording = [] { return true; },
                      .is_paused = [&] { return paused.load(); },
                      .onboarding_done = [] { return true; }});
  ASSERT_TRUE(create_tray(*app).has_value());
  auto tray = app->windows().get_tray("main-tray");
  ASSERT_NE(tray, nullptr);
  // The services already report a paused recording, but `create_tray` does not ask them for its
  // first menu. The refresh that does is due 100 ms later.
  EXPECT_EQ(lines(tray->menu())[0], "toggle_recording|Start recording") << "the first menu is the Stopped one";

  // Waits at most five seconds and then returns the line that is really there, so a failed
  // comparison shows it and not just a timeout.
  auto wait_for_first = [&](const std::string& first) {
    (void)tovrinax::testing::wait_until([&] { return lines(tray->menu())[0] == first; }, std::chrono::seconds(5));
    return lines(tray->menu())[0];
  };
  EXPECT_EQ(wait_for_first("resume_recording|▶ Resume recording"), "resume_recording|▶ Resume recording");

  // Takes effect in this thread, so the next line compares without waiting.
  set_tray_intermediate_state(*app, TrayRecordingState::Resuming);
  EXPECT_EQ(lines(tray->menu())[0], "~▶ Resuming...");
  // Changed before the refresh is requested, so the coming update is certain to read the new
  // value.
  paused = false;
  refresh_tray_menu(*app);
  EXPECT_EQ(wait_for_first("pause_recording|⏸ Pause recording"), "pause_recording|⏸ Pause recording");

  auto text = log.text();
  // At least one match is asked for, since two updates run in this test and both write some of
  // these lines.
  for (std::string line : {"Tray: update_tray_menu_async called", "Tray: get_current_recording_state - is_recording: true",
                           "Tray: is_paused: true", "Tray: Recording state is Paused",
                           "Tray: Current recording state: Paused", "Tray: can_record: true",
                           "Tray: Menu update result: Ok(())", "Tray: Setting intermediate state: Resuming",
                           "Tray: Intermediate state menu update result: Ok(())", "Tray: Recording state is Recording"})
    EXPECT_GE(log.count("INFO", "app_lib::tray", line), 1u) << line << "\n" << text;
}

TEST(Tray, without_the_icon_updates_only_warn) {
  testing::CapturedLog log;
  auto app = testing::make_test_app();
  // No icon and no services are present: the update still works out a state from the defaults and
  // then finds nothing to put the menu on.
  update_tray_menu(*app);
  set_tray_intermediate_state(*app, TrayRecordingState::Stopping);
  // One warning from each of the two calls above.
  EXPECT_EQ(log.count("WARN", "app_lib::tray", "Tray: Could not find tray with id 'main-tray'"), 2u);
  EXPECT_EQ(log.count("INFO", "app_lib::tray", "Tray: can_record: false"), 1u) << "a first run not finished by default";
}

TEST(TrayClicks, dispatch_by_item_id) {
  testing::CapturedLog log;
  auto app = testing::make_test_app();
  // A plain vector is enough because the recording actions run directly in the handler's thread.
  // The caption toggle runs on the runtime, so its counter is atomic.
  std::vector<std::string> actions;
  std::atomic<int> captions = 0;
  // Makes an action that notes its name. The name is copied into it, while the list is shared by
  // reference.
  auto record = [&](std::string name) { return [&actions, name](App&) { actions.push_back(name); }; };
  use_services(*app, {.request_toggle = record("toggle"),
                      .request_stop = record("stop"),
                      .request_pause = record("pause"),
                      .request_resume = record("resume"),
                      .toggle_captions = [&](App&) { ++captions; }});

  // There is no main window yet, so the click ends in a warning and nothing is shown.
  handle_tray_menu_event(*app, "open_window");
  EXPECT_EQ(log.count("WARN", "app_lib::tray", "Could not find main window"), 1u);

  // Created visible by its options, then hidden, so that a later visible window must come from a
  // click.
  auto main = app->windows().create_window(*window_kind_options(app->config(), "main")).value();
  (void)main->hide();
  handle_tray_menu_event(*app, "settings");
  EXPECT_TRUE(main->is_visible());
  // Showing the window runs the focus script, and the settings page is opened after that. The
  // earlier click left no script because there was no window.
  EXPECT_EQ(platform::evaluated_scripts(*main),
            (std::vector<std::string>{"window.focus()", "window.location.assign('/settings')"}));

  (void)main->hide();
  // "Quit" differs from "quit" by its capital letter and must not end the program; like the
  // unknown and the empty id, it matches nothing.
  for (std::string id : {"stop_recording", "pause_recording", "resume_recording", "Quit", "unknown", ""})
    handle_tray_menu_event(*app, id);
  EXPECT_FALSE(main->is_visible()) << "only the items that open a window show it";
  handle_tray_menu_event(*app, "toggle_recording");
  EXPECT_TRUE(main->is_visible());
  // The list shows the order of the clicks, and that the three ids without a match added nothing.
  EXPECT_EQ(actions, (std::vector<std::string>{"stop", "pause", "resume", "toggle"}));

  // The handler returns before the toggle has run, so the counter is waited for.
  handle_tray_menu_event(*app, "toggle_captions");
  (void)tovrinax::testing::wait_until([&] { return captions > 0; });
  EXPECT_EQ(captions, 1);

  // The click comes from inside the running event loop, which it has to end. The loop returns the
  // exit code that the handler passes on, 0.
  int status = app->windows().run([&] { handle_tray_menu_event(*app, "quit"); }, {});
  EXPECT_EQ(status, 0);
}

TEST(WindowKinds, floating_windows_carry_their_flags) {
  auto config = build_app_config();
  auto main = window_kind_options(config, "main").value();
  EXPECT_EQ(main.title, "Mirola AI Assistant 澄岫");
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 700);
  EXPECT_TRUE(main.decorations && main.resizable && main.visible && main.fit_work_area && !main.skip_taskbar);

  auto bar = window_kind_options(config, "recbar").value();
  // A bar that floats above other windows without taking the focus from them, leaving the taskbar
  // alone and keeping its size.
  EXPECT_TRUE(!bar.decorations && bar.transparent && bar.always_on_top && bar.skip_taskbar && !bar.focus &&
              !bar.resizable);
  EXPECT_EQ(bar.page, "recbar");
  auto caption = window_kind_options(config, "caption").value();
  // Unlike the recording bar, this one can be resized, and the minimum width limits how narrow it
  // gets.
  EXPECT_TRUE(!caption.decorations && caption.transparent && caption.always_on_top && caption.resizable);
  EXPECT_EQ(caption.min_width, 320);
  auto popup = window_kind_options(config, "detect-popup").value();
  // Shares the bar's behaviour but is opaque.
  EXPECT_TRUE(!popup.decorations && !popup.transparent && popup.always_on_top && popup.skip_taskbar && !popup.focus);
  // Settings are a page inside the main window, as the click test shows, so there is no window
  // kind of that name and the result is empty.
  EXPECT_FALSE(window_kind_options(config, "settings").has_value());
}

}  // namespace
}  // namespace tovrinax
