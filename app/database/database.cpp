#include "database/database.hpp"

#include "core/log.hpp"
#include "database/manager_log.hpp"
#include "database/migrator.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <system_error>

namespace tovrinax::database {

namespace fs = std::filesystem;

namespace {

// Whether the file system gives metadata for `path` (following a symbolic link).
bool reachable(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

void ensure_folder(const fs::path& folder) {
  if (reachable(folder)) return;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw DatabaseError::from_io(error);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  auto text = path.native();
  text += suffix;
  return text;
}

// Renames a write-ahead-log file out of SQLite's way, keeping it for a manual rescue: it may hold
// transactions that were committed but never copied into the database file.
void move_aside(const fs::path& path, std::string_view label, std::string_view stamp) {
  if (!reachable(path)) return;
  std::error_code error;
  auto taken = [&error](const fs::path& name) { return fs::exists(fs::symlink_status(name, error)); };
  auto target = with_suffix(path, fmt::format(".{}", stamp));
  for (int n = 1; taken(target); ++n) target = with_suffix(path, fmt::format(".{}-{}", stamp, n));
  fs::rename(path, target, error);
  if (error) {
    LOG_WARN(manager_log_target, "Failed to move {} file aside: {}", label, error.message());
  } else {
    LOG_INFO(manager_log_target, "Moved orphaned {} file aside: {} -> {}", label, path.string(), target.string());
  }
}

bool looks_damaged(std::string_view error_text) {
  return error_text.find("malformed") != std::string_view::npos || error_text.find("corrupt") != std::string_view::npos;
}

}  // namespace

bool is_first_launch(const fs::path& data_folder) { return !reachable(data_folder / database_file_name); }

std::shared_ptr<DatabaseManager> create_database_manager(const fs::path& database_path, const fs::path& legacy_path) {
  if (database_path.has_parent_path()) ensure_folder(database_path.parent_path());
  if (!reachable(database_path)) {
    if (reachable(legacy_path)) {
      LOG_INFO(manager_log_target, "Copying database from {} to {}", legacy_path.string(), database_path.string());
      std::error_code error;
      fs::copy_file(legacy_path, database_path, error);
      if (error) throw DatabaseError::from_io(error);
    } else {
      LOG_INFO(manager_log_target, "Creating database at {}", database_path.string());
      // The journal mode is kept in the file, so only files created here are put into WAL mode.
      Connection::open(database_path, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
    }
  }
  auto pool = ConnectionPool::create(PoolOptions{.path = database_path});
  try {
    pool->acquire();  // a file SQLite cannot open fails here, not at a later query
    repair_migration_checksums(*pool, migrations());
    run_migrations(*pool, migrations());
  } catch (...) {
    pool->close();
    throw;
  }
  return std::make_shared<DatabaseManager>(std::move(pool));
}

std::shared_ptr<DatabaseManager> open_database(const fs::path& data_folder, const CreateDatabaseManager& create) {
  ensure_folder(data_folder);
  auto database_path = data_folder / database_file_name;
  auto legacy_path = data_folder / legacy_database_file_name;
  LOG_INFO(manager_log_target, "Database path: {}", database_path.string());
  LOG_INFO(manager_log_target, "Legacy backend DB path: {}", legacy_path.string());
  try {
    auto manager = create(database_path, legacy_path);
    LOG_INFO(manager_log_target, "Database opened successfully");
    return manager;
  } catch (const DatabaseError& error) {
    if (!looks_damaged(error.what())) {
      LOG_ERROR(manager_log_target, "Database connection failed: {}", error.what());
      throw;
    }
    LOG_WARN(manager_log_target, "Database appears corrupted, likely due to orphaned WAL file. Attempting recovery...");
    LOG_WARN(manager_log_target, "Error details: {}", error.what());
  }
  auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  move_aside(with_suffix(database_path, "-wal"), "WAL", stamp);
  move_aside(with_suffix(database_path, "-shm"), "SHM", stamp);
  LOG_INFO(manager_log_target, "Retrying database connection after WAL cleanup...");
  try {
    auto manager = create(database_path, legacy_path);
    LOG_INFO(manager_log_target, "Database opened successfully after WAL recovery");
    return manager;
  } catch (const DatabaseError& error) {
    LOG_ERROR(manager_log_target, "Database connection failed even after WAL cleanup: {}", error.what());
    throw;
  }
}

void DatabaseManager::cleanup_database() {
  LOG_INFO(manager_log_target, "Starting database cleanup...");
  try {
    auto connection = pool_->acquire();
    connection->execute_script("PRAGMA wal_checkpoint(TRUNCATE)");
    LOG_INFO(manager_log_target, "WAL checkpoint completed successfully");
  } catch (const DatabaseError& error) {
    LOG_WARN(manager_log_target, "WAL checkpoint failed (non-fatal): {}", error.what());
  }
  pool_->close();
  LOG_INFO(manager_log_target, "Database connection pool closed");
}

}  // namespace tovrinax::database
