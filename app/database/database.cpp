#include "database/database.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"
#include "database/commands.hpp"
#include "database/library_index.hpp"
#include "database/manager_log.hpp"
#include "database/migrator.hpp"
#include "platform/paths.hpp"
#include "text/messages.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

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
  if (auto made = platform::ensure_private_dir(folder); !made) throw DatabaseError::from_io(made.error());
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

// How long each checkpoint at exit waits for a lock another program holds: the log left behind is
// copied at the next start, and a session that ends does not wait the whole wait of a write, twice.
constexpr std::chrono::milliseconds exit_checkpoint_wait{2000};

bool looks_damaged(std::string_view error_text) {
  return error_text.find("malformed") != std::string_view::npos || error_text.find("corrupt") != std::string_view::npos;
}

// `code` is read when the call starts, before anything else can change errno.
DatabaseError io_error(std::string_view what, const fs::path& path, int code = errno) {
  return DatabaseError::from_io(fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

std::string unfinished_copy_prefix(const fs::path& destination) { return destination.filename().string() + ".import-"; }

// An empty file of our own beside `destination`, under a name no other copy uses; SQLite reads an
// empty file as an empty database.
fs::path reserve_unfinished_copy(const fs::path& destination) {
  std::random_device random;
  for (;;) {
    auto name = destination.parent_path() / fmt::format("{}{:08x}", unfinished_copy_prefix(destination), random());
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) throw io_error("cannot create", name);
  }
}

void flush_to_disk(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw io_error("cannot open", path);
  bool synced = ::fsync(fd) == 0;
  int sync_errno = errno;
  ::close(fd);
  if (!synced) throw io_error("cannot flush", path, sync_errno);
}

// Renames `from` to `to` unless `to` exists; false when it does.
bool place_without_replacing(const fs::path& from, const fs::path& to) {
  auto placed = platform::rename_without_replacing(from, to);
  if (!placed) throw io_error("cannot rename into place", to, placed.error());
  return *placed;
}

// SQLite's backup of everything `source` holds, its write-ahead log included, into `target`.
void back_up(Connection& source, const fs::path& target_path) {
  auto target = Connection::open(target_path, {.foreign_keys = false});
  // An unfinished copy is thrown away whole, so it needs no journal; it is flushed once complete.
  target.execute_script("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (!backup) throw_sqlite_error(target.handle());
  int stepped = sqlite3_backup_step(backup, -1);
  int finished = sqlite3_backup_finish(backup);
  if (finished != SQLITE_OK) throw_sqlite_error(target.handle());
  if (stepped != SQLITE_DONE) throw DatabaseError::from_sqlite(stepped, sqlite3_errstr(stepped));
}

enum class CheckpointState { done, busy, failed };

struct CheckpointOutcome {
  CheckpointState state = CheckpointState::failed;
  std::int64_t log_frames = 0;     // frames in the write-ahead log
  std::int64_t copied_frames = 0;  // of those, copied into the database file
  std::string error;
};

// A reader that still uses the log does not make the statement fail: SQLite answers with a row
// whose first column says the checkpoint was held up.
CheckpointOutcome checkpoint(Connection& connection) {
  try {
    auto row = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!row.step()) return {.state = CheckpointState::done};
    CheckpointOutcome outcome{.state = row.get<std::int64_t>(0) != 0 ? CheckpointState::busy : CheckpointState::done,
                              .log_frames = row.get<std::int64_t>(1),
                              .copied_frames = row.get<std::int64_t>(2)};
    return outcome;
  } catch (const DatabaseError& error) {
    return {.state = CheckpointState::failed, .error = error.what()};
  }
}

void report(const CheckpointOutcome& outcome, bool retried) {
  switch (outcome.state) {
    case CheckpointState::done:
      LOG_INFO(manager_log_target, "WAL checkpoint completed successfully");
      return;
    case CheckpointState::failed:
      LOG_WARN(manager_log_target, "WAL checkpoint failed (non-fatal): {}", outcome.error);
      return;
    case CheckpointState::busy: {
      auto frames = fmt::format("{} of {} frames copied, {} left", outcome.copied_frames, outcome.log_frames,
                                outcome.log_frames - outcome.copied_frames);
      if (retried) {
        LOG_WARN(manager_log_target,
                 "WAL checkpoint still busy (non-fatal): {}; the write-ahead log stays and is applied at the next start",
                 frames);
      } else {
        LOG_WARN(manager_log_target,
                 "WAL checkpoint busy (non-fatal): a reader still holds the database; {}; trying again once the pool is "
                 "closed",
                 frames);
      }
      return;
    }
  }
}

}  // namespace

Connection open_legacy_library(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found)
    throw DatabaseError::from_io(std::make_error_code(std::errc::no_such_file_or_directory));
  if (error) throw DatabaseError::from_io(error);
  if (status.type() != fs::file_type::regular) throw DatabaseError::from_io(fmt::format("{} is not a file", path.string()));
  auto connection = Connection::open(path, {.read_only = true, .foreign_keys = false});
  bool has_meetings = connection.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meetings'").step();
  if (!has_meetings)
    throw DatabaseError::invalid_data(fmt::format("{} holds no meeting library (it has no meetings table)", path.string()));
  return connection;
}

bool is_not_a_library(const DatabaseError& error) {
  int primary = error.sqlite_code() & 0xff;
  return error.kind() == ErrorKind::invalid_data ||
         (error.kind() == ErrorKind::database && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT));
}

bool copy_library(Connection& source, const fs::path& destination) {
  auto copy = reserve_unfinished_copy(destination);
  try {
    back_up(source, copy);
    flush_to_disk(copy, O_RDONLY);
    if (!place_without_replacing(copy, destination)) {
      ::unlink(copy.c_str());
      return false;
    }
  } catch (...) {
    ::unlink(copy.c_str());
    throw;
  }
  // The rename itself reaches the disk with the folder; a file system that cannot flush a folder
  // still has the whole copy under one of its two names.
  try {
    flush_to_disk(destination.parent_path().empty() ? fs::path(".") : destination.parent_path(), O_RDONLY | O_DIRECTORY);
  } catch (const DatabaseError& error) {
    LOG_WARN(manager_log_target, "{}", error.what());
  }
  return true;
}

void remove_unfinished_copies(const fs::path& data_folder) {
  auto prefix = unfinished_copy_prefix(data_folder / database_file_name);
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(data_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  for (const auto& path : found) {
    if (fs::remove(path, error)) {
      LOG_INFO(manager_log_target, "Removed an unfinished database copy: {}", path.string());
    } else if (error) {
      LOG_WARN(manager_log_target, "Failed to remove an unfinished database copy {}: {}", path.string(), error.message());
    }
  }
}

bool is_first_launch(const fs::path& data_folder) { return !reachable(data_folder / database_file_name); }

std::shared_ptr<DatabaseManager> create_database_manager(const fs::path& database_path, const fs::path& legacy_path,
                                                         LanguageSource language) {
  if (database_path.has_parent_path()) ensure_folder(database_path.parent_path());
  if (!reachable(database_path) && reachable(legacy_path)) {
    LOG_INFO(manager_log_target, "Copying database from {} to {}", legacy_path.string(), database_path.string());
    try {
      auto legacy = open_legacy_library(legacy_path);
      copy_library(legacy, database_path);  // false: a library appeared meanwhile, and is opened below
    } catch (const DatabaseError& error) {
      if (!is_not_a_library(error)) throw;
      // Copying it would only make a library that fails at every start; it stays for a rescue.
      LOG_WARN(manager_log_target, "The legacy file {} is left as it is: {}", legacy_path.string(), error.what());
    }
  }
  if (!reachable(database_path)) {
    LOG_INFO(manager_log_target, "Creating database at {}", database_path.string());
    // The journal mode is kept in the file, so only files created here are put into WAL mode.
    Connection::open(database_path, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
  }
  PoolOptions options{.path = database_path};
  // A write refused at once, because another write came between its read and its own, waited for
  // nothing: it is told as such, not as a lock held for the whole wait.
  options.connection.conflict_message = [language](std::string_view sqlite_text) {
    LOG_WARN(manager_log_target, "A write met another write of the library at once: {}", sqlite_text);
    return lookup_message(language ? language->get() : InterfaceLanguageSetting().get(), "db.writeConflict");
  };
  // A write that another program kept from the library for the whole wait says so in the user's
  // words; SQLite's own text goes to the log.
  options.connection.busy_message = [language = std::move(language)](std::string_view sqlite_text,
                                                                      std::chrono::milliseconds waited) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    LOG_WARN(manager_log_target, "The library stayed locked for {} s: {}", seconds, sqlite_text);
    return lookup_message(language ? language->get() : InterfaceLanguageSetting().get(), "db.busy",
                          {{"seconds", std::to_string(seconds)}});
  };
  auto pool = ConnectionPool::create(std::move(options));
  pool->set_busy_timeout(opening_lock_wait);
  try {
    pool->acquire();  // a file SQLite cannot open fails here, not at a later query
    repair_migration_checksums(*pool, migrations());
    run_migrations(*pool, migrations());
    bool index_complete = false;
    bool ends_stored = false;
    {
      auto connection = pool->acquire();
      prepare_library_indexes(*connection);
      index_complete = text_indexes_complete(*connection);
      ends_stored = meeting_ends_stored(*connection) && meeting_ends_kept(*connection);
    }
    pool->set_busy_timeout(pool->connection_options().busy_timeout);
    auto manager = std::make_shared<DatabaseManager>(std::move(pool));
    if (!index_complete || !ends_stored) manager->start_transcript_index_build();
    return manager;
  } catch (...) {
    if (pool) pool->close();
    throw;
  }
}

namespace {

void build_library_indexes(ConnectionPool& pool, const std::stop_token& stop) {
  try {
    build_transcript_index(pool, stop);
  } catch (const DatabaseError& error) {
    // The search keeps scanning; the next start picks the build up where it stopped.
    LOG_WARN(manager_log_target, "The transcript search index was not completed: {}", error.what());
  }
  // A library from before the stored end times reads its segments for them once, here rather
  // than in its first meeting list.
  try {
    bool stored = true;
    {
      auto connection = pool.acquire();
      stored = meeting_ends_stored(*connection);
    }
    if (!stored && !stop.stop_requested()) prepare_meeting_durations(pool);
    if (!stop.stop_requested()) build_kept_meeting_ends(pool, stop);
  } catch (const DatabaseError& error) {
    LOG_WARN(manager_log_target, "The meetings' end times were not stored: {}", error.what());
  }
}

}  // namespace

void DatabaseManager::start_transcript_index_build() {
  std::lock_guard lock(builder_mutex_);
  if (builder_ended_) return;
  if (builder_running_) {
    build_again_ = true;
    return;
  }
  if (transcript_index_builder_.joinable()) transcript_index_builder_.join();  // it has ended its work
  builder_running_ = true;
  transcript_index_builder_ = std::jthread([this, pool = pool_](std::stop_token stop) {
    // Named after its own work, not after the thread that opened the library.
    set_current_thread_name("library-index");
    for (;;) {
      build_library_indexes(*pool, stop);
      std::lock_guard again(builder_mutex_);
      if (!build_again_ || stop.stop_requested()) {
        builder_running_ = false;
        return;
      }
      build_again_ = false;
    }
  });
}

void DatabaseManager::resume_transcript_index_build() {
  bool complete = true;
  {
    auto connection = pool_->acquire();
    complete = text_indexes_complete(*connection);
  }
  if (!complete) start_transcript_index_build();
}

std::shared_ptr<DatabaseManager> open_database(const fs::path& data_folder, LanguageSource language,
                                               const CreateDatabaseManager& create) {
  ensure_folder(data_folder);
  auto database_path = data_folder / database_file_name;
  auto legacy_path = data_folder / legacy_database_file_name;
  LOG_INFO(manager_log_target, "Database path: {}", database_path.string());
  LOG_INFO(manager_log_target, "Legacy backend DB path: {}", legacy_path.string());
  try {
    auto manager = create(database_path, legacy_path, language);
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
    auto manager = create(database_path, legacy_path, language);
    LOG_INFO(manager_log_target, "Database opened successfully after WAL recovery");
    return manager;
  } catch (const DatabaseError& error) {
    LOG_ERROR(manager_log_target, "Database connection failed even after WAL cleanup: {}", error.what());
    throw;
  }
}

bool DatabaseManager::cleanup_database() {
  LOG_INFO(manager_log_target, "Starting database cleanup...");
  std::jthread builder;
  {
    std::lock_guard lock(builder_mutex_);
    builder_ended_ = true;
    builder = std::move(transcript_index_builder_);
  }
  if (builder.joinable()) {
    builder.request_stop();
    builder.join();
  }
  CheckpointOutcome outcome;
  try {
    auto connection = pool_->acquire();
    // The pool closes after this statement, so its connection keeps the short wait.
    connection->set_busy_timeout(exit_checkpoint_wait);
    outcome = checkpoint(*connection);
  } catch (const DatabaseError& error) {
    outcome.error = error.what();
  }
  report(outcome, false);
  pool_->close();
  LOG_INFO(manager_log_target, "Database connection pool closed");
  if (outcome.state == CheckpointState::busy) {
    // The pool's own readers are gone now, and an outside one may have finished meanwhile.
    try {
      auto options = pool_->connection_options();
      options.busy_timeout = exit_checkpoint_wait;
      auto connection = Connection::open(pool_->path(), options);
      outcome = checkpoint(connection);
    } catch (const DatabaseError& error) {
      outcome = {.state = CheckpointState::failed, .error = error.what()};
    }
    report(outcome, true);
  }
  return outcome.state == CheckpointState::done;
}

}  // namespace tovrinax::database
