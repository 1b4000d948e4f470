#include "assembly.hpp"

#include "audio/import_flags.hpp"
#include "audio_import/speech_run.hpp"
#include "audio/pipeline/common.hpp"
#include "calendar/calendar_link.hpp"
#include "calendar/reminders.hpp"
#include "copilot/quick_check.hpp"
#include "core/commands.hpp"
#include "core/config.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "glossary/pass.hpp"
#include "gpu_runtime/pack_state.hpp"
#include "gpu_state/gpu_state.hpp"
#include "llm_swap/live_handoff.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "models/models_path.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/windows.hpp"
#include "platform/secret_store.hpp"
#include "platform/store.hpp"
#include "shell/tray.hpp"
#include "shell/window_kinds.hpp"
#include "testing/captured_log.hpp"
#include "testing/database_log.hpp"
#include "testing/failing_file_chooser.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_dictionaries.hpp"
#include "text/ui_language.hpp"
#include "transcription/engine.hpp"
#include "transcription/translation_queue.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace tovrinax {
namespace {

TEST(Startup, debug_switch_reads_true_in_any_case_or_one) {
  struct Case {
    const char* value;
    bool on;
  };
  for (auto c : {Case{"true", true}, Case{"TRUE", true}, Case{"tRuE", true}, Case{"1", true}, Case{nullptr, false},
                 Case{"yes", false}, Case{"2", false}, Case{" 1", false}, Case{"true ", false}, Case{"", false},
                 Case{"truee", false}})
    EXPECT_EQ(debug_switch_from(c.value), c.on) << (c.value ? c.value : "(absent)");
}

TEST(Startup, minimized_only_for_the_exact_flag) {
  EXPECT_TRUE(started_minimized({"tovrinax", "--minimized"}));
  EXPECT_TRUE(started_minimized({"tovrinax", "x", "--minimized", "y"}));
  for (std::string flag : {"--Minimized", "-minimized", "--minimized=1", "minimized"})
    EXPECT_FALSE(started_minimized({"tovrinax", flag})) << flag;
}

TEST(Startup, windows_need_a_display_and_no_headless_flag) {
  EXPECT_FALSE(started_headless({"tovrinax"}, ":0", nullptr));
  EXPECT_FALSE(started_headless({"tovrinax", "--minimized"}, nullptr, "wayland-0"));
  EXPECT_TRUE(started_headless({"tovrinax", "--headless"}, ":0", "wayland-0"));
  EXPECT_TRUE(started_headless({"tovrinax"}, nullptr, nullptr));
  EXPECT_TRUE(started_headless({"tovrinax"}, "", ""));
}

TEST(Startup, release_candidate_only_for_an_identifier_ending_in_dot_rc) {
  EXPECT_TRUE(identifier_is_release_candidate("com.tovrinax.app.rc"));
  EXPECT_TRUE(identifier_is_release_candidate(".rc"));
  for (std::string id : {"com.tovrinax.app", "com.tovrinax.app.RC", "com.tovrinax.app.rc1", "rc", ""})
    EXPECT_FALSE(identifier_is_release_candidate(id)) << id;
  EXPECT_EQ(identifier_is_release_candidate(build_app_config().identifier), TOVRINAX_EXPECT_RC);
}

// The table of every module against the full list of command names and run modes (the pages' 520
// and the few this program adds). Commands whose module has not arrived yet are reported, not
// failed; a name outside the list or a wrong run mode fails.
// The recording part of the start-up: the speech engines' processor-only switch follows the stored
// preferences, and a side recording that an interrupted recording left in the saved folder becomes
// its track. Without preferences (no data folder) the switch keeps its value.
TEST(Startup, the_recording_task_sets_the_processor_switch_and_recovers_the_saved_folder) {
  testing::TempDir data;
  testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  testing::ScopedEnv home("HOME", data.path().string());
  auto meeting = data.path() / "saved" / "Weekly sync_2026-12-01_09-00";
  std::filesystem::create_directories(meeting);
  {
    std::ofstream raw(meeting / ".sources.raw", std::ios::binary);
    std::string second_of_silence(16000 * 4, '\0');
    raw.write(second_of_silence.data(), static_cast<std::streamsize>(second_of_silence.size()));
  }
  std::filesystem::last_write_time(meeting / ".sources.raw",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  for (const auto& [device, cpu] : std::vector<std::pair<Json, bool>>{{" cpu ", true}, {"auto", false}}) {
    auto app = testing::make_test_app();
    auto store = app->stores().value()->open("recording_preferences.json").value();
    ASSERT_TRUE(store->set("preferences", Json{{"save_folder", (data.path() / "saved").string()},
                                               {"auto_save", true},
                                               {"file_format", "mp4"},
                                               {"device_selection_version", {1, 1}},
                                               {"sherpa_device", device}}));
    auto& cpu_only = whisper::speech_device_choice(*app).ASR_FORCE_CPU;
    cpu_only.store(!cpu);
    run_recording_startup_task(*app);
    EXPECT_EQ(cpu_only.load(), cpu) << device;
  }
  EXPECT_TRUE(std::filesystem::exists(meeting / "sources.m4a"));
  EXPECT_FALSE(std::filesystem::exists(meeting / ".sources.raw"));

  {
    testing::ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    auto app = testing::make_test_app();
    auto& cpu_only = whisper::speech_device_choice(*app).ASR_FORCE_CPU;
    cpu_only.store(true);
    run_recording_startup_task(*app);
    EXPECT_TRUE(cpu_only.load());
  }
}

TEST(CommandTable, matches_the_list_of_page_commands) {
  std::ifstream list(fmt::format("{}/app/testdata/command_names.txt", TOVRINAX_SOURCE_DIR));
  ASSERT_TRUE(list.good());
  std::map<std::string, RunMode> expected;
  std::size_t own = 0;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    // "own:" marks a command this program adds to the pages' list.
    if (line.starts_with("own: ")) {
      line.erase(0, 5);
      ++own;
    }
    std::istringstream fields(line);
    std::string name, mode;
    fields >> name >> mode;
    expected[name] = mode == "at_once" ? RunMode::at_once : mode == "blocking" ? RunMode::blocking : RunMode::task;
  }
  ASSERT_EQ(expected.size() - own, 520u);
  EXPECT_EQ(own, 12u);
  std::size_t at_once = 0;
  for (const auto& [_, mode] : expected) at_once += mode == RunMode::at_once;
  // The meeting list, one meeting, a transcript page and the search only hand over a writer that
  // runs where the answer is sent, so they start at once too.
  EXPECT_EQ(at_once, 13u + 5u + 4u);

  auto app = testing::make_test_app();
  register_rooms(*app);
  auto& table = app->commands();
  for (const auto* entry : table.entries()) {
    auto it = expected.find(entry->name);
    ASSERT_NE(it, expected.end()) << "not a page command: " << entry->name;
    EXPECT_EQ(entry->mode, it->second) << "wrong run mode: " << entry->name;
  }
  std::string missing;
  std::size_t missing_count = 0;
  for (const auto& [name, _] : expected)
    if (!table.find(name)) {
      missing += (missing.empty() ? "" : " ") + name;
      ++missing_count;
    }
  std::cout << "[ command table ] " << table.entries().size() << " of " << expected.size() << " commands registered; " << missing_count
            << " still missing: " << missing << "\n";
}

// The rooms register lowest floor first, on the floors app/README.md draws: a room's start-up
// steps may rely on those of the rooms below it, and its exit steps run before theirs.
TEST(Assembly, registers_the_rooms_in_the_floor_order_of_the_room_list) {
  auto read = [](const std::string& path) {
    std::ifstream file(fmt::format("{}/{}", TOVRINAX_SOURCE_DIR, path));
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // "    13  best_settings phone_link watch_folder": a floor and its rooms; a sub-room "audio/capture"
  // registers as register_audio_capture.
  std::map<std::string, int> floors;
  const std::string rooms = read("app/README.md");
  const std::regex floor_line(R"(^ +(\d+) +([a-z_/ ]+)$)", std::regex::multiline);
  for (std::sregex_iterator it(rooms.begin(), rooms.end(), floor_line), end; it != end; ++it) {
    std::istringstream names((*it)[2].str());
    for (std::string name; names >> name;) {
      std::replace(name.begin(), name.end(), '/', '_');
      floors[name] = std::stoi((*it)[1].str());
    }
  }
  ASSERT_GT(floors.size(), 60u) << "the floors of app/README.md did not read";

  // Each room wires itself in register_<room>(App&); register_rooms calls them in order.
  const std::string assembly = read("app/assembly.cpp");
  auto body = assembly.find("void register_rooms(App& app) {");
  ASSERT_NE(body, std::string::npos);
  const std::string calls = assembly.substr(body, assembly.find("\n}\n", body) - body);
  const std::regex call(R"((?:\w+::)?register_(\w+)\(app\);)");
  std::vector<std::string> order;
  for (std::sregex_iterator it(calls.begin(), calls.end(), call), end; it != end; ++it) order.push_back((*it)[1].str());
  ASSERT_GT(order.size(), 40u);

  std::string below;
  int floor = 0;
  for (const auto& room : order) {
    auto found = floors.find(room);
    ASSERT_NE(found, floors.end()) << room << " is registered but stands on no floor of app/README.md";
    EXPECT_GE(found->second, floor) << room << " (floor " << found->second << ") is registered after " << below
                                    << " (floor " << floor << ")";
    if (found->second >= floor) {
      floor = found->second;
      below = room;
    }
  }
}

// What a lower room asks of a room above it is in the App's state once every room is registered;
// a room that forgot to place its part would leave a feature quietly doing nothing (reminders that
// ignore a running recording, a quick check that finds no model, captions that never come).
TEST(Assembly, every_service_a_lower_room_asks_of_an_upper_one_is_placed_at_registration) {
  auto app = testing::make_test_app();
  register_rooms(*app);
  auto placed = [&]<class Service, class Function>(Function Service::*function) {
    auto found = app->state().try_get<Service>();
    return found && static_cast<bool>((*found).*function);
  };
  struct Case {
    const char* service;
    bool placed;
  } cases[] = {
      {"the calendar's recording probe", placed(&calendar::RecordingProbe::recording)},
      {"the title source of a meeting the calendar links", placed(&calendar::NewMeetingServices::title_source)},
      {"the filing of a meeting the calendar links", placed(&calendar::NewMeetingServices::file_meeting)},
      {"the quick check's model speed probe", placed(&copilot::LlmSpeedProbe::measure)},
      {"live translation's activity report", placed(&llm_swap::LiveTranslationActivitySource::report)},
      {"the live assistant's model choice", placed(&llm_swap::LiveAssistantChoiceSource::choice)},
      {"the glossary pass's proofreader", placed(&glossary::Proofreader::proofread)},
      {"live translation's queue", placed(&transcription::LiveTranslationQueue::queue)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.placed) << c.service;
}

// The program places its own machine services at start; the card the user pinned must reach speech
// recognition through them, as it reaches the built-in model's helper.
TEST(Assembly, speech_recognition_takes_the_card_the_user_pinned) {
  testing::ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "A,24576,20000,4576,55;B,8192,6000,2192,10");
  auto app = testing::make_test_app();
  register_rooms(*app);
  install_speech_engine_services(*app);
  EXPECT_EQ(whisper::machine_services_of(*app).pick_gpu_index("whisper", 3500), 1u) << "card 0 is busy";
  testing::TempDir config;
  std::ofstream(config / "gpu_settings.json") << R"({"asrGpu": 0})";
  machine_profile::load_gpu_pin_setting(*machine_profile::gpu_pin(*app), config.path());
  EXPECT_EQ(whisper::machine_services_of(*app).pick_gpu_index("whisper", 3500), 0u) << "the pinned card wins";
}

// Two moves of the models root close together: the speech engine ends on the root in force, even
// when the notice of the earlier move reaches it after the later move set its root.
TEST(Assembly, the_speech_engine_follows_the_models_root_in_force_after_two_moves) {
  auto app = testing::make_test_app();
  register_rooms(*app);
  install_speech_engine_services(*app);
  testing::TempDir first, second;
  auto root = models::models_root(*app);
  auto engines = whisper::whisper_engine_slot(*app);
  ASSERT_TRUE(whisper::whisper_init(*engines, root->current(), whisper::machine_services_of(*app)));
  std::future<void> earlier;
  {
    std::unique_lock held(engines->lock);  // the engine is busy: the earlier move's notice waits
    earlier = std::async(std::launch::async, [&] { root->move_to(first.path()); });
    EXPECT_TRUE(testing::wait_until([&] { return root->current() == first.path(); }));
    root->set(second.path());  // the later move, its own notice still to come
  }
  earlier.get();
  ASSERT_TRUE(engines->current());
  EXPECT_EQ(engines->current()->models_dir, second.path());
}

// An App wired as the program wires it, in Japanese, over the stand-in whisper library, with the
// models tiny and base in its models folder.
class AppWithTinyAndBase : public ::testing::Test {
 protected:
  AppWithTinyAndBase() {
    whisper::test_files::write_model(models_ / "whisper.cpp" / "ggml-tiny.bin", 66 * whisper::test_files::mib);
    whisper::test_files::write_model(models_ / "whisper.cpp" / "ggml-base.bin", 128 * whisper::test_files::mib);
    register_rooms(*app_);
    install_speech_engine_services(*app_);
    set_interface_language(*app_, InterfaceLanguage::ja);
  }
  // The speech engine started over the models folder, with tiny loaded.
  bool start_engine_with_tiny() {
    if (!whisper::whisper_init(*whisper::whisper_engine_slot(*app_), models_.path(), whisper::default_machine_services()))
      return false;
    auto engine = whisper::current_whisper_engine(*app_);
    return engine && whisper::discover_whisper_models(*engine) && whisper::load_whisper_model(*engine, "tiny");
  }

  testing::ScopedEnv library_{"TOVRINAX_WHISPER_DIR",
                              (std::filesystem::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  testing::TempDir models_;
  testing::CapturedLog log_;
  std::shared_ptr<App> app_ = testing::make_test_app();
};

// A whisper model loaded by command while a recording or a file job transcribes with the loaded one
// is refused in the interface language with the way on, and the model stays; the model in use, and
// any model once they are done, loads. A load asked while a recording starts waits for the start
// and is refused then, where it went in between and changed the model under the new recording.
TEST_F(AppWithTinyAndBase, a_whisper_model_is_not_loaded_by_command_under_a_recording_or_a_file_job) {
  ASSERT_TRUE(start_engine_with_tiny());
  auto& app = app_;
  auto& log = log_;
  auto engine = whisper::current_whisper_engine(*app);
  auto load = [&app](const char* name) { return testing::call(*app, "whisper_load_model", Json{{"modelName", name}}); };
  const std::string refused = lookup_message(InterfaceLanguage::ja, "asr.modelInUseNow", {{"model", "tiny"}, {"chosen", "base"}});

  {
    testing::RunningRecording recording(*app);
    EXPECT_EQ(load("base").error(), refused);
    EXPECT_TRUE(load("tiny")) << "the recording's own model";
  }
  EXPECT_EQ(whisper::current_whisper_model_name(*engine), "tiny");
  audio::file_jobs(*app).IMPORT_IN_PROGRESS = true;
  EXPECT_EQ(load("base").error(), refused);
  audio::file_jobs(*app).IMPORT_IN_PROGRESS = false;
  EXPECT_EQ(whisper::current_whisper_model_name(*engine), "tiny");

  {
    // The recording's start holds the speech engine from its checks until the recording runs.
    std::optional<audio::SpeechEngineGuard> starting;
    starting.emplace(audio::acquire_speech_engine_slot(*app));
    auto asked = std::async(std::launch::async, [&load] { return load("base"); });
    // The load waits for the speech engine, or it went in at once.
    EXPECT_TRUE(testing::wait_until([&] {
      return log.text().find("Waiting for the speech engine") != std::string::npos ||
             asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    testing::RunningRecording recording(*app);
    starting.reset();
    auto answer = asked.get();
    ASSERT_FALSE(answer) << "the load went in while the recording started";
    EXPECT_EQ(answer.error(), refused);
    EXPECT_EQ(whisper::current_whisper_model_name(*engine), "tiny");
  }
  auto loaded = load("base");
  EXPECT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(whisper::current_whisper_model_name(*engine), "base");
}

// A recording that starts while an import is under way but before the import has loaded its
// model is heard with the model the user chose, and no notice says otherwise: the import may still
// be refused or load another model, so "a file is transcribed with tiny" was false and the
// recording kept a model nobody chose. Once the import has its model loaded, the recording shares
// it and the user is told so.
TEST_F(AppWithTinyAndBase, a_recording_shares_a_file_jobs_model_only_once_the_job_has_loaded_it) {
  auto& app = app_;
  auto& log = log_;
  testing::TempDir data;
  auto manager = database::open_database(data.path());
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  app->state().manage(std::make_shared<platform::Credentials>(std::make_shared<platform::MemorySecretStore>(), "Tovrinax"));
  database::save_transcript_settings(*manager->pool(), "localWhisper", "base");
  ASSERT_TRUE(start_engine_with_tiny());
  auto engine = whisper::current_whisper_engine(*app);
  // The recording's transcription readies its engine.
  auto start_recordings_engine = [&app] { return transcription::initialize_transcription_engine(*app, engine_start_services(*app)); };
  const audio_import::RunTexts texts{"app_lib::audio::import", "import.cancelled", "Failed to load model '{}': {}",
                                     "Failed to query config: {}", "Model discovery error (continuing): {}", false};
  const std::string told = lookup_message(InterfaceLanguage::ja, "asr.liveUsesFileJobModel", {{"model", "tiny"}, {"chosen", "base"}});

  audio::file_jobs(*app).IMPORT_IN_PROGRESS = true;  // the import's claim
  {
    std::optional<audio::SpeechEngineGuard> starting;
    starting.emplace(audio::acquire_speech_engine_slot(*app));
    auto import = std::async(std::launch::async, [&] { return audio_import::SpeechRun::prepare(*app, false, "tiny", texts); });
    ASSERT_TRUE(testing::wait_until([&] { return log.text().find("Waiting for the speech engine") != std::string::npos; }));
    auto started = start_recordings_engine();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(whisper::current_whisper_model_name(*engine), "base") << "the model the user chose";
    EXPECT_EQ(log.text().find(told), std::string::npos) << "no import has a model loaded yet";
    starting.reset();
    (void)import.get();
  }

  ASSERT_TRUE(whisper::load_whisper_model(*engine, "tiny"));
  {
    auto import = audio_import::SpeechRun::prepare(*app, false, "tiny", texts);
    ASSERT_TRUE(import) << import.error();
    auto started = start_recordings_engine();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(whisper::current_whisper_model_name(*engine), "tiny") << "the import's model, in use";
    EXPECT_NE(log.text().find(told), std::string::npos);
  }
  audio::file_jobs(*app).IMPORT_IN_PROGRESS = false;
  manager->cleanup_database();
}

TEST(Assembly, the_speed_up_pack_is_placed_with_its_start_up) {
  testing::TempDir data;  // no pack there
  testing::ScopedEnv data_env("XDG_DATA_HOME", data.path().string());
  testing::ScopedEnv path("PATH", data.path().string());  // and no nvidia-smi
  auto app = testing::make_test_app();
  register_rooms(*app);
  auto pack = app->state().try_get<GpuPackState>();
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->runtime_root(), data.path() / "Tovrinax" / "runtime") << "the product's runtime root";
  pack->ensure_started();
  EXPECT_EQ(gpu_runtime::read_pack_state(*pack).health, gpu_runtime::PackHealth::NotNeeded)
      << "the pack's start-up looked at the empty root without a card";
  EXPECT_FALSE(get_gpu_state(*pack).pack_ready);
}

TEST(WindowEvents, closing_the_main_window_hides_it_and_others_close) {
  testing::CapturedLog log;
  auto app = testing::make_test_app();
  register_rooms(*app);  // the rooms' exit steps (the built-in model helper's shutdown)
  auto& windows = app->windows();
  windows.set_window_event_handler(
      [&](platform::Window& window, const platform::WindowEvent& event) { route_window_event(*app, window, event); });
  auto main = windows.create_window({.label = "main", .page = "index.html", .title = "Mirola"}).value();
  auto caption = windows.create_window({.label = "caption", .page = "caption.html", .title = "Caption"}).value();
  windows.run(
      [&] {
        (void)main->close();
        (void)caption->close();
        windows.post([&] {
          handle_second_instance(*app, {"tovrinax", "--minimized"}, "/home/ann");
          windows.request_exit(0);
        });
      },
      [&] { handle_app_exit(*app); });
  EXPECT_EQ(windows.get_window("caption"), nullptr);
  ASSERT_NE(windows.get_window("main"), nullptr);
  EXPECT_TRUE(main->is_visible()) << "the second start shows the hidden main window again";
  auto text = log.text();
  for (std::string line : {"Main window hidden to tray on close request",
                           "Second app instance requested; argument_count=2, cwd_present=true",
                           "Application exiting, cleaning up resources...",
                           "AppState not available for database cleanup (likely first launch)",
                           "Cleaning up sidecar...", "Application cleanup complete"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_LT(text.find("Cleaning up sidecar..."), text.find("Application cleanup complete"));
}

// The platform's file dialog cannot read the catalogue, so every command that opens one names it and
// the kinds of file it offers in the interface language: without a title GTK shows the program's
// file name instead. A filter named by its format (CSV, iCalendar) reads the same in every language.
TEST(FileDialogs, each_command_titles_its_dialog_in_the_interface_language) {
  testing::TempDir data;
  testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  testing::ScopedEnv home("HOME", data.path().string());
  auto app = testing::make_test_app();
  register_rooms(*app);
  auto chooser = std::make_shared<platform::HeadlessFileChooser>();
  app->state().manage<platform::FileChooser>(chooser);
  app->state().manage(std::make_shared<database::AppState>(database::AppState{database::open_database(data.path())}));
  set_interface_language(*app, InterfaceLanguage::fr);
  struct Case {
    const char* command;
    Json args;
    std::string title;
    std::vector<std::string> filters{};  // the names of the kinds of file the dialog offers
  };
  const std::vector<Case> cases = {
      {"select_legacy_database_path", Json::object(), "Choisir la base de données d’une installation précédente",
       {"Fichiers de base de données"}},
      {"qvpkg_pick", Json::object(), "Choisir un paquet de réunions (.qvpkg)", {"Mirola"}},
      {"pick_recordings_folder", Json::object(), "Choisir le dossier des enregistrements"},
      {"pick_models_root", Json::object(), "Choisir le dossier des modèles"},
      {"builtin_sources_pick_folder", Json::object(), "Choisir un dossier qui contient des fichiers de modèle"},
      {"export_pick_folder", Json::object(), "Choisir le dossier des documents exportés"},
      {"glossary_import_csv", {{"projectId", "p-1"}}, "Choisir un fichier de glossaire (CSV)", {"CSV"}},
      {"batch_import_pick_files", Json::object(), "Choisir les enregistrements à ajouter à l’importation groupée",
       {"Fichiers audio"}},
      {"watch_folder_pick", {{"field", "sourcePath"}}, "Choisir le dossier à surveiller"},
      {"watch_folder_pick", {{"field", "destPath"}}, "Choisir le dossier où vont les enregistrements"},
      {"select_and_validate_audio_command", Json::object(), "Choisir un enregistrement à importer", {"Fichiers audio"}},
      {"calendar_import_file", Json::object(), "Choisir un fichier de calendrier (.ics)", {"iCalendar"}},
  };
  for (const auto& c : cases) {
    auto before = chooser->shown().size();
    auto answer = testing::call(*app, c.command, c.args);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    auto shown = chooser->shown();
    ASSERT_EQ(shown.size(), before + 1) << c.command << " showed no dialog";
    EXPECT_EQ(shown.back().title, c.title) << c.command;
    std::vector<std::string> filters;
    for (const auto& filter : shown.back().filters) filters.push_back(filter.name);
    EXPECT_EQ(filters, c.filters) << c.command;
  }
  set_interface_language(*app, InterfaceLanguage::zh_tw);
}

// A file dialog that fails instead of answering (no display, no memory left): every command that
// opens one says so in the interface language with the next step, and the dialog's own words go to
// the log only. A dialog closed without a choice stays a cancel (the test above).
TEST(FileDialogs, a_failed_dialog_is_told_in_the_interface_language_by_every_command) {
  testing::TempDir data;
  testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  testing::ScopedEnv home("HOME", data.path().string());
  testing::CapturedLog log;
  auto app = testing::make_test_app();
  register_rooms(*app);
  auto chooser = std::make_shared<testing::FailingFileChooser>();
  app->state().manage<platform::FileChooser>(chooser);
  app->state().manage(std::make_shared<database::AppState>(database::AppState{database::open_database(data.path())}));
  struct Case {
    const char* command;
    Json args;
    InterfaceLanguage language;
    bool out_of_memory = false;
  };
  const std::vector<Case> cases = {
      {"calendar_import_file", Json::object(), InterfaceLanguage::fr},
      {"glossary_import_csv", {{"projectId", "p-1"}}, InterfaceLanguage::ja, true},
      {"glossary_export_csv", {{"projectId", "p-1"}}, InterfaceLanguage::de},
      {"select_legacy_database_path", Json::object(), InterfaceLanguage::ko},
      {"gpu_runtime_pick_zip", Json::object(), InterfaceLanguage::es},
      {"export_pick_folder", Json::object(), InterfaceLanguage::pt_br, true},
      {"qvpkg_pick", Json::object(), InterfaceLanguage::hi},
      {"qvpkg_export", {{"meetingIds", Json::array()}, {"includeAudio", false}}, InterfaceLanguage::zh_cn},
      {"watch_folder_pick", {{"field", "sourcePath"}}, InterfaceLanguage::fr},
      {"pick_recordings_folder", Json::object(), InterfaceLanguage::zh_tw},
      {"pick_models_root", Json::object(), InterfaceLanguage::ja},
      {"builtin_sources_pick_folder", Json::object(), InterfaceLanguage::de, true},
      {"batch_import_pick_files", Json::object(), InterfaceLanguage::ko},
      {"select_and_validate_audio_command", Json::object(), InterfaceLanguage::es},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(interface_language_code(c.language)));
    chooser->out_of_memory = c.out_of_memory;
    set_interface_language(*app, c.language);
    auto count_logged = [&] {
      std::istringstream lines(log.text());
      std::size_t found = 0;
      for (std::string line; std::getline(lines, line);)
        if (line.find("[ERROR]") != std::string::npos && line.find("File dialog task failed") != std::string::npos &&
            line.find(c.out_of_memory ? "bad_alloc" : "cannot open display") != std::string::npos)
          ++found;
      return found;
    };
    auto before = count_logged();
    auto answer = testing::call(*app, c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), failure_text(c.language, FailureKind::unexpected));
    EXPECT_EQ(answer.error().find("Gtk"), std::string::npos);
    EXPECT_EQ(count_logged(), before + 1) << "the dialog's own words in the log";
  }
  set_interface_language(*app, InterfaceLanguage::zh_tw);
}

// The tray takes its French and Simplified Chinese texts from the interface dictionaries, which
// must hold exactly the tray's own wording.
TEST(TrayTexts, the_interface_dictionaries_hold_the_tray_texts) {
  for (std::string_view key : {"tray.downloadingModel", "tray.startRecording", "tray.starting", "tray.pause", "tray.stop",
                               "tray.pausing", "tray.resume", "tray.resuming", "tray.stopping", "tray.captions",
                               "tray.open", "tray.settings", "tray.quit"})
    for (auto language : {UiLanguage::fr, UiLanguage::zh_cn}) {
      auto expected = builtin_tray_dictionary(static_cast<int>(language), key);
      ASSERT_TRUE(expected.has_value()) << key;
      EXPECT_EQ(lookup_ui_text(language, key), expected) << key << " in language " << static_cast<int>(language);
    }
}

TEST(Exit, checkpoints_and_closes_the_database_when_it_is_open) {
  testing::CapturedLog log;
  testing::TempDir data;
  auto app = testing::make_test_app();
  register_rooms(*app);
  auto manager = database::open_database(data.path());
  {
    auto connection = manager->pool()->acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-1', 't', 'x', 'x')");
  }
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  handle_app_exit(*app);

  EXPECT_TRUE(manager->pool()->is_closed());
  auto wal = data.path() / "meeting_minutes.sqlite-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  auto text = log.text();
  std::vector<std::string> in_order = {
      "[app_lib][", "Application exiting, cleaning up resources...",
      "[INFO][app_lib][", "Starting database cleanup...",
      "[INFO][app_lib::database::manager][", "Starting database cleanup...",
      "WAL checkpoint completed successfully", "Database connection pool closed",
      "Database cleanup completed successfully", "Cleaning up sidecar...", "Application cleanup complete"};
  std::size_t at = 0;
  for (const auto& piece : in_order) {
    auto found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
    at = found + piece.size();
  }
  EXPECT_EQ(text.find("AppState not available"), std::string::npos);
}

// Another program reading the library at exit (the MCP server, a backup tool) holds the log; the
// exit says so and reports no success, and the log is kept for the next start.
TEST(Exit, a_reader_holding_the_database_is_reported_and_no_success_is_logged) {
  testing::TempDir data;
  auto app = testing::make_test_app();
  auto manager = database::testing::manager_with_rows_in_the_log(data.path());
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  auto reader = database::Connection::open(data.path() / "meeting_minutes.sqlite");
  reader.execute_script("BEGIN; SELECT count(*) FROM meetings;");
  testing::CapturedLog log;
  handle_app_exit(*app);

  auto text = log.text();
  for (std::string_view line : {"WAL checkpoint busy (non-fatal): a reader still holds the database; ",
                                "WAL checkpoint still busy (non-fatal): ", "Database connection pool closed",
                                "Database cleanup completed without a checkpoint", "Application cleanup complete"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("successfully"), std::string::npos) << text;
  EXPECT_GT(std::filesystem::file_size(data.path() / "meeting_minutes.sqlite-wal"), 0u);

  reader.execute_script("COMMIT");
  auto reopened = database::Connection::open(data.path() / "meeting_minutes.sqlite");
  auto count = reopened.query("SELECT count(*) FROM meetings");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.get<int>(0), 1) << "nothing committed is lost";
}

}  // namespace
}  // namespace tovrinax

namespace tovrinax {
namespace {

// The tray's recording items with no recording running: a stop still reports its end to the
// pages, and a start hands over to the main window's home page.
TEST(TrayRecording, items_without_a_recording) {
  auto app = testing::make_test_app();
  app->state().manage(std::make_shared<TrayServices>());
  wire_tray_to_recording(*app);
  ASSERT_TRUE(app->windows().create_window(*window_kind_options(app->config(), app->config().main_window.label)));
  ASSERT_TRUE(create_tray(*app));
  testing::CapturedLog log;
  std::atomic<int> completes{0};
  app->events().listen("recording-stop-complete", [&completes](const Json&) { ++completes; });

  // A stop with nothing to stop tells the frame nothing: it would save a meeting that is not over.
  handle_tray_menu_event(*app, "stop_recording");
  for (int i = 0; i < 200 && log.text().find("Tray: Nothing to stop (not_active)") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(log.text().find("Tray: Nothing to stop (not_active)"), std::string::npos);
  EXPECT_EQ(completes.load(), 0);

  handle_tray_menu_event(*app, "toggle_recording");
  auto main = app->windows().get_window("main");
  ASSERT_TRUE(main);
  std::vector<std::string> expected{"sessionStorage.setItem('autoStartRecording', 'true')", "window.location.assign('/')"};
  auto page_scripts = [&] {
    std::vector<std::string> scripts;
    for (auto& script : platform::evaluated_scripts(*main))
      if (script != "window.focus()") scripts.push_back(script);  // bringing the window forward
    return scripts;
  };
  (void)tovrinax::testing::wait_until([&] { return page_scripts() == expected; }, std::chrono::seconds(5));
  EXPECT_EQ(page_scripts(), expected);
}

}  // namespace
}  // namespace tovrinax
