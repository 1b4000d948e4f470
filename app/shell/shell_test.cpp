/*
 * Checks the autostart entry, the first-run record and the server information against real files
 * in temporary folders. The two fixtures point the XDG variables at such folders before they build
 * a headless app, then register the commands under test on it. Tests run those commands by name
 * through `call` or use the functions behind them, and afterwards look at the desktop entry, the
 * JSON store or the database. The completion tests also need an open database registered in the
 * app's state, because `complete_onboarding` writes model settings there as well as the record.
 */
#include "core/config.hpp"
#include "testing/headless_app.hpp"
#include "platform/desktop/autostart.hpp"
#include "platform/paths.hpp"
#include "shell/autostart.hpp"
#include "shell/mcp_info.hpp"
#include "shell/onboarding.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "platform/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;

// Each test gets its own config and data folders through the environment.
class Autostart : public ::testing::Test {
 protected:
  // The variables come first so that the app, built afterwards, finds its folders inside the
  // temporary ones and not in the home of whoever runs the tests.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    app = testing::make_test_app();
    register_autostart_commands(app->commands());
  }
  // The environment belongs to the whole process, so a value left here would lead later tests to
  // this test's folder.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  // Path of the entry for the default app identifier; a release candidate uses another file name
  // in the same folder.
  fs::path entry() const { return config / "autostart" / "tovrinax.desktop"; }
  fs::path data() const { return *app->data_dir(); }

  // Declared before `app`, so destruction in reverse order lets go of the app while both folder
  // objects still exist.
  testing::TempDir config, data_home;
  std::shared_ptr<App> app;
};

TEST_F(Autostart, set_and_get_write_and_remove_the_session_entry) {
  // With no entry file present the answer is false, not an error.
  EXPECT_EQ(*call(*app, "autostart_get"), Json(false));
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", false}}), Json(nullptr)) << "nothing to remove is no error";
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", true}}), Json(nullptr));
  // Switching on twice has to succeed too, since the second call meets a file that already exists.
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(*call(*app, "autostart_get"), Json(true));
  // The searched texts begin and end with a newline, so they match whole lines. The program path
  // is quoted even without a space in it, while `--minimized` stays bare.
  auto text = read_file(entry());
  EXPECT_NE(text.find("\nName=Tovrinax\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + platform::current_exe().string() + "\" --minimized\n"), std::string::npos) << text;
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", false}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(entry()));
  // Leaving out `enabled` makes the call itself fail. That differs from the successful calls
  // above, whose result holds a JSON null.
  EXPECT_FALSE(call(*app, "autostart_set"));
}

TEST_F(Autostart, an_entry_the_desktop_switched_off_reads_as_off_and_setting_on_replaces_it) {
  // An output stream creates the file but not its folder, so the folder must exist before the loop
  // writes.
  fs::create_directories(entry().parent_path());
  struct Case {
    const char* content;
    bool on;
  };
  // An entry reads as on when its [Desktop Entry] group has a non-empty Exec and no key there
  // switches it off. Windows line ends, spaces around the equals sign, the value 0 and a missing
  // final newline must not hide such a key. Keys in other groups do not count: Hidden=true under
  // [Desktop Action quit] leaves the entry on, and Exec under [Other] does not make one.
  for (const auto& [content, on] : std::vector<Case>{
           {"[Desktop Entry]\nName=Tovrinax\n", false},
           {"[Desktop Entry]\nExec=\n", false},
           {"[Desktop Entry]\nExec=/bin/true\nHidden=true\n", false},
           {"[Desktop Entry]\nExec=/bin/true\nX-GNOME-Autostart-enabled=false\n", false},
           {"[Desktop Entry]\r\nExec=/bin/true\r\nX-GNOME-Autostart-enabled=false\r\n", false},
           {"[Desktop Entry]\nExec=/bin/true\nHidden = true\n", false},
           {"[Desktop Entry]\nExec=/bin/true\nX-GNOME-Autostart-enabled=0", false},
           {"[Desktop Entry]\nExec=/bin/true\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
           {"# switched off below?\n[Desktop Entry]\nExec=/bin/true\n[Desktop Action quit]\nHidden=true\n", true},
           {"[Other]\nExec=/bin/true\n", false},
       }) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(entry(), std::ios::trunc) << content;
    EXPECT_EQ(*call(*app, "autostart_get"), Json(on)) << content;
  }
  // The last case left a file that reads as off, so the true below shows that writing replaces
  // such a file.
  ASSERT_TRUE(write_autostart_entry(app->config(), InterfaceLanguage::en, true));
  EXPECT_EQ(*call(*app, "autostart_get"), Json(true));
}

// The identifier decides both the file name and the shown name, which lets two installations start
// with the session independently.
TEST_F(Autostart, a_release_candidate_keeps_an_entry_of_its_own) {
  auto release_candidate = build_app_config("com.tovrinax.app.rc");
  ASSERT_TRUE(write_autostart_entry(release_candidate, InterfaceLanguage::en, true));
  EXPECT_TRUE(fs::exists(config / "autostart" / "tovrinax-rc.desktop"));
  EXPECT_NE(read_file(config / "autostart" / "tovrinax-rc.desktop").find("Name=Tovrinax RC\n"), std::string::npos);
  EXPECT_TRUE(read_autostart_entry(release_candidate));
  // The plain identifier looks for its own file, which was not written here, so the candidate's
  // entry does not switch it on.
  EXPECT_FALSE(read_autostart_entry(build_app_config("com.tovrinax.app")));
}

TEST_F(Autostart, the_default_is_switched_on_once_and_only_for_a_new_installation) {
  fs::create_directories(data() / "logs");  // made by this start's logging, before the check
  // The answer is taken once and handed on, so the file written on the next line cannot change it.
  // A `logs` folder alone still counts as a new installation.
  bool new_installation = data_folder_is_new(*app);
  std::ofstream(data() / "notifications.json") << "{}";  // another room's first file, written meanwhile
  apply_autostart_default(*app, new_installation);
  EXPECT_TRUE(read_autostart_entry(app->config())) << "a first start without a data folder switches it on";
  // The marker file records that the default has been dealt with; later calls look for it.
  EXPECT_EQ(read_file(data() / "autostart-default-v1"), "1");

  // Stands for a user who switches autostart off after the first start. The next call finds the
  // marker and leaves the entry off.
  ASSERT_TRUE(write_autostart_entry(app->config(), InterfaceLanguage::en, false));
  apply_autostart_default(*app, data_folder_is_new(*app));
  EXPECT_FALSE(read_autostart_entry(app->config())) << "the marker keeps the user's choice";

  // Without the marker and with a database file in the folder, the entry can stay off only because
  // the installation counts as an existing one.
  fs::remove(data() / "autostart-default-v1");
  fs::remove(data() / "notifications.json");
  std::ofstream(data() / "meeting_minutes.sqlite") << "x";
  apply_autostart_default(*app, data_folder_is_new(*app));
  EXPECT_FALSE(read_autostart_entry(app->config())) << "an existing installation keeps its setting";
  // The marker is written even when the default was not applied, so the question is settled for
  // later starts as well.
  EXPECT_TRUE(fs::exists(data() / "autostart-default-v1"));
}

TEST(DesktopEntry, exec_arguments_are_quoted_when_they_need_it) {
  // `always` asks for quotes even where the argument does not need them; `written` is the text
  // expected in the Exec line.
  struct Case {
    std::string argument;
    bool always;
    std::string written;
  };
  // Quotes and dollar signs each get two backslashes: one escapes the character inside the quoted
  // argument, and the entry's string format doubles it. So a"b$c is written as "a\\"b\\$c". A
  // percent sign would start a field code and is doubled, which turns 100% into "100%%", quoted
  // although `always` is false.
  for (const auto& [argument, always, written] : std::vector<Case>{
           {"--minimized", false, "--minimized"},
           {"/opt/My Apps/tovrinax", true, "\"/opt/My Apps/tovrinax\""},
           {"/plain/path", true, "\"/plain/path\""},
           {"a\"b$c", false, "\"a\\\\\"b\\\\$c\""},
           {"100%", false, "\"100%%\""},
       }) {
    EXPECT_EQ(platform::desktop_exec_argument(argument, always), written) << argument;
  }
}

TEST(McpServerInfo, finds_the_server_program_beside_the_desktop_program) {
  testing::TempDir program, data;
  // A lambda, so that each use asks again and sees the files created in between.
  auto info = [&] { return to_json_value(mcp_server_info_for(program.path(), data.path())); };
  auto first = (program / "tovrinax-mcp").string();
  auto second = (program / "tovrinax-mcp-x86_64-unknown-linux-gnu").string();

  // With neither program present, the plain name is still reported, together with `binaryExists`
  // false.
  EXPECT_EQ(info()["binaryPath"], first);
  EXPECT_EQ(info()["binaryExists"], false);
  EXPECT_EQ(info()["dbPath"], (data / "meeting_minutes.sqlite").string());
  EXPECT_EQ(info()["dbExists"], false);
  // An empty file is enough, because existence is what counts. The name with the target suffix is
  // taken while the plain one is missing.
  std::ofstream(second).close();
  EXPECT_EQ(info()["binaryPath"], second);
  EXPECT_EQ(info()["binaryExists"], true);
  // Now both names exist and the plain one wins.
  std::ofstream(first).close();
  std::ofstream(data / "meeting_minutes.sqlite").close();
  // Comparing the written JSON covers the whole object, so an additional or missing key would fail
  // here too.
  EXPECT_EQ(write_json(info()), write_json(Json{{"binaryPath", first},
                                                {"binaryExists", true},
                                                {"dbPath", (data / "meeting_minutes.sqlite").string()},
                                                {"dbExists", true},
                                                {"platform", "linux"}}));
}

class Onboarding : public ::testing::Test {
 protected:
  // The same order as in the autostart fixture: first the folder, then the app that looks it up.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    app = testing::make_test_app();
    register_onboarding_commands(app->commands());
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  fs::path store_file() const { return *app->data_dir() / "onboarding-status.json"; }
  // Puts a file in place without going through the store, for records that the save command would
  // not produce. The reload makes the store take up the new content, which matters when a test
  // calls this more than once.
  void store_raw(const std::string& json) {
    fs::create_directories(store_file().parent_path());
    std::ofstream(store_file()) << json;
    (void)(*app->stores())->open("onboarding-status.json").value()->reload();
  }

  testing::TempDir data_home;
  std::shared_ptr<App> app;
};

TEST_F(Onboarding, nothing_stored_reads_null_and_a_saved_record_reads_back_with_the_time_of_saving) {
  // The command tells "nothing stored" apart by answering null, while `load_onboarding_status`
  // fills in a default record that starts at step 1.
  EXPECT_EQ(*call(*app, "get_onboarding_status"), Json(nullptr));
  EXPECT_EQ(load_onboarding_status(*app).current_step, 1);

  // The sent time is deliberately not a time: saving has to replace it with its own, written with
  // the offset +00:00.
  auto sent = Json::parse(R"({"version":"1.0","completed":false,"current_step":2,)"
                          R"("model_status":{"parakeet":"downloaded","summary":"not_downloaded"},"last_updated":"whenever"})");
  ASSERT_EQ(*call(*app, "save_onboarding_status_cmd", {{"status", sent}}), Json(nullptr));
  auto stored = *call(*app, "get_onboarding_status");
  EXPECT_EQ(stored["current_step"], 2);
  EXPECT_FALSE(stored["model_status"].contains("selected_summary_model")) << "an absent model writes no key";
  auto saved_at = stored["last_updated"].get<std::string>();
  EXPECT_NE(saved_at, "whenever");
  EXPECT_TRUE(saved_at.ends_with("+00:00")) << saved_at;
  // Reads the file itself, so the check does not depend on what the store holds in memory.
  auto file = Json::parse(read_file(store_file()));
  EXPECT_EQ(file["status"], stored) << "the record is the value of the key \"status\"";
}

TEST_F(Onboarding, an_unreadable_record_reads_as_the_default_not_as_null) {
  // The first record lacks `completed`, the second has a step of 256. One unusable field discards
  // the whole record: the first one's step 3 is not kept, and the answer is step 1.
  for (const char* stored : {R"({"status":{"version":"1.0","current_step":3,"last_updated":"x",)"
                             R"("model_status":{"parakeet":"a","summary":"b"}}})",
                             R"({"status":{"version":"1.0","completed":false,"current_step":256,)"
                             R"("model_status":{"parakeet":"a","summary":"b"},"last_updated":"x"}})"}) {
    store_raw(stored);
    auto answer = *call(*app, "get_onboarding_status");
    EXPECT_EQ(answer["completed"], false) << stored;
    EXPECT_EQ(answer["current_step"], 1) << stored;
  }
  // The record may also be an array with its values in field order: version, completed, step,
  // model status, time. The model status inside it follows the same scheme, so "gemma" lands in
  // the selected summary model.
  store_raw(R"({"status":["1.0",true,3,["downloaded","downloaded","gemma"],"x"]})");
  auto positional = load_onboarding_status(*app);
  EXPECT_TRUE(positional.completed);
  EXPECT_EQ(positional.model_status.selected_summary_model, "gemma");
}

TEST_F(Onboarding, completing_writes_both_model_settings_and_the_finished_record) {
  EXPECT_FALSE(call(*app, "complete_onboarding", {{"model", "gemma"}})) << "needs the database";
  auto manager = database::open_database(*app->data_dir());
  // Registering the database state is what lets the same command succeed from here on.
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  auto& pool = *manager->pool();

  struct Case {
    Json asr_model;
    const char* provider;
    const char* model;
  };
  // The provider follows from the model name, as `large-v3-turbo` gives `localWhisper`. A blank or
  // null model ends as `sherpa` with `sensevoice-int8`.
  for (const auto& [asr_model, provider, model] : std::vector<Case>{{"sensevoice", "sherpa", "sensevoice"},
                                                                     {"large-v3-turbo", "localWhisper", "large-v3-turbo"},
                                                                     {"  ", "sherpa", "sensevoice-int8"},
                                                                     {nullptr, "sherpa", "sensevoice-int8"}}) {
    SCOPED_TRACE(write_json(asr_model));
    // Puts back the engine a new library starts with. Otherwise the engine stored by the previous
    // pass would count as chosen and stay.
    database::save_transcript_settings(pool, database::new_library_speech_provider, database::new_library_speech_model);
    ASSERT_EQ(*call(*app, "complete_onboarding", {{"model", "gemma-4-e2b"}, {"asrModel", asr_model}}), Json(nullptr));
    auto speech = database::get_transcript_settings_row(pool);
    ASSERT_TRUE(speech);
    EXPECT_EQ(speech->provider, provider);
    EXPECT_EQ(speech->model, model);
  }
  // Checked once after the loop, because all passes send the same summary model.
  auto summary = database::get_settings_row(pool);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->provider, "builtin-ai");
  EXPECT_EQ(summary->model, "gemma-4-e2b");
  auto status = load_onboarding_status(*app);
  EXPECT_TRUE(status.completed);
  EXPECT_EQ(status.current_step, 4);
  EXPECT_EQ(status.model_status.parakeet, "downloaded");
  EXPECT_EQ(status.model_status.summary, "downloaded");
  EXPECT_EQ(status.model_status.selected_summary_model, "gemma-4-e2b");

  // A page still on an earlier step saves its progress after the first run finished elsewhere.
  auto stale = Json::parse(R"({"version":"1.0","completed":false,"current_step":1,)"
                           R"("model_status":{"parakeet":"not_downloaded","summary":"not_downloaded"},"last_updated":"x"})");
  // The command reports success although the finished record stays in place.
  ASSERT_EQ(*call(*app, "save_onboarding_status_cmd", {{"status", stale}}), Json(nullptr));
  EXPECT_TRUE(load_onboarding_status(*app).completed) << "a stale page does not bring the first run back";
  EXPECT_EQ(load_onboarding_status(*app).model_status.selected_summary_model, "gemma-4-e2b");

  EXPECT_EQ(*call(*app, "reset_onboarding_status_cmd"), Json(nullptr));
  EXPECT_EQ(*call(*app, "get_onboarding_status"), Json(nullptr));
  // The same stale record is accepted now, so it was the stored finished record that held it back,
  // not its content.
  ASSERT_EQ(*call(*app, "save_onboarding_status_cmd", {{"status", stale}}), Json(nullptr));
  EXPECT_EQ((*call(*app, "get_onboarding_status"))["completed"], false) << "after a reset the first run saves again";
  EXPECT_EQ(*call(*app, "reset_onboarding_status_cmd"), Json(nullptr)) << "nothing stored is no error";
  database::close_database(*manager);
}

// The first run names no summary model: what was chosen before it ended (here an own server,
// saved through the bridge) stays, and a library without any choice gets the built-in proposal.
TEST_F(Onboarding, completing_without_a_model_keeps_the_summary_model_chosen_before) {
  auto manager = database::open_database(*app->data_dir());
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  auto& pool = *manager->pool();
  // The proposal below depends on the library having no summary settings yet.
  ASSERT_FALSE(database::get_settings_row(pool));
  ASSERT_EQ(*call(*app, "complete_onboarding", {{"asrModel", "sensevoice"}}), Json(nullptr));
  auto proposed = database::get_settings_row(pool);
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->provider, "builtin-ai");
  EXPECT_TRUE(proposed->model.starts_with("gemma4:")) << proposed->model;
  // The record must name the model that was written to the database, not the missing argument.
  EXPECT_EQ(load_onboarding_status(*app).model_status.selected_summary_model, proposed->model);

  // Overwrites the proposal with a user's own choice, which the next completions must leave alone.
  database::save_model_config(pool, {.provider = "ollama", .model = "llama3", .whisper_model = "small",
                                     .ollama_endpoint = "http://127.0.0.1:11434"});
  // Null and blank count as no model, just like the argument left out above.
  for (const Json& model : {Json(nullptr), Json("  ")}) {
    SCOPED_TRACE(write_json(model));
    ASSERT_EQ(*call(*app, "complete_onboarding", {{"model", model}, {"asrModel", "sensevoice"}}), Json(nullptr));
    auto kept = database::get_settings_row(pool);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->provider, "ollama");
    EXPECT_EQ(kept->model, "llama3");
    EXPECT_EQ(kept->ollamaEndpoint, "http://127.0.0.1:11434");
    auto speech = database::get_transcript_settings_row(pool);
    ASSERT_TRUE(speech);
    EXPECT_EQ(speech->model, "sensevoice");
    EXPECT_TRUE(load_onboarding_status(*app).completed);
  }
  database::close_database(*manager);
}

// The first run picks the speech engine for the languages chosen in it, but only where none was
// chosen: a choice stored before it ended (another window, the bridge, an older library) stays.
TEST_F(Onboarding, completing_keeps_a_speech_engine_chosen_before_the_end) {
  auto manager = database::open_database(*app->data_dir());
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  auto& pool = *manager->pool();
  // Joins provider and model into one text, so a single comparison covers both, and a missing row
  // gets a text of its own.
  auto engine = [&] {
    auto row = database::get_transcript_settings_row(pool);
    return row ? row->provider + "/" + row->model : std::string("(none)");
  };
  // Removes the row altogether, which is a different state from a row holding the new library's
  // engine.
  auto clear = [&] {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM transcript_settings");
  };

  clear();
  ASSERT_EQ(*call(*app, "complete_onboarding", {{"asrModel", "small"}}), Json(nullptr));
  EXPECT_EQ(engine(), "localWhisper/small") << "nothing stored: the first run's pick";

  database::save_transcript_settings(pool, database::new_library_speech_provider, database::new_library_speech_model);
  ASSERT_EQ(*call(*app, "complete_onboarding", {{"asrModel", "sensevoice-int8"}}), Json(nullptr));
  EXPECT_EQ(engine(), "sherpa/sensevoice-int8") << "a new library's engine is nobody's choice";

  // `reads` is the engine expected after completing, which for the last case differs from the
  // stored one.
  struct Chosen {
    const char* provider;
    const char* model;
    const char* reads;
  };
  // The first four stay as stored. The `parakeet` engine is not kept, yet it does not become the
  // offered `small` either: it reads as `sherpa/sensevoice-int8`.
  for (const auto& [provider, model, reads] : std::vector<Chosen>{{"deepgram", "nova-2", "deepgram/nova-2"},
                                                                  {"sherpa", "sensevoice", "sherpa/sensevoice"},
                                                                  {"localWhisper", "large-v3-turbo-q5_0", "localWhisper/large-v3-turbo-q5_0"},
                                                                  {"localWhisper", "large-v3", "localWhisper/large-v3"},
                                                                  {"parakeet", "parakeet-tdt", "sherpa/sensevoice-int8"}}) {
    SCOPED_TRACE(provider + std::string("/") + model);
    // Stored once per case, so the second completion starts from what the first one left.
    database::save_transcript_settings(pool, provider, model);
    for (const Json& asr_model : {Json("small"), Json(nullptr)}) {
      ASSERT_EQ(*call(*app, "complete_onboarding", {{"asrModel", asr_model}}), Json(nullptr));
      EXPECT_EQ(engine(), reads);
      EXPECT_TRUE(load_onboarding_status(*app).completed);
    }
  }
  database::close_database(*manager);
}

}  // namespace
}  // namespace tovrinax
