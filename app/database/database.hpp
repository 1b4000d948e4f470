// The library's database: the SQLite file in the data folder, the manager that owns its connection
// pool (opening it migrates the schema), and AppState, the managed state through which every
// command reaches the pool. Blocking work: call it from the blocking pool.
#pragma once

#include "database/pool.hpp"
#include "database/sqlite.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace tovrinax::database {

inline constexpr std::string_view database_file_name = "meeting_minutes.sqlite";
inline constexpr std::string_view legacy_database_file_name = "meeting_minutes.db";

// Holds the pool of the database file; every holder of the manager shares its connections.
class DatabaseManager {
 public:
  explicit DatabaseManager(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

  // At exit: checkpoints the write-ahead log into the file, truncating it, and closes the pool.
  // Never fails; a failed checkpoint is logged. Must not be called while holding a connection.
  void cleanup_database();

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// Registered once the database is open; a command that needs it cannot run before.
struct AppState {
  static constexpr std::string_view state_name = "AppState";
  std::shared_ptr<DatabaseManager> db_manager;
};

// True when the database file in `data_folder` cannot be reached (absent, or its metadata cannot be
// read); false for any entry of that name, even a folder. Creates and reads nothing else.
bool is_first_launch(const std::filesystem::path& data_folder);

// Fills the file from the legacy file or creates it (in write-ahead-log mode), builds the pool,
// opens one connection to prove the file readable, then repairs checksums and migrates. Throws
// DatabaseError; on failure no connection stays open.
std::shared_ptr<DatabaseManager> create_database_manager(const std::filesystem::path& database_path,
                                                         const std::filesystem::path& legacy_path);

using CreateDatabaseManager = std::function<std::shared_ptr<DatabaseManager>(
    const std::filesystem::path& database_path, const std::filesystem::path& legacy_path)>;

// Creates the data folder when missing and opens its database with `create`. When opening fails
// because SQLite finds the file damaged ("malformed" or "corrupt"), the write-ahead log and its
// index are moved aside under a time-stamped name (kept, since the log may hold committed data)
// and opening is tried once more. Throws DatabaseError.
std::shared_ptr<DatabaseManager> open_database(const std::filesystem::path& data_folder,
                                               const CreateDatabaseManager& create = create_database_manager);

// The exit handler's name for manager.cleanup_database().
inline void close_database(DatabaseManager& manager) { manager.cleanup_database(); }

}  // namespace tovrinax::database
