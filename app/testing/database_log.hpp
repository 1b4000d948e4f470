// Fixtures shared by the database tests: the common temporary folder and a captured log that
// counts the database manager's lines.
#pragma once

#include "core/log.hpp"
#include "database/database.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tovrinax::database::testing {

using tovrinax::testing::TempDir;

// The captured log, counting the database manager's own lines.
class LogCapture : public tovrinax::testing::CapturedLog {
 public:
  std::size_t count(std::string_view level, std::string_view needle) const {
    return CapturedLog::count(level, "app_lib::database::manager", needle);
  }
};

// A legacy library at `path` whose second meeting lives only in its write-ahead log, as a crash of
// the program that wrote it leaves it: the file and its log are copied while the writer still
// holds them. Its first meeting is in the file itself.
inline void make_legacy_with_rows_in_its_log(const std::filesystem::path& path) {
  TempDir writer_folder;
  auto written = writer_folder / "meeting_minutes.db";
  auto writer = Connection::open(written, {.create = true});
  writer.execute_script(
      "PRAGMA journal_mode = WAL; CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT "
      "NULL, updated_at TEXT NOT NULL); INSERT INTO meetings VALUES ('meeting-file', 'In the file', '2025-01-01', "
      "'2025-01-01'); PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0; INSERT INTO meetings VALUES "
      "('meeting-log', 'Only in the log', '2025-01-02', '2025-01-02');");
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(written, path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(written.string() + "-wal", path.string() + "-wal",
                             std::filesystem::copy_options::overwrite_existing);
}

// A manager over a migrated database in `folder` with a row in its write-ahead log, whose
// connections wait only briefly for a lock, so that a held-up checkpoint shows quickly.
inline std::shared_ptr<DatabaseManager> manager_with_rows_in_the_log(const std::filesystem::path& folder) {
  close_database(*open_database(folder));
  auto manager = std::make_shared<DatabaseManager>(ConnectionPool::create(
      {.path = folder / "meeting_minutes.sqlite", .connection = {.busy_timeout = std::chrono::milliseconds(100)}}));
  auto connection = manager->pool()->acquire();
  connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'c', 'u')");
  return manager;
}

// A migrated database in a temporary folder, closed at the end of the test.
class MigratedDatabase {
 public:
  MigratedDatabase() : manager_(open_database(dir_.path())) {}
  ~MigratedDatabase() { manager_->cleanup_database(); }
  ConnectionPool& pool() { return *manager_->pool(); }
  const std::shared_ptr<DatabaseManager>& manager() const { return manager_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  void exec(std::string_view sql) {
    auto connection = pool().acquire();
    connection->execute_script(sql);
  }
  // The first column of the first row, NULL as empty.
  template <class T>
  std::optional<T> scalar(std::string_view sql) {
    auto connection = pool().acquire();
    auto row = connection->prepare(sql);
    if (!row.step()) return std::nullopt;
    return row.get<std::optional<T>>(0);
  }

 private:
  TempDir dir_;
  std::shared_ptr<DatabaseManager> manager_;
};

}  // namespace tovrinax::database::testing
