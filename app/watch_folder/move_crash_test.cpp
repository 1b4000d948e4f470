// A watched-folder move killed with SIGKILL at various moments: after a restart the recording is
// at the source or complete at the destination, and recorded exactly once.
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "models/model_hashes.hpp"
#include "testing/headless_app.hpp"
#include "watch_folder/service.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace tovrinax::watch_folder {
namespace {

namespace fs = std::filesystem;

// The paths below root are built from it, so root must stay the first member. Every open() makes a
// new manager on the same database file, which lets the parent, the killed child and the restarted
// run share state only through the disk.
struct CrashLibrary {
  tovrinax::testing::TempDir root;
  fs::path database = root / "meeting_minutes.sqlite";
  fs::path source = root / "phone";
  fs::path dest = root / "library";

  std::shared_ptr<database::DatabaseManager> open() const {
    return database::create_database_manager(database, root / "none.db");
  }
};

// Two passes: the first sees the file, the second (settle time zero) takes it.
void ingest_twice(const CrashLibrary& library) {
  auto app = tovrinax::testing::make_test_app();
  auto manager = library.open();
  // The service can live on the stack because ingest is called directly; start() uses
  // shared_from_this and would need a shared_ptr owner.
  WatchFolderService service(*app, WatchTiming{.settle = std::chrono::milliseconds(0)});
  (void)service.ingest(*manager->pool());
  (void)service.ingest(*manager->pool());
}

TEST(WatchFolderCrash, a_killed_move_leaves_the_recording_whole_and_recorded_once) {
  // 16 << 20 gives 16,777,216 bytes, so hashing and copying take long enough for a kill to land
  // between them.
  std::string content(16 << 20, '\0');
  std::mt19937 bytes(62);
  for (auto& c : content) c = static_cast<char>(bytes());
  const std::string digest = models::sha256_hex(content);

  for (int delay_ms : {0, 2, 6, 15, 40, 100}) {
    SCOPED_TRACE(delay_ms);
    CrashLibrary library;
    fs::create_directories(library.source);
    std::ofstream(library.source / "memo.m4a", std::ios::binary) << content;
    {
      // This block closes the connection and manager before the fork, because an SQLite connection
      // must not be carried into a child process.
      auto manager = library.open();
      auto connection = manager->pool()->acquire();
      connection->execute(
          "INSERT INTO watch_folders (id, source_path, include_subfolders, dest_path, mode, project_id, language, "
          "enabled, created_at, updated_at) VALUES ('f1', ?, 0, ?, 'confirm', NULL, 'zh-TW', 1, 'c', 'u')",
          library.source.string(), library.dest.string());
    }

    // The pipe tells the parent that the first pass is over, so the delay counts from there and
    // not from the start of the child.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto app = tovrinax::testing::make_test_app();
      auto manager = library.open();
      WatchFolderService service(*app, WatchTiming{.settle = std::chrono::milliseconds(0)});
      (void)service.ingest(*manager->pool());
      (void)!::write(ready[1], "r", 1);
      (void)service.ingest(*manager->pool());
      ::_exit(0);
    }
    ::close(ready[1]);
    // If the child dies before writing, read returns 0 at once, since the parent has closed its
    // own write end.
    char signal_byte = 0;
    (void)!::read(ready[0], &signal_byte, 1);
    ::close(ready[0]);
    // With a long delay the child may have exited already; the kill then does nothing, waitpid
    // still collects it, and the checks see a finished move.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    // At the moment of the crash the file is whole in one of the two places.
    const bool at_source = fs::exists(library.source / "memo.m4a");
    const bool at_dest = fs::exists(library.dest / "memo.m4a");
    // Both may exist, when the kill falls after the copy but before the source is deleted.
    ASSERT_TRUE(at_source || at_dest);
    if (at_source) {
      EXPECT_EQ(models::sha256_file(library.source / "memo.m4a").value_or(""), digest);
    }
    if (at_dest) {
      EXPECT_EQ(models::sha256_file(library.dest / "memo.m4a").value_or(""), digest);
    }

    // The restarted program finishes the move and records the file once.
    ingest_twice(library);
    EXPECT_FALSE(fs::exists(library.source / "memo.m4a"));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(library.dest)) kept.push_back(entry.path());
    // A partial copy or a second one under another name would show up as an extra entry.
    ASSERT_EQ(kept, std::vector<fs::path>{library.dest / "memo.m4a"});
    EXPECT_EQ(models::sha256_file(kept.front()).value_or(""), digest);
    auto manager = library.open();
    auto connection = manager->pool()->acquire();
    auto rows = connection->query("SELECT status, dest_path, hash FROM watch_imports");
    int count = 0;
    while (rows.step()) {
      ++count;
      // The folder's mode is 'confirm', and ingest gives a row "waiting" only for "auto".
      EXPECT_EQ(rows.get<std::string>(0), "pending");
      EXPECT_EQ(rows.get<std::string>(1), (library.dest / "memo.m4a").string());
      EXPECT_EQ(rows.get<std::string>(2), digest);
    }
    EXPECT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace tovrinax::watch_folder
