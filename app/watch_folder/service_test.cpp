// The watched-folder service over a real library with its timings shortened: a settled recording
// is moved and recorded, the same content again is left alone, nothing is queued while a recording
// runs, the batch job's outcome comes back as "watch-folder-done", and a folder that is gone is
// said so in the interface language.
#include "audio/pipeline/recording_state.hpp"
#include "batch_import/queue.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "models/model_hashes.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/scoped_env.hpp"
#include "text/ui_language.hpp"
#include "watch_folder/service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tovrinax::watch_folder {
namespace {

namespace fs = std::filesystem;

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
  auto manager = database::create_database_manager(root / "meeting_minutes.sqlite", root / "none.db");
  app->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  auto& pool = *manager->pool();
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

}  // namespace
}  // namespace tovrinax::watch_folder
