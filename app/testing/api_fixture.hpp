// For the tests of the meetings data interface: a headless program with a fresh library (the
// first-run command has created it), the interface's commands, and reads of the database file.
#pragma once

#include "api/api.hpp"
#include "testing/library_app.hpp"

namespace tovrinax::api {

class LibraryTest : public database::testing::AppWithDataFolder {
 protected:
  LibraryTest() {
    register_api_commands(app_->commands());
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
  }

  database::ConnectionPool& pool() { return *app_->state().try_get<database::AppState>()->db_manager->pool(); }

  // Saves and answers the meeting id; a failed save fails the test.
  std::string save(const Json& args) {
    auto saved = call("api_save_transcript", args);
    if (!saved) {
      ADD_FAILURE() << saved.error();
      return {};
    }
    return (*saved)["meeting_id"];
  }

  void exec(const std::string& sql) {
    auto connection = pool().acquire();
    connection->execute_script(sql);
  }
  std::int64_t count(const std::string& sql) {
    auto connection = pool().acquire();
    auto row = connection->query(sql);
    row.step();
    return row.get<std::int64_t>(0);
  }
  std::string text(const std::string& sql) {
    auto connection = pool().acquire();
    auto row = connection->query(sql);
    return row.step() ? row.get<std::string>(0) : std::string("<no row>");
  }
};

// The refusal text of an answer, or "" when it succeeded.
inline std::string error_of(const CommandResult& result) { return result ? std::string() : result.error(); }

}  // namespace tovrinax::api
