// Fixtures shared by the database tests: the common temporary folder and a captured log that
// counts the database manager's lines.
#pragma once

#include "core/log.hpp"
#include "database/database.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
