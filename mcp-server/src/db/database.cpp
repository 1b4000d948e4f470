#include "db/database.hpp"

#include "records/text_basics.hpp"
#include "server/json_text.hpp"
#include "server/texts.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <set>

namespace tovrinax::mcp {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_connections = 2;
constexpr std::chrono::seconds acquire_timeout{10};
constexpr std::chrono::seconds busy_timeout{5};
// A connection's page cache holds what a call reads of a large library again and again: the pages
// the count of its meetings reads (about 3 MB for 100,000 meetings) and a page of the list. With
// SQLite's 2 MB every call read them again from the file.
constexpr std::int64_t page_cache_kib = 16 * 1024;
// The files left behind are only untidy: an exit never waits long for them.
constexpr std::chrono::seconds cleanup_busy_timeout{1};

std::shared_ptr<Pool> make_pool(const fs::path& path, bool immutable, std::shared_ptr<const std::atomic<bool>> stop) {
  database::PoolOptions options;
  options.path = path;
  options.max_connections = max_connections;
  options.acquire_timeout = acquire_timeout;
  options.connection = {.create = false, .read_only = true, .immutable = immutable, .busy_timeout = busy_timeout,
                        .interrupt = stop, .foreign_keys = false, .page_cache_kib = page_cache_kib};
  // A lock the desktop program (or another) kept for the whole wait is told in the interface
  // language with the next step; SQLite's own text goes to standard error, unless the wait ended
  // because the client cancelled the call.
  options.connection.busy_message = [stop](std::string_view sqlite_text, std::chrono::milliseconds waited) {
    if (!(stop && stop->load())) std::cerr << "tovrinax-mcp: the database stayed locked: " << sqlite_text << "\n";
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    return answer_text("db.busy", {{"seconds", std::to_string(seconds)}});
  };
  return Pool::create(std::move(options));
}

// A WAL database needs its shared-memory file, which a reader creates when it is missing. Where
// that cannot be done (a folder without write access), no writer can use the file either, so it
// is read as unchanging.
bool may_read_as_immutable(const fs::path& path, const database::DatabaseError& error) {
  if ((error.sqlite_code() & 0xFF) != SQLITE_CANTOPEN) return false;
  auto wal = path;
  wal += "-wal";
  std::error_code ec;
  auto size = fs::file_size(wal, ec);
  return ec ? !fs::exists(wal, ec) : size == 0;
}

}  // namespace

namespace {

// SQLite's refusal to roll back the journal, or to recover the write-ahead log, of a writer that
// stopped mid-write: its "attempt to write a readonly database" to a server that only reads.
bool is_unfinished_write(const database::DatabaseError& error) {
  return error.kind() == database::ErrorKind::database &&
         (error.sqlite_code() == SQLITE_READONLY_ROLLBACK || error.sqlite_code() == SQLITE_READONLY_RECOVERY);
}

}  // namespace

void rethrow_if_unreadable_for_now(const std::exception& error) {
  auto* database = dynamic_cast<const database::DatabaseError*>(&error);
  if (database && ((database->is_busy() && database->in_user_words()) || is_unfinished_write(*database))) throw *database;
}

std::string database_failure_text(const std::exception& error, std::string_view lead_key) {
  auto* database = dynamic_cast<const database::DatabaseError*>(&error);
  if (database && database->in_user_words()) return error.what();
  if (database && is_unfinished_write(*database)) return answer_text("db.unfinishedWrite");
  return answer_text(lead_key, {{"error", error.what()}});
}

std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

bool wal_files_present(const fs::path& path) {
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm"}) {
    auto file = path;
    file += suffix;
    if (fs::exists(fs::symlink_status(file, ec))) return true;
  }
  return false;
}

bool wal_files_in_use_elsewhere(const fs::path& path) {
  auto shm = path;
  shm += "-shm";
  int fd = ::open(shm.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // SQLite's unix VFS keeps a read lock on byte 128 of the file (after its eight lock bytes from
  // 120) for as long as a connection has it open. The query takes no lock and sees none of this
  // process's own.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 128;
  probe.l_len = 1;
  bool in_use = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return in_use;
}

void remove_wal_files_of_reading(const fs::path& path) {
  if (!wal_files_present(path)) return;
  // A reader cannot take the database's exclusive lock, which SQLite takes to know that no other
  // program uses the files before it removes them; a connection that may write can, and writes
  // nothing but the checkpoint. Another program's connection keeps that lock from it, and the files.
  try {
    auto connection = database::Connection::open(
        path, {.create = false, .read_only = false, .busy_timeout = cleanup_busy_timeout, .foreign_keys = false});
    connection.execute_script("PRAGMA query_only = ON");
  } catch (const std::exception& error) {
    std::cerr << "tovrinax-mcp: the database's -wal and -shm files stay: " << error.what() << "\n";
  }
}

std::expected<std::shared_ptr<Pool>, std::string> open_readonly_pool(const fs::path& path,
                                                                      std::shared_ptr<const std::atomic<bool>> stop) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    return std::unexpected(answer_text("db.notFound", {{"path", display_path(path)}}));
  }
  auto pool = make_pool(path, false, stop);
  try {
    // Opening the pool opens its first connection, so a file that is no database fails here.
    try {
      auto first = pool->acquire();
    } catch (const database::DatabaseError& error) {
      if (!may_read_as_immutable(path, error)) throw;
      pool->close();
      pool = make_pool(path, true, stop);
      auto first = pool->acquire();
    }
  } catch (const std::exception& error) {
    pool->close();
    return std::unexpected(database_failure_text(error, "db.openFailed"));
  }
  bool has_meetings = false;
  try {
    auto connection = pool->acquire();
    auto statement = connection->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'meetings'");
    has_meetings = statement.step();
  } catch (const std::exception& error) {
    pool->close();
    return std::unexpected(database_failure_text(error, "db.readFailed"));
  }
  if (!has_meetings) {
    pool->close();
    return std::unexpected(answer_text("db.notMirola", {{"path", display_path(path)}}));
  }
  return pool;
}

namespace {

// Whether `table` has every one of `columns`; false when the probe fails (the read that follows
// meets the same fault and answers it), but for a lock kept past the wait, which is thrown again.
bool table_has_columns(Pool& pool, std::string_view table, std::initializer_list<std::string_view> columns,
                       std::string_view purpose) {
  try {
    auto connection = pool.acquire();
    auto statement = connection->query("SELECT name FROM pragma_table_info(?)", table);
    std::set<std::string, std::less<>> present;
    while (statement.step()) present.insert(statement.get<std::string>(0));
    return std::ranges::all_of(columns, [&](std::string_view column) { return present.contains(column); });
  } catch (const std::exception& error) {
    rethrow_if_unreadable_for_now(error);
    std::cerr << "tovrinax-mcp: could not check the " << table << " table for " << purpose << ": " << error.what() << "\n";
    return false;
  }
}

}  // namespace

std::string meetings_deleted_filter(Pool& pool) {
  return table_has_columns(pool, "meetings", {"deleted_at"}, "a trash column") ? "m.deleted_at IS NULL" : "1=1";
}

std::string meetings_folder_column(Pool& pool) {
  return table_has_columns(pool, "meetings", {"folder_path"}, "a folder column") ? "m.folder_path" : "NULL";
}

bool transcripts_have_times(Pool& pool) {
  return table_has_columns(pool, "transcripts", {"audio_start_time", "audio_end_time"}, "its time columns");
}

bool table_exists(Pool& pool, std::string_view name) {
  try {
    auto connection = pool.acquire();
    auto statement = connection->query("SELECT name FROM sqlite_master WHERE name = ?", name);
    return statement.step();
  } catch (const std::exception& error) {
    rethrow_if_unreadable_for_now(error);
    return false;
  }
}

}  // namespace tovrinax::mcp
