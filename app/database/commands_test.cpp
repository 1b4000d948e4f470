/*
 * Calls the database commands by name, as a page would, and checks both their answers and what
 * they leave in the data folder. The tests follow a first run: is there a library, is there a
 * legacy file to offer, then an import or a fresh start, after which AppState is managed and
 * commands such as meeting_durations work. Two rules recur: a legacy file stays as it was, and a
 * refused import leaves no library file, since the mere presence of one ends the first-launch
 * state.
 */
#include "database/commands.hpp"

#include "testing/database_log.hpp"
#include "testing/library_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovrinax::database {
namespace {

namespace fs = std::filesystem;

class DatabaseCommands : public testing::AppWithDataFolder {
 protected:
  // A legacy database with one meeting, closed so only its main file matters.
  fs::path make_legacy(const fs::path& path) {
    // SQLite creates the database file but not the folder it lies in.
    fs::create_directories(path.parent_path());
    auto connection = Connection::open(path, {.create = true});
    // The `meetings` table is what open_legacy_library looks for; a database without it is
    // refused. The migrations run later, on the copy.
    connection.execute_script(
        "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT "
        "NOT NULL); INSERT INTO meetings VALUES ('meeting-old', 'From before', '2025-01-01', '2025-01-01')");
    return path;
  }
  // Needs a library that a command has already opened, as the state is used without a check. The
  // aggregate gives one row even for an empty table; its null then reads as an empty string.
  std::string meeting_titles() {
    auto connection = app_->state().try_get<AppState>()->db_manager->pool()->acquire();
    auto row = connection->prepare("SELECT group_concat(title) FROM meetings");
    row.step();
    return row.get<std::string>(0);
  }
};

TEST_F(DatabaseCommands, first_launch_depends_only_on_the_database_entry) {
  EXPECT_EQ(call("get_database_directory"), Json(data_.string()));  // answered though not created
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_EQ(call("check_first_launch"), Json(true));
  // The legacy file has another name than the library, so its presence does not end the first
  // launch.
  make_legacy(data_ / "meeting_minutes.db");
  EXPECT_EQ(call("check_first_launch"), Json(true));
  // A folder under the library's name is enough: is_first_launch asks whether the entry exists,
  // not whether it is a file.
  fs::create_directories(data_ / "meeting_minutes.sqlite");
  EXPECT_EQ(call("check_first_launch"), Json(false));
}

TEST_F(DatabaseCommands, open_database_folder_creates_the_folder_and_opens_it_each_time) {
  EXPECT_EQ(call("open_database_folder"), Json(nullptr));
  // The first call had to create the folder; this one finds it there and goes straight to the
  // opener.
  EXPECT_EQ(call("open_database_folder"), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_EQ(opener_->opened(), (std::vector<fs::path>{data_, data_}));
}

TEST_F(DatabaseCommands, the_legacy_file_dialog_answers_null_when_cancelled) {
  EXPECT_EQ(call("select_legacy_database_path"), Json(nullptr));
  // The command hands the chosen path on without checking that it is a library; that is left to
  // detection and import.
  chooser_->set_next_answer(fs::path("/home/me/old/meeting_minutes.db"));
  EXPECT_EQ(call("select_legacy_database_path"), Json("/home/me/old/meeting_minutes.db"));
  auto shown = chooser_->shown();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "資料庫檔");  // in the interface language, Traditional Chinese here
  EXPECT_EQ(shown[0].filters[0].extensions, std::vector<std::string>{"db"});
}

TEST_F(DatabaseCommands, detect_legacy_database_looks_in_the_file_the_folder_and_its_backend) {
  auto root = data_home_.path() / "picked";
  // With a file in both places the one directly in the folder is the answer, because it is looked
  // for first.
  make_legacy(root / "both" / "meeting_minutes.db");
  make_legacy(root / "both" / "backend" / "meeting_minutes.db");
  make_legacy(root / "backend-only" / "backend" / "meeting_minutes.db");
  // A folder that carries the legacy file's name is no regular file, so the search passes over it
  // and ends with null.
  fs::create_directories(root / "folder-named-db" / "meeting_minutes.db");
  make_legacy(root / "other.db");
  // The extension is compared case-sensitively, so `DB` does not count as `db`.
  make_legacy(root / "CAPS.DB");
  make_legacy(root / "caps-dir" / "meeting_minutes.db");
  // The only dot leads the name, so `.db` counts as a name without an extension.
  std::ofstream(root / ".db") << "x";
  struct Case {
    fs::path selected;
    Json answer;
  };
  for (const auto& c : std::vector<Case>{
           {root / "other.db", (root / "other.db").string()},
           {root / "both", (root / "both" / "meeting_minutes.db").string()},
           {root / "backend-only", (root / "backend-only" / "backend" / "meeting_minutes.db").string()},
           {root / "folder-named-db", nullptr},
           {root / "CAPS.DB", nullptr},
           {root / ".db", nullptr},
           {root / "missing", nullptr},
       })
    EXPECT_EQ(call("detect_legacy_database", {{"selectedPath", c.selected.string()}}), c.answer) << c.selected;
  EXPECT_FALSE(call("detect_legacy_database"));  // the argument is required
}

TEST_F(DatabaseCommands, commands_needing_the_database_are_refused_until_a_first_run_step_opens_it) {
  EXPECT_EQ(call("meeting_durations").error(),
            "state `AppState` of parameter `state` is not managed for command `meeting_durations`");
  // This command needs only the data folder, so it answers before a library is open.
  EXPECT_EQ(call("check_default_legacy_database"), Json(nullptr));

  // The command's work goes through run_blocking, so the listener may be called on another thread
  // than the test's.
  std::atomic<int> announced = 0;
  app_->events().listen(database_initialized_event, [&](const Json& payload) {
    EXPECT_TRUE(payload.is_null());
    ++announced;
  });
  EXPECT_EQ(call("initialize_fresh_database"), Json(nullptr));
  EXPECT_EQ(announced, 1);
  auto state = app_->state().try_get<AppState>();
  ASSERT_TRUE(state);
  auto& pool = *state->db_manager->pool();
  auto connection = pool.acquire();
  auto settings = connection->prepare(
      "SELECT provider, model, whisperModel, ollamaEndpoint IS NULL FROM settings WHERE id = '1'");
  ASSERT_TRUE(settings.step());
  EXPECT_EQ(settings.get<std::string>(0), "builtin-ai");
  // The model comes from proposed_builtin_model, not from a fixed name, so only the prefix is
  // compared.
  EXPECT_TRUE(settings.get<std::string>(1).starts_with("gemma4:"));
  EXPECT_EQ(settings.get<std::string>(2), "large-v3");
  EXPECT_TRUE(settings.get<bool>(3));
  auto transcription = connection->prepare("SELECT provider || '/' || model FROM transcript_settings WHERE id = '1'");
  ASSERT_TRUE(transcription.step());
  EXPECT_EQ(transcription.get<std::string>(0), "localWhisper/large-v3-turbo");
  EXPECT_EQ(call("meeting_durations"), Json::object());
  EXPECT_EQ(call("check_first_launch"), Json(false));
}

// Two first-run pages at once (the main window and a browser tab) each set up the new library:
// one sets it up, the other then opens what the first made, and the library stays whole.
TEST_F(DatabaseCommands, two_first_run_pages_setting_the_library_up_at_once_both_get_it_open) {
  // Both threads spin on this flag, so that their calls start as close together as possible.
  std::atomic<bool> go = false;
  // Sized before the threads start and not grown afterwards, so each thread's reference to its own
  // element stays valid.
  std::vector<CommandResult> answers(2);
  std::vector<std::thread> pages;
  for (auto& answer : answers)
    pages.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // The setup gate lets one call through at a time. The second finds the file and the stored
      // settings, keeps them, and still answers null.
      answer = call("initialize_fresh_database");
    });
  go = true;
  for (auto& page : pages) page.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, Json(nullptr)) << answer.error();
  EXPECT_TRUE(fs::exists(data_ / "meeting_minutes.sqlite"));
  EXPECT_EQ(call("meeting_durations"), Json::object());
  EXPECT_EQ(call("check_first_launch"), Json(false));
}

TEST_F(DatabaseCommands, importing_the_default_legacy_file_keeps_it_whole) {
  auto legacy = make_legacy(data_ / "meeting_minutes.db");
  auto size = fs::file_size(legacy);
  auto found = call("check_default_legacy_database");
  ASSERT_EQ(found, Json(legacy.string()));
  EXPECT_EQ(call("import_and_initialize_database", {{"legacyDbPath", *found}}), Json(nullptr));
  EXPECT_EQ(fs::file_size(legacy), size);
  EXPECT_EQ(meeting_titles(), "From before");
}

TEST_F(DatabaseCommands, importing_a_chosen_file_brings_what_its_log_holds_and_never_touches_the_default_legacy_file) {
  auto chosen = data_home_.path() / "elsewhere" / "meeting_minutes.db";
  // One meeting is in the main file and another only in the write-ahead log. The import uses
  // SQLite's backup, which reads both; a plain copy of the main file would lose the second.
  testing::make_legacy_with_rows_in_its_log(chosen);
  auto default_legacy = make_legacy(data_ / "meeting_minutes.db");
  auto default_bytes = tovrinax::testing::read_file(default_legacy);

  // Refused before anything is copied: the default legacy file is still the user's old library.
  auto garbage = data_home_.path() / "garbage.db";
  // The temporary stream closes at the end of the statement, so the whole file is written before
  // the import reads it.
  std::ofstream(garbage) << std::string(8192, 'x');
  EXPECT_FALSE(call("import_and_initialize_database", {{"legacyDbPath", garbage.string()}}));
  EXPECT_EQ(tovrinax::testing::read_file(default_legacy), default_bytes);
  EXPECT_EQ(call("check_first_launch"), Json(true));

  EXPECT_EQ(call("import_and_initialize_database", {{"legacyDbPath", chosen.string()}}), Json(nullptr));
  EXPECT_EQ(meeting_titles(), "In the file,Only in the log");
  EXPECT_EQ(tovrinax::testing::read_file(default_legacy), default_bytes);
  EXPECT_TRUE(fs::exists(chosen));
}

TEST_F(DatabaseCommands, a_file_that_is_no_database_is_refused_and_leaves_nothing_that_blocks_a_fresh_start) {
  auto garbage = data_home_.path() / "garbage.db";
  std::ofstream(garbage) << std::string(8192, 'x');
  auto answer = call("import_and_initialize_database", {{"legacyDbPath", garbage.string()}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to import database: ")) << answer.error();
  // The state is managed only after a library has opened, so a failed import leaves none behind.
  EXPECT_FALSE(app_->state().try_get<AppState>());
  EXPECT_FALSE(fs::exists(data_ / "meeting_minutes.sqlite"));
  EXPECT_FALSE(fs::exists(data_ / "meeting_minutes.db"));
  EXPECT_EQ(call("check_first_launch"), Json(true));
  EXPECT_EQ(call("initialize_fresh_database"), Json(nullptr));

  // A library is open by now, yet the missing source is still reported: the import opens the
  // source before it looks at the destination.
  auto missing = call("import_and_initialize_database", {{"legacyDbPath", (data_home_.path() / "none.db").string()}});
  EXPECT_TRUE(missing.error().starts_with("Failed to import database: error communicating with database: "))
      << missing.error();
}

TEST_F(DatabaseCommands, an_unreadable_default_legacy_file_is_refused_kept_and_a_fresh_start_follows) {
  auto legacy = data_ / "meeting_minutes.db";
  fs::create_directories(data_);
  std::ofstream(legacy) << std::string(8192, 'x');
  // Only the name and the file type are checked here, so a file with unusable content is still
  // offered; the import is what refuses it.
  auto found = call("check_default_legacy_database");
  ASSERT_EQ(found, Json(legacy.string()));
  auto answer = call("import_and_initialize_database", {{"legacyDbPath", *found}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to import database: error returned from database: (code: 26) file is not a database");
  EXPECT_FALSE(fs::exists(data_ / "meeting_minutes.sqlite"));
  // Opening a new library tries the legacy file beside it first. An error that means it is no
  // library is logged and passed over, and an empty library is created.
  EXPECT_EQ(call("initialize_fresh_database"), Json(nullptr));
  EXPECT_EQ(meeting_titles(), "");
  EXPECT_EQ(fs::file_size(legacy), 8192u) << "kept as it was for a rescue";
}

TEST_F(DatabaseCommands, importing_while_a_database_exists_keeps_the_one_in_use_and_still_refuses_what_is_no_library) {
  ASSERT_EQ(call("initialize_fresh_database"), Json(nullptr));
  auto chosen = make_legacy(data_home_.path() / "elsewhere" / "meeting_minutes.db");
  // The import succeeds without copying, because the destination exists. As nothing was copied, a
  // failure to open would not remove the library in use either.
  EXPECT_EQ(call("import_and_initialize_database", {{"legacyDbPath", chosen.string()}}), Json(nullptr));
  EXPECT_EQ(meeting_titles(), "");

  // The source is checked even when nothing would be copied, so a text file is refused here too.
  auto hostname = data_home_.path() / "hostname";
  std::ofstream(hostname) << "computer\n";
  auto answer = call("import_and_initialize_database", {{"legacyDbPath", hostname.string()}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to import database: error returned from database: (code: 26) file is not a database");
  EXPECT_EQ(call("check_default_legacy_database"), Json(nullptr)) << "nothing was written in the data folder";
}

}  // namespace
}  // namespace tovrinax::database
