// The library's database: the SQLite file in the data folder, the manager that owns its connection
// pool (opening it migrates the schema), and AppState, the managed state through which every
// command reaches the pool. Blocking work: call it from the blocking pool.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace tovrinax::database {

inline constexpr std::string_view database_file_name = "meeting_minutes.sqlite";
inline constexpr std::string_view legacy_database_file_name = "meeting_minutes.db";

// Holds the pool of the database file; every holder of the manager shares its connections.
class DatabaseManager {
 public:
  explicit DatabaseManager(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

  // Completes the transcript search index on a thread of its own, logging progress; the thread
  // ends when the index is complete, and cleanup (or destruction) stops it early. Searches scan
  // until the index is complete. Called again (the indexes were set aside after the start), it
  // starts the thread anew, or has a running one go over its work once more; after cleanup it
  // does nothing.
  void start_transcript_index_build();
  // The same, only when the transcript indexes are not complete: a builder with nothing to do
  // would still write to the library.
  void resume_transcript_index_build();

  // At exit: checkpoints the write-ahead log into the file, truncating it, and closes the pool.
  // A checkpoint that readers hold up is tried once more after the pool's own connections are
  // closed. Never fails: answers whether the log was checkpointed, and logs what happened. Must not
  // be called while holding a connection.
  bool cleanup_database();

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::mutex builder_mutex_;
  bool builder_running_ = false;  // the three under builder_mutex_
  bool build_again_ = false;
  bool builder_ended_ = false;    // by cleanup
  std::jthread transcript_index_builder_;  // destroyed first: it uses the pool and the cells above
};

// Registered once the database is open; a command that needs it cannot run before.
struct AppState {
  static constexpr std::string_view state_name = "AppState";
  std::shared_ptr<DatabaseManager> db_manager;
};

// True when the database file in `data_folder` cannot be reached (absent, or its metadata cannot be
// read); false for any entry of that name, even a folder. Creates and reads nothing else.
bool is_first_launch(const std::filesystem::path& data_folder);

// Fills the file from the legacy file (a copy through copy_library) or creates it (in
// write-ahead-log mode), builds the pool, opens one connection to prove the file readable, then
// repairs checksums and migrates. A legacy file that holds no library is left alone and a new
// file is created. Throws DatabaseError; on failure no connection stays open. A write the library
// stayed locked for is refused in the language `language` holds then (the App's setting; without
// one, Traditional Chinese).
// While it opens, a statement waits only opening_lock_wait for a lock another program holds (the
// user who started the program sees nothing meanwhile); the manager it gives back waits the
// connections' whole wait.
using LanguageSource = std::shared_ptr<const InterfaceLanguageSetting>;
inline constexpr std::chrono::milliseconds opening_lock_wait{5000};
std::shared_ptr<DatabaseManager> create_database_manager(const std::filesystem::path& database_path,
                                                         const std::filesystem::path& legacy_path,
                                                         LanguageSource language = nullptr);

using CreateDatabaseManager = std::function<std::shared_ptr<DatabaseManager>(
    const std::filesystem::path& database_path, const std::filesystem::path& legacy_path, LanguageSource language)>;

// Creates the data folder when missing and opens its database with `create`. When opening fails
// because SQLite finds the file damaged ("malformed" or "corrupt"), the write-ahead log and its
// index are moved aside under a time-stamped name (kept, since the log may hold committed data)
// and opening is tried once more. Throws DatabaseError.
std::shared_ptr<DatabaseManager> open_database(const std::filesystem::path& data_folder, LanguageSource language = nullptr,
                                               const CreateDatabaseManager& create = create_database_manager);

// The exit handler's name for manager.cleanup_database().
inline bool close_database(DatabaseManager& manager) { return manager.cleanup_database(); }

// Opens the library at `path` read-only, as the source of an import; nothing in or beside the file
// is changed. Throws DatabaseError when the file cannot be reached, is no SQLite database, or holds
// no "meetings" table (kind invalid_data).
Connection open_legacy_library(const std::filesystem::path& path);

// True when `error` says that a file is no library at all (no SQLite database, damaged beyond
// opening, or without a "meetings" table), as opposed to a failure of the disk around it.
bool is_not_a_library(const DatabaseError& error);

// Copies the library that `source` holds to `destination` through SQLite's backup, so what was
// committed only in the source's write-ahead log comes along. The copy is written under a
// temporary name beside `destination`, flushed to disk and then renamed: a crash leaves either no
// file or the whole copy, never a part of it. An existing `destination` is never replaced: the copy
// is dropped and false answered. Throws DatabaseError, leaving no temporary file behind.
bool copy_library(Connection& source, const std::filesystem::path& destination);

// Removes what a copy cut off by a crash left beside the database file in `data_folder`.
void remove_unfinished_copies(const std::filesystem::path& data_folder);

}  // namespace tovrinax::database
