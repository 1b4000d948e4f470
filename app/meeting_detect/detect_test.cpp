/*
 * Tests detection in three layers: name matching as tables, detect_pass with made-up times, and
 * the running loop against a real test sound server. The pass tests add seconds to one starting
 * point, so ten minutes of cool-down cost no waiting, while the loop test waits in real time and
 * therefore uses margins. The commands are called through a headless app whose surroundings, such
 * as PATH, the data folder and the web address, are set through environment variables before the
 * app is made. Tests that start background work stop the app's runtime before their locals go
 * away.
 */
#include "meeting_detect/detect.hpp"
#include "meeting_detect/meeting_link.hpp"
#include "meeting_detect/register.hpp"

#include "core/events.hpp"
#include "feed_server.hpp"
#include "net/net_mode.hpp"
#include "platform/desktop/sound_settings.hpp"
#include "testing/headless_app.hpp"
#include "testing/pulse_daemon.hpp"
#include "testing/scoped_env.hpp"
#include "testing/wait_until.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tovrinax::meeting_detect {
namespace {

using namespace std::chrono_literals;

TEST(MeetingAppNames, programs_map_to_the_known_apps_or_a_derived_name) {
  struct Case {
    std::string name;
    bool any_app;
    std::optional<DetectedApp> app;
  };
  // The second row shows that "zoom" counts anywhere in the path. The rows with '#' cover names
  // whose folders are parted by that sign. "obs" appears twice because only `any_app` lets a
  // program outside the known ones through, and "_x.exe" is left with no name once the underscore
  // cuts it.
  std::vector<Case> cases = {
      {"/usr/bin/zoom", false, DetectedApp{"zoom", "Zoom"}},
      {"/home/zoomer/tools/recorder", false, DetectedApp{"zoom", "Zoom"}},
      {"teams-for-linux", false, DetectedApp{"teams", "Teams"}},
      {"MSTeams_abc123", false, DetectedApp{"teams", "Teams"}},
      {"/opt/google/chrome/chrome", false, DetectedApp{"browser", "Browser call (Meet, etc.)"}},
      {"C:#Apps#Browser#Chrome.EXE", false, DetectedApp{"browser", "Browser call (Meet, etc.)"}},
      {"C:#Apps#Webex#atmgr.exe", false, DetectedApp{"webex", "Webex"}},
      {"C:#x#CiscoCollabHost.exe", false, DetectedApp{"webex", "Webex"}},
      {"C:#Apps#LINE#bin#LINE.exe", false, DetectedApp{"line", "LINE"}},
      {"/usr/bin/obs", false, std::nullopt},
      {"/usr/bin/obs", true, DetectedApp{"obs", "OBS Studio"}},
      {"C:#Tools#My.Tool.EXE", true, DetectedApp{"my.tool", "Tool"}},
      {"C:#Tools#Recorder.Exe", true, DetectedApp{"recorder.exe", "Exe"}},
      // A program whose file name ends in a version or a dot is named whole, never "11" or nothing.
      {"/usr/bin/python3.11", true, DetectedApp{"python3.11", "python3.11"}},
      {"Vendor.Recorder.2", true, DetectedApp{"vendor.recorder.2", "Vendor.Recorder.2"}},
      {"/opt/notes/notes.", true, DetectedApp{"notes.", "notes."}},
      {"C:#Tools#_x.exe", true, std::nullopt},
      {"/opt/Tovrinax/tovrinax", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_meeting_app(c.name, c.any_app), c.app) << c.name;

  // The first entry is known only by its alias, and the two browsers share one key, so three
  // entries make two programs.
  std::vector<MicrophoneUseEntry> entries = {{"/usr/bin/parec", {"zoom"}}, {"chrome", {}}, {"msedge", {}}};
  EXPECT_EQ(collect_meeting_apps(entries, {}, {}, false),
            (std::set<DetectedApp>{{"browser", "Browser call (Meet, etc.)"}, {"zoom", "Zoom"}}));
  // The ignore text is trimmed and lower-cased and also matches aliases, so the parec entry falls
  // out and the browser remains.
  EXPECT_EQ(collect_meeting_apps(entries, {" ZOOM "}, {}, false).size(), 1u);
  // A blank ignore text matches nothing, and disabled programs are compared by exact key: "Zoom"
  // is a label, so both programs stay. The next check, with the key "zoom", removes one.
  EXPECT_EQ(collect_meeting_apps(entries, {"  "}, {"Zoom"}, false).size(), 2u);
  EXPECT_EQ(collect_meeting_apps(entries, {}, {"zoom"}, false).size(), 1u);

  // The name shown for a browser call is the interface language's; the others are the apps' own.
  EXPECT_EQ(shown_app_name(InterfaceLanguage::en, {"browser", "x"}), "Browser call (Meet, etc.)");
  // The label "x" is never shown, because the browser's name is looked up by its key.
  EXPECT_EQ(shown_app_name(InterfaceLanguage::zh_cn, {"browser", "x"}), "浏览器通话（Meet 等）");
  EXPECT_EQ(shown_app_name(InterfaceLanguage::zh_cn, {"zoom", "Zoom"}), "Zoom");
  // So are the names of the sound recorders, whose own labels are Traditional Chinese.
  struct Recorder {
    InterfaceLanguage language;
    std::string_view program;
    std::string shown;
  };
  // The names arrive as a path, a package with a suffix, a file with ".exe" and a bare word; each
  // must reduce to a key that shown_app_name knows. Audacity has no translated name and shows its
  // label.
  const Recorder recorders[] = {
      {InterfaceLanguage::en, "/usr/bin/SoundRecorder", "Sound Recorder"},
      {InterfaceLanguage::en, "Microsoft.WindowsSoundRecorder_8wekyb3d8bbwe", "Sound Recorder"},
      {InterfaceLanguage::ja, "VoiceRecorder.exe", "ボイス レコーダー"},
      {InterfaceLanguage::fr, "soundrecorder", "Magnétophone"},
      {InterfaceLanguage::zh_cn, "voicerecorder", "语音录音机"},
      {InterfaceLanguage::zh_tw, "SoundRecorder", "錄音機"},
      {InterfaceLanguage::en, "/usr/bin/audacity", "Audacity"},
  };
  for (const auto& r : recorders) {
    auto app = identify_meeting_app(r.program, true);
    ASSERT_TRUE(app) << r.program;
    EXPECT_EQ(shown_app_name(r.language, *app), r.shown) << r.program;
  }
  // Encoding works on UTF-8 bytes, so "瀏" becomes three escapes. A space is "%20" and not a plus
  // sign, and "~" is escaped too.
  EXPECT_EQ(detect_popup_url("start", "a~b", "瀏 x"), "detect-popup?kind=start&app=a%7Eb&name=%E7%80%8F%20x");
}

// Names are lower-cased language-neutrally: under a Turkish locale "LINE" must not read "lıne".
TEST(MeetingAppNames, are_matched_whatever_the_locale) {
  // The default locale belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  auto before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(identify_meeting_app("C:#Apps#LINE#bin#LINE.EXE", false), (DetectedApp{"line", "LINE"}));
  EXPECT_EQ(identify_meeting_app("/opt/MICROSOFT TEAMS/teams", false), (DetectedApp{"teams", "Teams"}));
  icu::Locale::setDefault(before, status);
}

TEST(MeetingLinks, only_meet_and_teams_https_links_with_a_path_open) {
  struct Case {
    std::string given;
    std::optional<std::string> opened;
  };
  // Accepted links come back with scheme and host in lower case, without outer spaces and without
  // the default port, while escapes and the query stay as given. Refused are a missing or
  // slash-only path, plain http, another port, a user name, a subdomain, an inner space and
  // excessive length: the last link has 24 + 1980 = 2004 characters.
  std::vector<Case> cases = {
      {"https://meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
      {"  HTTPS://MEET.GOOGLE.COM/abc-defg-hij ", "https://meet.google.com/abc-defg-hij"},
      {"https://meet.google.com:443/abc", "https://meet.google.com/abc"},
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x/0?context=%7b%7d",
       "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x/0?context=%7b%7d"},
      {"https://meet.google.com", std::nullopt},
      {"https://meet.google.com///", std::nullopt},
      {"http://meet.google.com/abc", std::nullopt},
      {"https://meet.google.com:8443/abc", std::nullopt},
      {"https://user@meet.google.com/abc", std::nullopt},
      {"https://evil.meet.google.com/abc", std::nullopt},
      {"https://meet.google.com/a bc", std::nullopt},
      {"https://meet.google.com/" + std::string(1980, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_allowed_meeting_link(c.given), c.opened) << c.given;
}

// Passes 2.5 s apart; each step says which programs are in use and whether a recording runs.
TEST(MeetingDetectPass, start_after_five_seconds_cooldown_and_stop_after_thirty) {
  DetectSettings settings;
  settings.stop_suggestion = true;
  DetectTracker tracker;
  auto t0 = Clock::now();
  const MicrophoneUseEntry zoom{"zoom", {}}, teams{"teams", {}};
  struct Step {
    double at;  // seconds
    std::vector<MicrophoneUseEntry> entries;
    bool recording;
    std::string expected;  // "", "start zoom", "stop teams"
  };
  // At 135 s zoom has been back for 5 s, but its suggestion at 5 s is only 130 s old. At 617.5 s
  // that suggestion is 612.5 s old, so zoom and teams are both ready; teams comes first by key and
  // zoom is marked along with it. The recording then follows teams, whose quiet time starts at
  // 622.5 s.
  std::vector<Step> steps = {
      {0, {zoom}, false, ""},
      {2.5, {zoom}, false, ""},
      {5, {zoom}, false, "start zoom"},
      {7.5, {zoom}, false, ""},
      {10, {}, false, ""},  // zoom leaves ...
      {130, {zoom}, false, ""},  // ... and is back 2 minutes later: in the cool-down
      {135, {zoom}, false, ""},
      {610, {}, false, ""},
      {612.5, {zoom, teams}, false, ""},
      {617.5, {zoom, teams}, false, "start teams"},  // the smaller key; zoom waits out its own cool-down
      {620, {teams}, true, ""},
      {622.5, {}, true, ""},
      {650, {}, true, ""},
      {652.5, {}, true, "stop teams"},
      {700, {teams}, true, ""},
      {710, {}, true, ""},
      {800, {}, true, ""},  // one stop suggestion per recording
  };
  for (const auto& step : steps) {
    // Steps are written as fractions of a second, and the cast is needed because a floating
    // duration does not convert implicitly to the clock's whole ticks.
    auto now = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
    auto suggestion = detect_pass(tracker, now, step.entries, step.recording, settings);
    EXPECT_EQ(suggestion ? suggestion->kind + " " + suggestion->app.key : "", step.expected) << "at " << step.at;
  }

  // A fresh tracker, so neither a cool-down nor an earlier mark can explain the silence; only the
  // disabled setting can, as 10 s of use exceed the 5 s needed.
  DetectTracker quiet;
  settings.enabled = false;
  EXPECT_FALSE(detect_pass(quiet, t0, {zoom}, false, settings));
  EXPECT_FALSE(detect_pass(quiet, t0 + 10s, {zoom}, false, settings));
}

// The sound server answers with the programs recording, or not at all (stalled on a busy machine):
// a pass it did not answer neither ends a program's call nor breaks its five seconds.
TEST(MeetingDetectPass, a_pass_the_sound_server_did_not_answer_changes_nothing) {
  using Answer = std::expected<std::vector<platform::CaptureClient>, std::string>;
  const Answer zoom{std::in_place, {platform::CaptureClient{"ZOOM VoiceEngine", "zoom", false}}};
  const Answer teams{std::in_place, {platform::CaptureClient{"", "teams-for-linux", false}}};
  // An answer with no clients, which means that the programs have left. The stalled answer below
  // is an error and says nothing about them.
  const Answer none{std::in_place};
  const Answer stalled{std::unexpect, "the sound server did not answer in time"};
  struct Step {
    double at;  // seconds
    const Answer* answer;
    bool recording;
    std::string expected;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
  };
  // In the first case zoom is marked during the recording, so 12.5 s of use bring nothing until
  // the empty answer at 22.5 s clears the mark. In the second, taking the stall for an empty list
  // would restart the count at 5 s. In the third it would start the quiet time at 2.5 s and
  // suggest a stop at 40 s, instead of at 75 s after the quiet that began at 45 s.
  const Case cases[] = {
      {"a call recorded by hand, the server stalled after the recording",
       {{0, &zoom, true, ""},
        {2.5, &zoom, false, ""},
        {5, &stalled, false, ""},
        {12.5, &zoom, false, ""},  // the same call: it was recorded
        {20, &zoom, false, ""},
        {22.5, &none, false, ""},  // it ends, and another call begins
        {25, &zoom, false, ""},
        {30, &zoom, false, "start zoom"}}},
      {"a call whose five seconds hold a stalled pass",
       {{0, &teams, false, ""}, {2.5, &stalled, false, ""}, {5, &teams, false, "start teams"}, {7.5, &stalled, false, ""},
        {10, &teams, false, ""}}},
      {"a recording whose followed program is out of reach",
       {{0, &teams, true, ""}, {2.5, &stalled, true, ""}, {40, &stalled, true, ""}, {42.5, &teams, true, ""},
        {45, &none, true, ""}, {75, &none, true, "stop teams"}}},
  };
  DetectSettings settings;
  settings.stop_suggestion = true;
  for (const auto& c : cases) {
    // Each case gets its own tracker, since marks and cool-downs from one call would silence the
    // next.
    DetectTracker tracker;
    auto t0 = Clock::now();
    for (const auto& step : c.steps) {
      auto now = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
      auto suggestion = detect_pass_on(tracker, now, *step.answer, step.recording, settings);
      EXPECT_EQ(suggestion ? suggestion->kind + " " + suggestion->app.key : "", step.expected) << c.name << ", at " << step.at;
    }
  }
}

// A program of another name records from the test sound server's microphone.
class CaptureStandIn {
 public:
  CaptureStandIn(const std::string& server, const std::string& name) {
    // The client name is what the sound server reports as the application name; the recorded sound
    // itself is thrown away.
    std::vector<std::string> arguments = {"parec", "--server=" + server, "--device=mic", "--client-name=" + name,
                                          "--raw", "/dev/null"};
    // posix_spawnp wants writable pointers ending in a null one. They point into `arguments`,
    // which must not change between here and the call.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The process id is unspecified after a failed start, so it is set back to 0, the value that
    // started() and the destructor take as "nothing runs".
    if (::posix_spawnp(&pid_, "parec", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~CaptureStandIn() {
    // kill with 0 would signal the test's whole process group. Waiting for the child afterwards
    // reaps it and makes sure that the process has ended when the destructor returns.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

TEST(MeetingDetectLoop, a_recording_client_named_zoom_is_suggested_once_after_five_seconds) {
  testing::PulseDaemon daemon;
  auto host = std::shared_ptr<platform::AudioHost>(platform::make_pulse_audio_host({.server = daemon.server()}));
  auto app = tovrinax::testing::make_test_app();
  // The app gets the same host that the test polls below, so both ask the test sound server.
  app->state().manage<platform::AudioHost>(host);
  // The main window is in sight: the suggestion goes to the pages, not to the popup.
  ASSERT_TRUE(app->windows().create_window({.label = "main", .page = "index.html", .title = "Mirola"}));
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<Json, Clock::time_point>> heard;
  // Events may arrive on another thread, hence the lock. The time is taken on arrival, so that the
  // five seconds can be checked afterwards.
  app->events().listen("meeting-detected", [&](const Json& payload) {
    std::lock_guard guard(lock);
    heard.emplace_back(payload, Clock::now());
    changed.notify_all();
  });

  auto zoom = std::make_unique<CaptureStandIn>(daemon.server(), "zoom");
  ASSERT_TRUE(zoom->started());
  std::vector<platform::CaptureClient> clients;
  // The recorder needs a moment to connect. Up to 100 tries of 50 ms, about 5 s, are allowed, and
  // a failed query counts as "not yet".
  for (int i = 0; i < 100 && clients.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    clients = host->capture_clients().value_or(std::vector<platform::CaptureClient>{});
  }
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].application_name, "zoom");
  EXPECT_FALSE(clients[0].from_monitor);

  // Taken before the loop starts, so the first pass cannot come earlier and the lower bound of 5 s
  // below holds however slow the machine is.
  auto started = Clock::now();
  start_meeting_detect_loop(*app, 500ms);
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, tovrinax::testing::scaled(15s), [&] { return !heard.empty(); }));
  EXPECT_EQ(heard[0].first, (Json{{"kind", "start"}, {"appKey", "zoom"}, {"appName", "Zoom"}}));
  EXPECT_GE(heard[0].second - started, 5s);
  // Still in use, then gone and back: nothing more within the cool-down.
  changed.wait_for(guard, 2s, [&] { return heard.size() > 1; });
  // The listener needs this lock; holding it through the sleeps would block the delivery that the
  // test is watching for.
  guard.unlock();
  zoom.reset();
  // At 500 ms a pass, 1.5 s leaves room for passes that see no zoom and clear its mark. The 6.5 s
  // after its return exceed the five seconds of use, so only the cool-down can keep the count at
  // one.
  std::this_thread::sleep_for(1500ms);
  zoom = std::make_unique<CaptureStandIn>(daemon.server(), "zoom");
  std::this_thread::sleep_for(6500ms);
  guard.lock();
  EXPECT_EQ(heard.size(), 1u);
  guard.unlock();
  // The listener refers to locals declared after `app`, which are destroyed before it, so the
  // runtime is stopped while they still exist.
  app->runtime().stop();
}

TEST(MeetingDetectPopup, the_popup_shows_while_the_main_window_is_away_and_mute_saves_the_program) {
  testing::TempDir home;
  // Must be set before the app is made, so that the settings file lands in the temporary folder
  // and not in the user's data.
  testing::ScopedEnv data("XDG_DATA_HOME", home.path().string());
  auto app = tovrinax::testing::make_test_app();
  register_meeting_detect(*app);
  // With an hour between passes the loop stays out of the way; the test makes its two passes
  // itself, with its own tracker.
  start_meeting_detect_loop(*app, std::chrono::hours(1));
  auto main = app->windows().create_window({.label = "main", .page = "index.html", .title = "Mirola"}).value();
  // A minimized main window counts as away, which sends the suggestion to the popup instead of to
  // the pages.
  ASSERT_TRUE(main->minimize());

  DetectTracker tracker;
  DetectSettings settings;
  auto t0 = Clock::now();
  (void)detect_pass(tracker, t0, {{"zoom", {}}}, false, settings);
  auto suggestion = detect_pass(tracker, t0 + 5s, {{"zoom", {}}}, false, settings);
  ASSERT_TRUE(suggestion);
  deliver_suggestion(*app, *suggestion, settings);
  auto popup = app->windows().get_window("detect-popup");
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->is_always_on_top());
  EXPECT_EQ(popup->inner_size().width, 440);

  // The key is sent with spaces to show that it is stored exactly as given; both the settings
  // command and the file on disk must agree on it.
  EXPECT_EQ(tovrinax::testing::call(*app, "detect_popup_action", {{"action", "mute"}, {"appKey", " zoom "}}).value(), Json(nullptr));
  EXPECT_EQ(tovrinax::testing::call(*app, "get_meeting_detect_settings").value()["disabled_apps"], Json::array({" zoom "}));
  EXPECT_EQ(read_meeting_detect_settings_file(app->data_dir().value() / "meeting_detect.json").disabled_apps,
            std::vector<std::string>{" zoom "});
  app->runtime().stop();
}

// An executable shell script that writes its arguments to `out`.
void write_recording_program(const std::filesystem::path& path, const std::filesystem::path& out) {
  // The stream closes at the end of this statement, so the script is complete before it is made
  // executable and run.
  std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << out.string() << "'\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Returns the first line a started program wrote. The program runs on its own after the command
// has returned, so its file may appear later; if it never does, the result is empty and the
// caller's comparison fails.
std::string wait_for_file(const std::filesystem::path& path) {
  (void)tovrinax::testing::wait_until([&] { return std::filesystem::exists(path); }, 5s);
  // The shell creates the file before echo fills it, so an existing file may still be empty for a
  // moment.
  std::this_thread::sleep_for(20ms);
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

TEST(MicrophoneSettings, the_first_sound_settings_program_on_path_opens_and_none_is_an_error) {
  testing::TempDir folder;
  auto bin = folder.path() / "bin";
  std::filesystem::create_directories(bin);
  // PATH holds only this still empty folder, so settings programs installed on the machine cannot
  // be found. The scripts run all the same, as they name /bin/sh by its full path and echo is
  // built into the shell.
  testing::ScopedEnv path("PATH", bin.string());
  auto app = tovrinax::testing::make_test_app();
  register_meeting_detect(*app);
  net::set_online(*app, false);

  auto missing = tovrinax::testing::call(*app, "open_microphone_settings");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("pavucontrol"), std::string::npos) << missing.error();

  // Opens without the network.
  write_recording_program(bin / "pavucontrol", folder.path() / "pavucontrol.args");
  EXPECT_EQ(tovrinax::testing::call(*app, "open_microphone_settings").value(), Json(nullptr));
  EXPECT_EQ(wait_for_file(folder.path() / "pavucontrol.args"), "--tab=4");

  // Added second but preferred: the choice follows the program's own order, not the time of
  // installation. Separate argument files show which of the two really ran.
  write_recording_program(bin / "gnome-control-center", folder.path() / "gnome.args");
  EXPECT_EQ(platform::find_sound_settings_program()->program, bin / "gnome-control-center");
  EXPECT_EQ(tovrinax::testing::call(*app, "open_microphone_settings").value(), Json(nullptr));
  EXPECT_EQ(wait_for_file(folder.path() / "gnome.args"), "sound");
  app->runtime().stop();
}

// A desktop with no program for web addresses: the link the user gave is named with the way round.
TEST(MeetingLinks, a_link_no_program_can_open_is_told_in_the_interface_language) {
  testing::TempDir no_programs;
  testing::ScopedEnv path("PATH", no_programs.path().string());
  auto app = tovrinax::testing::make_test_app();
  app->state().manage<platform::Opener>(std::make_shared<platform::XdgOpener>());
  register_meeting_detect(*app);
  // Online, so that the failure comes from the missing program and not from the offline rule.
  net::set_online(*app, true);
  set_interface_language(*app, InterfaceLanguage::ko);
  auto opened = tovrinax::testing::call(*app, "meeting_link_open", {{"url", "https://meet.google.com/abc-defg-hij"}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "브라우저에서 “https://meet.google.com/abc-defg-hij”을(를) 열지 못했습니다. 주소를 직접 브라우저에 복사하세요.");
  app->runtime().stop();
}

TEST(FeedbackPage, reachable_only_on_a_success_status_in_time_and_online) {
  // One server plays a good page, a page that answers too late and, for any other path, a 404.
  tovrinax::testing::CalendarFeedServer server([](const std::string& path) -> std::pair<int, std::string> {
    if (path == "/feedback") return {200, "page"};
    if (path == "/slow") {
      std::this_thread::sleep_for(800ms);
      return {200, "late"};
    }
    return {404, "none"};
  });
  // A host of the wide network, led to the loopback server, so that the offline rule applies.
  auto port = server.url("").substr(std::string_view("http://127.0.0.1:").size());
  // Connections to this host and port go to the loopback server, while the address still reads as
  // one outside the machine.
  testing::ScopedEnv route("TOVRINAX_HTTP_CONNECT_TO", fmt::format("feedback.example:80:127.0.0.1:{}", port));
  testing::ScopedEnv page("TOVRINAX_FEEDBACK_URL", "http://feedback.example/feedback");
  auto app = tovrinax::testing::make_test_app();
  register_meeting_detect(*app);

  net::set_online(*app, false);
  EXPECT_EQ(tovrinax::testing::call(*app, "report_page_reachable").value(), Json(false));
  // The count of 0 shows that the offline answer was given without a request reaching the server.
  EXPECT_EQ(server.requests("/feedback"), 0);
  net::set_online(*app, true);
  EXPECT_EQ(tovrinax::testing::call(*app, "report_page_reachable").value(), Json(true));
  EXPECT_FALSE(page_reachable(net::net_mode(*app), server.url("/gone"), 5s));
  // The page takes 800 ms and the limit is 200 ms, so this is false although the status would have
  // been 200.
  EXPECT_FALSE(page_reachable(net::net_mode(*app), server.url("/slow"), 200ms));
  // Nothing is expected to listen on port 1: a refused connection must give false, like a bad
  // status.
  EXPECT_FALSE(page_reachable(net::net_mode(*app), "http://127.0.0.1:1/feedback", 5s));
  app->runtime().stop();
}

}  // namespace
}  // namespace tovrinax::meeting_detect
