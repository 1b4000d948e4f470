// The watched-folder service over a real library with its timings shortened: a settled recording
// is moved and recorded, the same content again is left alone, nothing is queued while a recording
// runs, the batch job's outcome comes back as "watch-folder-done", and a folder that is gone is
// said so in the interface language; and after a restart a file whose meeting was saved is not
// imported a second time.
#include "audio/pipeline/recording_state.hpp"
#include "batch_import/queue.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "models/model_hashes.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/scoped_env.hpp"
#include "testing/wait_until.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "watch_folder/service.hpp"
#include "watch_folder/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tovrinax::watch_folder {
namespace {

namespace fs = std::filesystem;

// The App's library in `root`, opened as the program opens it.
database::ConnectionPool& watched_library(App& app, const fs::path& root) {
  auto manager = database::create_database_manager(root / "meeting_minutes.sqlite", root / "none.db");
  app.state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  return *manager->pool();
}

std::vector<std::string> statuses(database::ConnectionPool& pool) {
  std::vector<std::string> out;
  auto connection = pool.acquire();
  auto rows = connection->query("SELECT status FROM watch_imports ORDER BY created_at");
  while (rows.step()) out.push_back(rows.get<std::string>(0));
  return out;
}

TEST(WatchFolderService, a_settled_recording_is_moved_once_and_its_job_reported) {
  tovrinax::testing::TempDir root;
  // The failing import makes its meeting folder under this home, not the user's.
  tovrinax::testing::ScopedEnv home("HOME", (root / "home").string());
  tovrinax::testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  tovrinax::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  auto app = tovrinax::testing::make_test_app();
  set_interface_language(*app, InterfaceLanguage::fr);
  auto& pool = watched_library(*app, root.path());
  const fs::path source = root / "phone";
  const fs::path dest = root / "library";
  fs::create_directories(source);
  {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO watch_folders (id, source_path, include_subfolders, dest_path, mode, project_id, language, "
        "enabled, created_at, updated_at) VALUES ('f1', ?, 0, ?, 'auto', NULL, 'zh-TW', 1, 'c', 'u'),"
        " ('f2', ?, 0, ?, 'auto', NULL, 'en', 1, 'd', 'u')",
        source.string(), dest.string(), (root / "gone").string(), dest.string());
  }
  const std::string content(300000, 'r');
  std::ofstream(source / "memo.wav", std::ios::binary) << content;

  WatchFolderService service(*app, WatchTiming{.settle = std::chrono::milliseconds(200)});
  auto first_look = std::chrono::steady_clock::now();
  EXPECT_EQ(service.ingest(pool).value(), 0u);  // first seen
  auto early = service.ingest(pool).value();
  // A busy machine can make the second look after the file has settled; only one in time must find nothing.
  if (std::chrono::steady_clock::now() - first_look < std::chrono::milliseconds(200)) {
    EXPECT_EQ(early, 0u);
  }
  EXPECT_EQ(service.folder_errors().at("f2"), "Le dossier source n’existe pas : " + (root / "gone").string());
  // A change of language shows at once, without waiting for the next look at the folders.
  set_interface_language(*app, InterfaceLanguage::en);
  EXPECT_EQ(service.folder_errors().at("f2"), "Source folder does not exist: " + (root / "gone").string());
  EXPECT_FALSE(service.folder_errors().contains("f1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(early + service.ingest(pool).value(), 1u);  // taken exactly once
  EXPECT_FALSE(fs::exists(source / "memo.wav"));
  EXPECT_EQ(models::sha256_file(dest / "memo.wav").value_or(""), models::sha256_hex(content));
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"waiting"});

  // The same content again, under another name, stays where it is and is not recorded.
  std::ofstream(source / "again.wav", std::ios::binary) << content;
  EXPECT_EQ(service.ingest(pool).value(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(service.ingest(pool).value(), 0u);
  EXPECT_TRUE(fs::exists(source / "again.wav"));
  EXPECT_EQ(statuses(pool).size(), 1u);

  // Nothing is queued while a recording runs.
  {
    tovrinax::testing::RunningRecording recording(*app);
    EXPECT_TRUE(service.process_waiting(pool));
  }
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"waiting"});

  std::atomic<int> done_events{0};
  auto done_id = app->events().listen("watch-folder-done", [&](const Json&) { ++done_events; });
  ASSERT_TRUE(service.process_waiting(pool));
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"processing"});
  // The bytes are no audio: the batch job fails, and the completion check records that (without
  // the notice of a finished recording).
  const std::string moved = (dest / "memo.wav").string();
  for (int i = 0; i < 600; ++i) {
    auto queue = batch_import::batch_queue(*app).snapshot();
    auto job = std::find_if(queue.jobs.begin(), queue.jobs.end(),
                            [&](const batch_import::BatchJob& item) { return item.path == moved; });
    if (job != queue.jobs.end() && !batch_import::is_unfinished(job->status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(service.complete_finished(pool));
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"failed"});
  {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT error FROM watch_imports");
    ASSERT_TRUE(row.step());
    EXPECT_TRUE(row.get<std::optional<std::string>>(0).has_value());
  }
  EXPECT_EQ(done_events.load(), 0);
  app->events().unlisten(done_id);
}

// A failed move is tried again once the user dismisses it, also for a file named in Latin-1 on an
// old share: the list names it by its path as text, which must reach the file the pass passed over.
TEST(WatchFolderService, a_dismissed_failed_move_is_tried_again_whatever_its_name) {
  tovrinax::testing::TempDir root;
  auto app = tovrinax::testing::make_test_app();
  auto& pool = watched_library(*app, root.path());
  const fs::path source = root / "share";
  fs::create_directories(source);
  std::ofstream(root / "blocked", std::ios::binary) << "a file where the destination folder should be";
  {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO watch_folders (id, source_path, include_subfolders, dest_path, mode, project_id, language, "
        "enabled, created_at, updated_at) VALUES ('f1', ?, 0, ?, 'confirm', NULL, 'de', 1, 'c', 'u')",
        source.string(), (root / "blocked").string());
  }
  std::ofstream(source / "Besprechung M\xfcller.wav", std::ios::binary) << std::string(4000, 'r');
  WatchFolderService service(*app, WatchTiming{.settle = std::chrono::milliseconds(100)});
  EXPECT_EQ(service.ingest(pool).value(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(service.ingest(pool).value(), 0u);
  auto failed = list_watch_imports_by_status(pool, {"failed"}).value();
  ASSERT_EQ(failed.size(), 1u);

  {
    auto connection = pool.acquire();
    connection->execute("UPDATE watch_folders SET dest_path = ? WHERE id = 'f1'", (root / "library").string());
    connection->execute("DELETE FROM watch_imports WHERE id = ?", failed.front().id);
  }
  service.forget_ignored(failed.front().source_path);
  EXPECT_EQ(service.ingest(pool).value(), 1u);
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"pending"});
}

// A file whose import failed while the program spoke French is listed in the language of the
// moment the list is shown; an error an older version stored already worded is shown as it is.
TEST(WatchFolderService, a_failed_files_error_reads_in_the_language_it_is_shown_in) {
  tovrinax::testing::TempDir root;
  auto app = tovrinax::testing::make_test_app();
  set_interface_language(*app, InterfaceLanguage::fr);
  auto& pool = watched_library(*app, root.path());
  const std::string moved = (root / "library" / "memo.wav").string();
  ASSERT_TRUE(insert_watch_import(pool, {"w1", "f1", "hash", "memo.wav", (root / "phone" / "memo.wav").string(), moved,
                                         "meeting-1", "processing", std::nullopt, std::nullopt, 0.1, "c", "u"}));
  auto& queue = batch_import::batch_queue(*app);
  ASSERT_EQ(queue.enqueue({{moved, std::nullopt, std::nullopt, "meeting-1"}}, BatchOptions{}), 1u);
  const MessagePlaceholders seconds = {{"seconds", "0.100"}};
  queue.fail_transcription(queue.kept_snapshot().jobs.front().id, lookup_message(InterfaceLanguage::fr, "audio.tooShort", seconds),
                           false);

  WatchFolderService service(*app, WatchTiming{});
  ASSERT_TRUE(service.complete_finished(pool));
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"failed"});
  auto listed_error = [&](InterfaceLanguage language) {
    auto rows = list_recent_watch_imports(pool, 10, language);
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && rows->size() == 1 ? rows->front().error.value_or("") : std::string();
  };
  for (auto language : {InterfaceLanguage::en, InterfaceLanguage::de, InterfaceLanguage::fr})
    EXPECT_EQ(listed_error(language), lookup_message(language, "audio.tooShort", seconds));

  const std::string older = "Impossible de lire le fichier";
  ASSERT_TRUE(set_watch_import_status(pool, "w1", {.status = "failed", .error = older}));
  EXPECT_EQ(listed_error(InterfaceLanguage::en), older);
}

// A file that cannot be moved is listed, and its folder's error said, in the language of the
// moment they are shown, as the kind of failure the system's error tells.
TEST(WatchFolderService, a_failed_move_reads_in_the_language_it_is_shown_in) {
  tovrinax::testing::TempDir root;
  auto app = tovrinax::testing::make_test_app();
  set_interface_language(*app, InterfaceLanguage::fr);
  auto& pool = watched_library(*app, root.path());
  const fs::path source = root / "phone";
  fs::create_directories(source);
  // A file stands where the destination folder should be made.
  std::ofstream(root / "taken") << "not a folder";
  {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO watch_folders (id, source_path, include_subfolders, dest_path, mode, project_id, language, "
        "enabled, created_at, updated_at) VALUES ('f1', ?, 0, ?, 'auto', NULL, 'en', 1, 'c', 'u')",
        source.string(), (root / "taken" / "library").string());
  }
  std::ofstream(source / "memo.wav", std::ios::binary) << std::string(1000, 'r');

  WatchFolderService service(*app, WatchTiming{.settle = std::chrono::milliseconds(0)});
  EXPECT_EQ(service.ingest(pool).value(), 0u);  // first seen
  EXPECT_EQ(service.ingest(pool).value(), 0u);  // settled: the move fails
  EXPECT_EQ(statuses(pool), std::vector<std::string>{"failed"});
  EXPECT_TRUE(fs::exists(source / "memo.wav"));
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::en, InterfaceLanguage::ko}) {
    SCOPED_TRACE(std::string(interface_language_code(language)));
    const auto said = lookup_message(language, "watch.cannotCreateDestination",
                                     {{"error", failure_sentence(language, FailureKind::not_a_folder)}});
    auto rows = list_recent_watch_imports(pool, 10, language);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front().error.value_or(""), said);
    set_interface_language(*app, language);
    EXPECT_EQ(service.folder_errors().at("f1"), said);
  }
}

// The program was stopped while found files were in the batch queue: one after its import had
// saved the meeting (a kill during the summary), one before. The meeting named when the file was
// queued tells them apart: the saved one is finished without a second import, the other is
// imported again under the same name.
TEST(WatchFolderService, a_restart_finishes_a_saved_meeting_and_imports_the_rest_again_under_its_name) {
  tovrinax::testing::TempDir root;
  tovrinax::testing::ScopedEnv home("HOME", (root / "home").string());
  tovrinax::testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  tovrinax::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  auto app = tovrinax::testing::make_test_app();
  auto& pool = watched_library(*app, root.path());
  const fs::path dest = root / "library";
  fs::create_directories(dest);
  for (const char* name : {"saved.wav", "cut.wav", "new.wav"}) std::ofstream(dest / name, std::ios::binary) << std::string(1000, 'r');
  auto row = [&](const std::string& id, const std::string& status, std::optional<std::string> meeting) {
    WatchImport file{id, "f1", "hash-" + id, id + ".wav", (root / "phone" / (id + ".wav")).string(), (dest / (id + ".wav")).string(),
                     std::move(meeting), status, std::nullopt, std::nullopt, 30, "c-" + id, "c-" + id};
    ASSERT_TRUE(insert_watch_import(pool, file));
  };
  // Short recordings: the steps after the import are the project's alone, and there is none.
  row("saved", "processing_short", "meeting-saved");
  row("cut", "processing_short", "meeting-cut");
  row("new", "waiting", std::nullopt);
  {
    auto connection = pool.acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-saved', 'Saved', 'c', 'u')");
  }
  auto stored = [&](const std::string& id) {
    auto connection = pool.acquire();
    auto found = connection->query("SELECT status, meeting_id FROM watch_imports WHERE id = ?", id);
    EXPECT_TRUE(found.step());
    return std::pair(found.get<std::string>(0), found.get<std::optional<std::string>>(1).value_or(""));
  };
  auto job_of = [&](const std::string& id) -> std::optional<batch_import::BatchJob> {
    for (const auto& job : batch_import::batch_queue(*app).snapshot().jobs)
      if (job.path == (dest / (id + ".wav")).string()) return job;
    return std::nullopt;
  };

  WatchFolderService service(*app);
  ASSERT_TRUE(service.complete_finished(pool));
  EXPECT_EQ(stored("cut"), std::pair(std::string("waiting"), std::string("meeting-cut")));
  ASSERT_TRUE(job_of("saved"));
  EXPECT_EQ(job_of("saved")->meeting_id.value_or(""), "meeting-saved");
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return !batch_import::is_unfinished(job_of("saved")->status); }));
  EXPECT_EQ(job_of("saved")->status, batch_import::BatchJobStatus::done) << job_of("saved")->message;
  ASSERT_TRUE(service.complete_finished(pool));
  EXPECT_EQ(stored("saved"), std::pair(std::string("review"), std::string("meeting-saved")));

  // The files still to import are queued under the meeting each is to become: the one cut short
  // under its earlier name, the new one under a name of its own, kept with it.
  ASSERT_TRUE(service.process_waiting(pool));
  ASSERT_TRUE(job_of("cut"));
  EXPECT_EQ(job_of("cut")->source_id.value_or(""), "meeting-cut");
  ASSERT_TRUE(job_of("new"));
  const auto named = stored("new").second;
  EXPECT_TRUE(named.starts_with("meeting-")) << named;
  EXPECT_EQ(job_of("new")->source_id.value_or(""), named);
  {
    auto connection = pool.acquire();
    auto count = connection->query("SELECT COUNT(*) FROM meetings");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.get<std::int64_t>(0), 1);
  }
  // The bytes are no audio: both imports fail, and the worker ends before the App does.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return !batch_import::batch_queue(*app).snapshot().running; }));
}

}  // namespace
}  // namespace tovrinax::watch_folder
