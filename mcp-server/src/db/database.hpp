// The desktop program's database as tovrinax-mcp reaches it: a small read-only connection pool,
// opened on first need and never used to write, and the probes with which every reader copes
// with databases of older versions.
#pragma once

#include "database/sqlite/pool.hpp"

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovrinax::mcp {

using Pool = database::ConnectionPool;

// Opens `path` read-only and checks that it is a Mirola database; the error is the text the
// tool call reports. While `stop` holds true, the pool's statements stop as interrupted.
std::expected<std::shared_ptr<Pool>, std::string> open_readonly_pool(const std::filesystem::path& path,
                                                                      std::shared_ptr<const std::atomic<bool>> stop = {});

// Whether SQLite's write-ahead log or shared-memory file of the database at `path` lies beside it.
bool wal_files_present(const std::filesystem::path& path);

// Whether another process has the database's shared-memory file open, as every SQLite connection
// to a database in write-ahead mode has (it keeps a read lock on the file's recovery byte).
bool wal_files_in_use_elsewhere(const std::filesystem::path& path);

// Once this server's connections to `path` are closed: takes away the write-ahead log and
// shared-memory files beside it, as SQLite does when the last connection that may write closes (a
// checkpoint, then both files removed), and leaves them where another program still uses the
// database.
void remove_wal_files_of_reading(const std::filesystem::path& path);

// "m.deleted_at IS NULL" when `meetings` has the trash column, else "1=1" (also when the probe
// fails, but for a lock kept past the wait or a write left unfinished, which it throws); for
// queries whose meetings table carries the alias m.
std::string meetings_deleted_filter(Pool& pool);

// "m.folder_path" when `meetings` has the recording-folder column, else "NULL" (also when the
// probe fails); for queries whose meetings table carries the alias m.
std::string meetings_folder_column(Pool& pool);

// True when `transcripts` has the recording-time columns audio_start_time and audio_end_time,
// which the first versions' databases lack; false also when the probe fails. Queries put NULL in
// their place then: the lines have no times, and the meetings no length.
bool transcripts_have_times(Pool& pool);

// True when the schema holds an object of exactly that name (any type); false when not or when
// the lookup fails.
bool table_exists(Pool& pool, std::string_view name);

// The probes below answer "absent" when their query fails, except for a lock kept past the wait
// and a write that Mirola left unfinished: a library without projects or without a trash would be
// a false answer, and the read that follows would meet the same fault. This throws such an error
// again.
void rethrow_if_unreadable_for_now(const std::exception& error);

// What a failure of the library says to the assistant: a lock kept past the wait, and a write that
// Mirola left unfinished (which a reader must undo first, and this one may not), in their own
// words; any other failure in the words of `lead_key` ("{error}": SQLite's text).
std::string database_failure_text(const std::exception& error, std::string_view lead_key);

// A path as text: bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tovrinax::mcp
