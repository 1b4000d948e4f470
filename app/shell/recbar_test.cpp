/*
 * Checks the recording bar from plain data up to whole windows: the settings text and its cached
 * copy, the placement arithmetic on made-up monitors, then showing, hiding and saving against
 * headless windows, and last the commands. The pure functions are run over tables of cases, while
 * the tests on RecbarApp share a temporary data folder, a main window and a recording flag. Such a
 * test first sets the flag and the main window's state, then calls show_recording_bar or a
 * command, and that evaluation shows, hides, places or saves the bar.
 */
#include "shell/recbar.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/window_kinds.hpp"
#include "testing/headless_app.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using platform::Monitor;
using platform::Position;
using platform::ScreenRect;

// ---- settings file ------------------------------------------------------------------------------

TEST(RecbarSettingsFile, bad_content_reads_as_the_defaults_and_good_forms_read_as_written) {
  // Absent fields take these values too, which is why "{}" is a good form and not an error.
  const RecbarSettings defaults;
  const RecbarSettings placed{true, Bounds{-10, 20, 420, 46}};
  // Several failing rows say "enabled": false on purpose. The default is true, so a parser that
  // kept the good half of a bad record would return false and fail the row.
  struct Case {
    const char* text;
    RecbarSettings expected;
  } cases[] = {
      {"{}", defaults},
      {R"({"enabled": false})", {false, std::nullopt}},
      {R"({"bounds": {"x": -10, "y": 20, "width": 420, "height": 46}, "other": 1})", placed},
      {R"({"enabled": true, "bounds": [-10, 20, 420, 46]})", placed},
      {R"([true, [-10, 20, 420, 46]])", placed},
      {R"({"enabled": "yes"})", defaults},
      {R"({"enabled": false, "bounds": [1, 2, 3]})", defaults},
      {R"({"enabled": false, "bounds": [1, 2, 3, 4, 5]})", defaults},
      {R"({"enabled": false, "bounds": {"x": 1, "y": 2, "width": -3, "height": 4}})", defaults},
      {R"({"enabled": false, "enabled": false})", defaults},
      {R"({"enabled": false} x)", defaults},
      {R"({"enabled": fal)", defaults},
      {"", defaults},
  };
  // The rows together fix the rules: a record may be an object or an array in field order and
  // unknown keys are skipped, but a doubled key, trailing text, a wrong element count or a
  // negative width rejects the whole text.
  for (const auto& c : cases) EXPECT_EQ(parse_recbar_settings(c.text), c.expected) << c.text;
}

// The comparison is exact, so key order, the two-space indentation, the null for an absent place
// and the lack of a final newline are all part of the file's format.
TEST(RecbarSettingsFile, is_written_indented_with_enabled_first) {
  EXPECT_EQ(recbar_settings_text({}), "{\n  \"enabled\": true,\n  \"bounds\": null\n}");
  EXPECT_EQ(recbar_settings_text({false, Bounds{-5, 7, 420, 46}}),
            "{\n  \"enabled\": false,\n  \"bounds\": {\n    \"x\": -5,\n    \"y\": 7,\n    \"width\": 420,\n"
            "    \"height\": 46\n  }\n}");
}

// The main window exists and is visible when a test body starts, but no bar does: the first
// show_recording_bar that wants one creates it. The service callbacks capture the fixture, so they
// read and count through its atomics.
class RecbarApp : public ::testing::Test {
 protected:
  // The variable has to be set before the app is made, so that the data folder resolves inside the
  // temporary directory. The folder is then created by hand because saving settings does not
  // create it.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    app = testing::make_test_app();
    fs::create_directories(folder());
    auto services = std::make_shared<TrayServices>();
    services->is_recording = [this] { return recording.load(); };
    services->request_stop = [this](App&) { ++stops; };
    services->request_pause = [this](App&) { ++pauses; };
    services->request_resume = [this](App&) { ++resumes; };
    app->state().manage(services);
    main = app->windows().create_window(*window_kind_options(app->config(), "main")).value();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path folder() const { return *app->data_dir(); }
  fs::path file() const { return folder() / "recbar.json"; }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next line of a test reads it.
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  // Looked up by label at each call because the bar may not exist yet; the result is null until it
  // has been created.
  std::shared_ptr<platform::Window> bar() const { return app->windows().get_window("recbar"); }
  bool bar_shown() const { return bar() && bar()->is_visible(); }

  // Declared before the app and so destroyed after it, which keeps the folder in place for as long
  // as the app lives.
  testing::TempDir data_home;
  std::shared_ptr<App> app;
  std::shared_ptr<platform::Window> main;
  std::atomic<bool> recording{false};
  std::atomic<int> stops{0}, pauses{0}, resumes{0};
};

// The first load fills the copy, so the file must be written before it. The second load still
// gives false although the file now says "{}", which would read as true.
TEST_F(RecbarApp, the_file_is_read_once_and_a_save_replaces_file_and_copy) {
  write(R"({"enabled": false, "bounds": null})");
  EXPECT_EQ(load_recbar_settings(*app), (RecbarSettings{false, std::nullopt}));
  write("{}");  // changed behind the program's back: the copy stays
  EXPECT_EQ(load_recbar_settings(*app), (RecbarSettings{false, std::nullopt}));

  RecbarSettings saved{true, Bounds{1, 2, 420, 46}};
  save_recbar_settings(*app, saved);
  EXPECT_EQ(testing::read_file(file()), recbar_settings_text(saved));
  EXPECT_EQ(load_recbar_settings(*app), saved);
}

// With no folder the write fails and is logged exactly once, yet the new value holds for the rest
// of the run.
TEST_F(RecbarApp, a_missing_data_folder_is_not_created_and_the_copy_still_changes) {
  testing::CapturedLog log;
  fs::remove_all(folder());
  EXPECT_EQ(load_recbar_settings(*app), RecbarSettings{});
  save_recbar_settings(*app, {false, std::nullopt});
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(load_recbar_settings(*app), (RecbarSettings{false, std::nullopt}));
  EXPECT_EQ(log.count("WARN", "app_lib::recbar", "Could not save floating bar settings: "), 1u);
}

// ---- placement ----------------------------------------------------------------------------------

const std::vector<Monitor> two_screens{
    {.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .scale = 1, .primary = false},
    {.bounds = {1920, 0, 2560, 1440}, .work_area = {1920, 30, 2560, 1410}, .scale = 1.5, .primary = true},
};

// Monitors are matched by their full bounds but the answer is the work area. A screen holds its
// left edge and not its right one: x = 1920 belongs to the second screen, which starts there.
TEST(RecbarPlacement, the_work_area_is_the_screen_under_the_centre_else_the_primary) {
  struct Case {
    ScreenRect rect;
    std::optional<ScreenRect> area;
  } cases[] = {
      {{100, 100, 400, 300}, ScreenRect{0, 0, 1920, 1040}},
      {{1800, 0, 300, 100}, ScreenRect{1920, 30, 2560, 1410}},  // centre 1950: right screen
      {{1719, 0, 401, 100}, ScreenRect{0, 0, 1920, 1040}},      // centre 1919: left screen
      {{1720, 0, 400, 100}, ScreenRect{1920, 30, 2560, 1410}},  // centre 1920: the right edge is outside
      {{-5000, -5000, 10, 10}, ScreenRect{1920, 30, 2560, 1410}},  // off every screen: the primary
  };
  for (const auto& c : cases) {
    auto work = work_area_for_rect(two_screens, c.rect);
    // Stops the test before the dereference below when no area came back.
    ASSERT_EQ(work.has_value(), c.area.has_value());
    EXPECT_EQ(work->area, *c.area) << c.rect.x << "," << c.rect.y;
  }
  // The primary flag alone provides the fallback: without it, a rectangle off every screen finds
  // nothing, and so does an empty monitor list.
  auto no_primary = two_screens;
  for (auto& m : no_primary) m.primary = false;
  EXPECT_FALSE(work_area_for_rect(no_primary, {-5000, -5000, 10, 10}));
  EXPECT_FALSE(work_area_for_rect({}, {0, 0, 1, 1}));
}

// The smallest accepted size is 100 by 20, both limits included, so 99 by 46 and 100 by 19 fail on
// one side each. The position returned is the stored top-left corner, although the centre decides
// whether it counts.
TEST(RecbarPlacement, a_remembered_place_counts_only_when_bar_sized_and_on_a_connected_screen) {
  struct Case {
    std::optional<Bounds> bounds;
    std::optional<Position> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {Bounds{100, 200, 420, 46}, Position{100, 200}},
      {Bounds{2000, 50, 600, 80}, Position{2000, 50}},  // only the place is used, not the size
      {Bounds{100, 200, 99, 46}, std::nullopt},
      {Bounds{100, 200, 100, 19}, std::nullopt},
      {Bounds{100, 200, 100, 20}, Position{100, 200}},
      {Bounds{4400, 100, 420, 46}, std::nullopt},  // centre 4610: a screen that is gone
      {Bounds{-300, 10, 420, 46}, std::nullopt},   // centre -90
  };
  for (const auto& c : cases) {
    auto position = saved_recbar_position(c.bounds, two_screens);
    ASSERT_EQ(position.has_value(), c.expected.has_value()) << (c.bounds ? c.bounds->x : -1);
    if (position) {
      EXPECT_EQ(std::pair(position->x, position->y), std::pair(c.expected->x, c.expected->y));
    }
  }
}

// On the second screen the scale applies to the bar and the margin alike: 420 × 1.5 = 630 wide, so
// half is 315, and 12 × 1.5 = 18. That gives x = 1920 + 1280 - 315 = 2885 and y = 30 + 18 = 48.
TEST(RecbarPlacement, the_default_place_is_centred_below_the_top_of_the_work_area) {
  auto at = default_recbar_position({{0, 0, 1920, 1040}, 1});
  EXPECT_EQ(std::pair(at.x, at.y), std::pair(960.0 - 210, 12.0));
  at = default_recbar_position({{1920, 30, 2560, 1410}, 1.5});
  EXPECT_EQ(std::pair(at.x, at.y), std::pair(1920.0 + 1280 - 315, 30.0 + 18));
}

// Each candidate is tried only when the one before it does not fit. With the caption at y = 40 and
// 980 high, above would be 40 - 8 - 46 = -14 and below would end at 1028 + 46 = 1074, past 1040,
// so the top centre is taken. The lower-left corner is the last resort and is returned even when
// the caption covers it, as in the final row. A bar too far right is pulled in: 1920 - 420 = 1500.
TEST(RecbarPlacement, a_bar_on_the_caption_goes_above_below_top_centre_or_lower_left) {
  const WorkArea work{{0, 0, 1920, 1040}, 1};
  struct Case {
    const char* name;
    ScreenRect bar, caption;
    std::optional<Position> expected;
  } cases[] = {
      {"apart", {0, 0, 420, 46}, {500, 500, 760, 190}, std::nullopt},
      {"touching edges do not overlap", {500, 454, 420, 46}, {500, 500, 760, 190}, std::nullopt},
      {"above", {600, 520, 420, 46}, {500, 500, 760, 190}, Position{600, 500 - 8 - 46}},
      {"above, pulled into the work area", {1700, 520, 420, 46}, {1500, 500, 400, 190}, Position{1500, 446}},
      {"below when no room above", {600, 20, 420, 46}, {500, 10, 760, 190}, Position{600, 10 + 190 + 8}},
      {"top centre when neither fits", {1400, 400, 420, 46}, {1300, 40, 400, 980}, Position{960 - 210, 12}},
      {"lower left when the top centre is covered", {600, 400, 420, 46}, {0, 0, 1920, 1040}, Position{8, 1040 - 46 - 8}},
  };
  for (const auto& c : cases) {
    auto moved = recbar_position_off_caption(c.bar, c.caption, work);
    ASSERT_EQ(moved.has_value(), c.expected.has_value()) << c.name;
    if (moved) {
      EXPECT_EQ(std::pair(moved->x, moved->y), std::pair(c.expected->x, c.expected->y)) << c.name;
    }
  }
  // Gaps and margins are logical pixels.
  auto scaled = recbar_position_off_caption({600, 520, 630, 69}, {500, 500, 760, 190}, {{0, 0, 2880, 1560}, 1.5});
  // The bar passed in is already in physical pixels, 630 by 69, so only the gap is scaled here: 8
  // × 1.5 = 12, and y = 500 - 12 - 69 = 419.
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->y, 500 - 12 - 69);
}

// ---- showing and hiding -------------------------------------------------------------------------

TEST_F(RecbarApp, the_bar_is_shown_only_when_enabled_recording_and_the_main_window_is_out_of_sight) {
  // A main window that was never created counts as out of sight, just like a minimized or hidden
  // one.
  enum class Main { visible, minimized, hidden, missing };
  struct Case {
    bool enabled, recording;
    Main main;
    bool shown;
  } cases[] = {
      {true, false, Main::hidden, false}, {true, true, Main::visible, false}, {true, true, Main::minimized, true},
      {true, true, Main::hidden, true},   {true, true, Main::missing, true},  {false, true, Main::hidden, false},
      {false, true, Main::missing, false},
  };
  for (const auto& c : cases) {
    // A new app for each row keeps the bar, the main window and the settings copy of one row from
    // deciding the next.
    auto fresh = testing::make_test_app();
    auto services = std::make_shared<TrayServices>();
    // Copies the flag into the callback, so it does not refer to the loop's row.
    services->is_recording = [on = c.recording] { return on; };
    fresh->state().manage(services);
    save_recbar_settings(*fresh, {c.enabled, std::nullopt});
    if (c.main != Main::missing) {
      auto window = fresh->windows().create_window(*window_kind_options(fresh->config(), "main")).value();
      if (c.main == Main::minimized) (void)window->minimize();
      if (c.main == Main::hidden) (void)window->hide();
    }
    EXPECT_EQ(is_main_window_hidden(*fresh), c.main != Main::visible);
    show_recording_bar(*fresh);
    auto shown_bar = fresh->windows().get_window("recbar");
    EXPECT_EQ(shown_bar && shown_bar->is_visible(), c.shown) << c.enabled << c.recording << int(c.main);
    // The pure rule must agree with what the windows did for the same three inputs.
    EXPECT_EQ(recbar_wanted(c.enabled, c.recording, c.main != Main::visible), c.shown);
  }
}

// Follows one bar through its life: created at the default place, moved, hidden with its place
// saved, then shown again.
TEST_F(RecbarApp, a_new_bar_is_placed_from_the_file_or_at_the_top_centre_and_hiding_remembers_it) {
  recording = true;
  (void)main->hide();
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  auto placed = bar()->outer_position();
  EXPECT_EQ(std::pair(placed.x, placed.y), std::pair(960.0 - 210, 12.0));
  EXPECT_EQ(bar()->inner_size().width, 420);
  EXPECT_TRUE(bar()->is_always_on_top());
  // Showing the bar writes nothing; the file first appears when the bar is hidden.
  EXPECT_FALSE(fs::exists(file()));

  (void)bar()->set_position({300, 400});
  (void)main->show();
  // The same call hides the bar now that the main window is visible, and the rectangle is saved on
  // the way, both to the copy and to the file.
  show_recording_bar(*app);
  EXPECT_FALSE(bar_shown());
  EXPECT_EQ(load_recbar_settings(*app).bounds, (Bounds{300, 400, 420, 46}));
  EXPECT_EQ(parse_recbar_settings(testing::read_file(file())).bounds, (Bounds{300, 400, 420, 46}));

  // An existing hidden bar comes back where it was, not re-placed from the file.
  save_recbar_settings(*app, {true, Bounds{10, 10, 420, 46}});
  (void)main->minimize();
  // The saved place says x = 10, but the hidden window still exists and keeps its own x = 300. A
  // saved place matters only when the window is created.
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  EXPECT_EQ(bar()->outer_position().x, 300);
}

// The stored size differs from the bar's own to show that it serves just to judge the place: the
// centre, 1000 and 840, is on the screen, and the window still opens at 420 by 46.
TEST_F(RecbarApp, a_remembered_place_is_used_when_the_window_is_created) {
  write(R"({"enabled": true, "bounds": {"x": 700, "y": 800, "width": 600, "height": 80}})");
  recording = true;
  (void)main->hide();
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  EXPECT_EQ(std::pair(bar()->outer_position().x, bar()->outer_position().y), std::pair(700.0, 800.0));
  EXPECT_EQ(bar()->inner_size().width, 420);
  EXPECT_EQ(bar()->inner_size().height, 46);
}

// The default place, 750 and 12, lies under the caption. Above it there is no room, since 0 - 8 -
// 46 is negative, so the bar goes below at 198 and keeps its x.
TEST_F(RecbarApp, a_shown_bar_steps_off_a_visible_caption_window) {
  auto caption = app->windows().create_window(*window_kind_options(app->config(), "caption")).value();
  (void)caption->set_position({600, 0});  // 760 × 190 over the top centre
  recording = true;
  (void)main->hide();
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  EXPECT_EQ(std::pair(bar()->outer_position().x, bar()->outer_position().y), std::pair(750.0, 0.0 + 190 + 8));
}

// Three moves about 100 ms apart must lead to a save of the last position and no save in between,
// as long as no pause reaches the settle delay.
TEST_F(RecbarApp, moves_are_settled_once_300_ms_after_the_last) {
  recording = true;
  (void)main->hide();
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  platform::WindowEvent moved{platform::WindowEventKind::moved};
  using Clock = std::chrono::steady_clock;
  auto previous = Clock::now();
  // Tracks the longest time between two handled moves, so that the check after the loop can tell
  // whether the machine kept the intended pace.
  auto longest_gap = Clock::duration::zero();
  for (int x : {100, 120, 140}) {
    (void)bar()->set_position({double(x), 500});
    handle_recbar_window_event(*app, *bar(), moved);
    longest_gap = std::max(longest_gap, Clock::now() - previous);
    previous = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The look at the file comes before the final clock reading. If that reading is still under 290
  // ms, the look was certainly taken before the 300 ms delay could run out.
  bool file_seen = fs::exists(file());
  // A busy machine can oversleep past the settle delay; only a look taken in time proves the put-off.
  if (std::max(longest_gap, Clock::now() - previous) < std::chrono::milliseconds(290)) {
    EXPECT_FALSE(file_seen) << "each move put the save off";
  }
  // The file is renamed into place a moment before the program's own copy of the settings follows;
  // on a machine that overslept a move, an earlier position may be saved first.
  const Bounds last{140, 500, 420, 46};
  // Polls the copy and not the file: once the copy holds the last position, the file is already in
  // place for the check below.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return load_recbar_settings(*app).bounds == last; }))
      << "the last position was never saved";
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(RecbarApp, files_dragged_over_a_window_reach_that_windows_page_with_their_paths) {
  std::vector<std::tuple<std::string, std::string, Json>> sent;
  // Records what would be delivered, so the test sees the target window, the event name and the
  // payload without a page.
  app->events().add_window_sink([&](const std::string& target, const std::string& event, const Json& payload) {
    sent.emplace_back(target, event, payload);
    return std::size_t{0};
  });
  platform::WindowEvent dropped{platform::WindowEventKind::files_dropped};
  dropped.paths = {"/home/ada/talk.mp3", "/home/ada/notes.txt"};
  // The closing moved event must send nothing, which the exact comparison of the list proves.
  for (const auto& event : {platform::WindowEvent{platform::WindowEventKind::drag_entered},
                            platform::WindowEvent{platform::WindowEventKind::drag_left}, dropped,
                            platform::WindowEvent{platform::WindowEventKind::moved}})
    forward_file_drag(*app, *main, event);
  using Sent = std::tuple<std::string, std::string, Json>;
  EXPECT_EQ(sent, (std::vector<Sent>{
                      {"main", "drag-enter", Json::object()},
                      {"main", "drag-leave", Json::object()},
                      {"main", "drag-drop", Json{{"paths", {"/home/ada/talk.mp3", "/home/ada/notes.txt"}}}},
                  }));
}

// ---- commands -----------------------------------------------------------------------------------

TEST_F(RecbarApp, the_commands_read_and_switch_the_setting_and_run_the_buttons) {
  register_recbar_commands(app->commands());
  recording = true;
  (void)main->hide();
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  (void)bar()->set_position({50, 60});

  // Switching off hides the bar, and hiding remembers its place, so the reply already carries the
  // bounds 50 and 60 that no earlier call had saved.
  auto off = testing::call(*app, "recbar_set_enabled", {{"enabled", false}}, "main");
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, (Json{{"enabled", false}, {"bounds", {{"x", 50}, {"y", 60}, {"width", 420}, {"height", 46}}}}));
  EXPECT_FALSE(bar_shown());
  EXPECT_EQ(*testing::call(*app, "recbar_get_settings"), *off);
  // Switching on evaluates the bar again at once; the recording is on and the main window hidden,
  // so it appears without a further call.
  ASSERT_TRUE(testing::call(*app, "recbar_set_enabled", {{"enabled", true}}));
  EXPECT_TRUE(bar_shown());

  // An unknown action is an error that names it, and it must leave the bar and the three services
  // untouched.
  EXPECT_EQ(testing::call(*app, "recbar_action", {{"action", "question"}}, "recbar").error(), "unknown action question");
  EXPECT_TRUE(bar_shown());
  EXPECT_EQ((std::tuple(stops.load(), pauses.load(), resumes.load())), std::tuple(0, 0, 0));

  ASSERT_TRUE(testing::call(*app, "recbar_action", {{"action", "pause"}}, "recbar"));
  ASSERT_TRUE(testing::call(*app, "recbar_action", {{"action", "resume"}}, "recbar"));
  EXPECT_TRUE(bar_shown());
  // Bringing the main window back takes away the reason for the bar, so this action hides it as
  // well.
  ASSERT_TRUE(testing::call(*app, "recbar_action", {{"action", "show"}}, "recbar"));
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(bar_shown());

  (void)main->hide();
  show_recording_bar(*app);
  ASSERT_TRUE(bar_shown());
  // The test's stop service only counts and the recording flag stays true, so the bar is hidden by
  // the action itself and not by the recording's end.
  ASSERT_TRUE(testing::call(*app, "recbar_action", {{"action", "stop"}}, "recbar"));
  EXPECT_FALSE(bar_shown());
  EXPECT_EQ((std::tuple(stops.load(), pauses.load(), resumes.load())), std::tuple(1, 1, 1));
}

}  // namespace
}  // namespace tovrinax
