// A migrated library in a temporary folder, for tests that work on its tables directly.
#pragma once

#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "testing/temp_dir.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tovrinax::testing {

struct MigratedLibrary {
  TempDir folder;
  std::shared_ptr<database::DatabaseManager> manager =
      database::create_database_manager(folder / "meeting_minutes.sqlite", folder / "none.db");
  database::ConnectionPool& pool = *manager->pool();

  // Runs statements (several may be given, separated by ";").
  void run(const std::string& statements) {
    auto connection = pool.acquire();
    connection->execute_script(statements);
  }
  // The first column of every row, one line each ("<null>" for NULL).
  std::string rows(const std::string& query) {
    auto connection = pool.acquire();
    auto row = connection->query(query);
    std::string out;
    while (row.step()) out += (out.empty() ? "" : "\n") + row.get<std::optional<std::string>>(0).value_or("<null>");
    return out;
  }
};

}  // namespace tovrinax::testing
