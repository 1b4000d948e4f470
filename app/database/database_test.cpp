/*
 * Drives the library's opening, import, copying and closing against real files, with each test
 * working in a temporary folder of its own. A test calls the public functions and then judges the
 * outcome from SQL read through the manager's pool, the bytes and names left on disk, and the log
 * lines caught by LogCapture. The capture has to exist before the call whose messages are counted,
 * and its counts add up over its whole life. Managers are closed before files are compared or
 * reopened, because closing moves the write-ahead log into the database file.
 */
#include "database/database.hpp"

#include "database/migrator.hpp"
#include "testing/database_log.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovrinax::database {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// Binary mode keeps the bytes exactly as stored, so two reads can be compared for equality. A file
// that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and the next line can already read the file.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Takes the first column of the first row. The statement and the connection are released on
// return, so the caller holds no connection afterwards and may close the database next; T
// therefore has to own its value, as std::string and int do.
template <class T>
T scalar(DatabaseManager& manager, std::string_view sql) {
  auto connection = manager.pool()->acquire();
  auto row = connection->query(sql);
  EXPECT_TRUE(row.step()) << sql;
  return row.get<T>(0);
}

// Every bookkeeping row, as text, to see that a later open changed nothing.
std::string bookkeeping(DatabaseManager& manager) {
  // A migration run again would show in installed_on or execution_time even if its checksum stayed
  // the same. The checksum is a blob, so hex() makes it text; char(10) puts each migration on its
  // own line.
  return scalar<std::string>(manager,
                             "SELECT group_concat(version || '|' || description || '|' || installed_on || '|' || success "
                             "|| '|' || hex(checksum) || '|' || execution_time, char(10)) FROM _schema_migrations");
}

// Lists one level only, so a subfolder appears as a single name. Directory iteration has no fixed
// order; sorting is what lets callers compare against a literal list.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(OpenDatabase, creates_the_folder_and_a_migrated_file_in_wal_mode_and_a_second_open_changes_nothing) {
  TempDir dir;
  // Two levels are missing here, so opening has to create the parent as well as the data folder.
  auto folder = dir / "new" / "com.tovrinax.app";
  LogCapture log;
  auto manager = open_database(folder);

  EXPECT_TRUE(fs::is_regular_file(folder / "meeting_minutes.sqlite"));
  EXPECT_EQ(scalar<std::string>(*manager, "PRAGMA journal_mode"), "wal");
  // As many successful rows as there are known migrations means that a new file runs through the
  // whole list.
  EXPECT_EQ(scalar<int>(*manager, "SELECT count(*) FROM _schema_migrations WHERE success = 1"),
            static_cast<int>(migrations().size()));
  EXPECT_EQ(log.count("INFO", fmt::format("Creating database at {}", (folder / "meeting_minutes.sqlite").string())), 1u);
  EXPECT_EQ(log.count("INFO", fmt::format("Legacy backend DB path: {}", (folder / "meeting_minutes.db").string())), 1u);
  EXPECT_EQ(log.count("INFO", "Database opened successfully"), 1u);
  auto first = bookkeeping(*manager);
  // The first manager must be closed here so that the second open starts from the file alone, with
  // no connection of the first still in use.
  close_database(*manager);

  auto again = open_database(folder);
  EXPECT_EQ(bookkeeping(*again), first);
  // The capture spans both opens: the first logged the line once, so a total still at 1 shows that
  // the second did not log it.
  EXPECT_EQ(log.count("INFO", "Creating database at"), 1u) << "the existing file is opened, not created";
  close_database(*again);
}

TEST(OpenDatabase, copies_the_legacy_file_only_when_the_database_is_missing_and_never_changes_it) {
  TempDir dir;
  {
    // The legacy table has four columns and no bookkeeping table, so everything else asserted
    // below, such as share_level and search_dirty, must come from the migrations. The enclosing
    // scope closes this connection before the file's bytes are recorded.
    auto legacy = Connection::open(dir / "meeting_minutes.db", {.create = true});
    legacy.execute_script(
        "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
        "NULL); INSERT INTO meetings VALUES ('meeting-1', 'Old', '2025-01-01T00:00:00+00:00', "
        "'2025-01-01T00:00:00+00:00');");
  }
  auto legacy_bytes = read_file(dir / "meeting_minutes.db");
  LogCapture log;
  auto manager = open_database(dir.path());
  EXPECT_EQ(scalar<std::string>(*manager, "SELECT title FROM meetings WHERE id = 'meeting-1'"), "Old");
  EXPECT_EQ(scalar<std::string>(*manager, "SELECT meeting_id FROM search_dirty"), "meeting-1")
      << "an upgraded database queues its meetings for the search index";
  EXPECT_EQ(scalar<int>(*manager, "SELECT share_level FROM meetings"), 1);
  EXPECT_EQ(log.count("INFO", fmt::format("Copying database from {} to {}", (dir / "meeting_minutes.db").string(),
                                          (dir / "meeting_minutes.sqlite").string())),
            1u);
  close_database(*manager);
  EXPECT_EQ(read_file(dir / "meeting_minutes.db"), legacy_bytes);

  // The legacy file is now plain text. That the second open still finds "Old" and logs no further
  // copy shows that an existing database file keeps the legacy one out of play.
  write_file(dir / "meeting_minutes.db", "not read any more");
  auto again = open_database(dir.path());
  EXPECT_EQ(scalar<std::string>(*again, "SELECT title FROM meetings"), "Old");
  EXPECT_EQ(log.count("INFO", "Copying database"), 1u);
  close_database(*again);
}

TEST(OpenDatabase, a_legacy_file_that_holds_no_library_is_left_alone_and_a_new_database_is_created) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  // Two ways of being no library: bytes that SQLite cannot read as a database, and a valid
  // database without a meetings table. Both must lead to the same result, a new empty library and
  // one warning.
  for (const auto& c : std::vector<Case>{
           {"text", [](const fs::path& p) { write_file(p, std::string(8192, 'x')); }},
           {"database of something else",
            [](const fs::path& p) { Connection::open(p, {.create = true}).execute_script("CREATE TABLE notes (x)"); }},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "meeting_minutes.db");
    auto legacy_bytes = read_file(dir / "meeting_minutes.db");
    LogCapture log;
    auto manager = open_database(dir.path());
    EXPECT_EQ(scalar<int>(*manager, "SELECT count(*) FROM meetings"), 0);
    EXPECT_EQ(scalar<std::string>(*manager, "PRAGMA journal_mode"), "wal") << "a file of our own";
    EXPECT_EQ(log.count("WARN", "is left as it is: "), 1u);
    EXPECT_EQ(log.count("INFO", "Creating database at"), 1u);
    close_database(*manager);
    // Checked after closing, so a change made at any point between opening and cleanup would be
    // seen.
    EXPECT_EQ(read_file(dir / "meeting_minutes.db"), legacy_bytes);
  }
}

TEST(CopyLibrary, copies_what_only_the_write_ahead_log_holds_and_leaves_the_source_as_it_was) {
  TempDir dir;
  // The legacy library sits in a subfolder so that opening `dir` later cannot pick it up as the
  // legacy file; the rows found then can only come from the copy.
  auto legacy = dir / "old" / "meeting_minutes.db";
  testing::make_legacy_with_rows_in_its_log(legacy);
  auto file_bytes = read_file(legacy);
  auto log_bytes = read_file(legacy.string() + "-wal");
  {
    // What a plain copy of the file alone would have brought over.
    fs::copy_file(legacy, dir / "file-alone.db");
    auto alone = Connection::open(dir / "file-alone.db");
    auto count = alone.query("SELECT count(*) FROM meetings");
    ASSERT_TRUE(count.step());
    // Checks the fixture itself: the file alone holds one meeting and the second lives in the log.
    // Without this, the test could pass with a copy that ignores the log.
    ASSERT_EQ(count.get<int>(0), 1);
  }
  {
    // The scope closes the source before its files are compared, so a change made on closing would
    // be noticed too. An ordinary last connection would fold the log into the file and delete it.
    auto source = open_legacy_library(legacy);
    EXPECT_TRUE(copy_library(source, dir / "meeting_minutes.sqlite"));
  }
  auto manager = open_database(dir.path());
  // The inner query fixes the order by id, as group_concat on its own promises none.
  EXPECT_EQ(scalar<std::string>(*manager, "SELECT group_concat(title, '|') FROM (SELECT title FROM meetings ORDER BY id)"),
            "In the file|Only in the log");
  close_database(*manager);
  EXPECT_EQ(read_file(legacy), file_bytes);
  EXPECT_EQ(read_file(legacy.string() + "-wal"), log_bytes);
  // The missing "-wal" and "-shm" names also show that closing the manager left nothing of its log
  // beside the new file.
  EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"file-alone.db", "meeting_minutes.sqlite", "old"}))
      << "no temporary file stays behind";
}

TEST(CopyLibrary, never_replaces_a_library_and_refuses_what_is_no_library) {
  TempDir dir;
  auto legacy = dir / "meeting_minutes.db";
  testing::make_legacy_with_rows_in_its_log(legacy);
  // The destination only has to exist; its content is not even a database. Comparing the text
  // afterwards shows that the refused copy did not touch it.
  write_file(dir / "meeting_minutes.sqlite", "the library in use");
  {
    auto source = open_legacy_library(legacy);
    EXPECT_FALSE(copy_library(source, dir / "meeting_minutes.sqlite"));
  }
  EXPECT_EQ(read_file(dir / "meeting_minutes.sqlite"), "the library in use");

  write_file(dir / "hostname", "computer\n");
  Connection::open(dir / "other.db", {.create = true}).execute_script("CREATE TABLE notes (x)");
  struct Case {
    fs::path path;
    std::string error;
  };
  // The first two paths can be read but hold no library; the last two fail before any content is
  // looked at, one being absent and the other a folder. is_not_a_library must tell these pairs
  // apart.
  for (const auto& c : std::vector<Case>{
           {dir / "hostname", "error returned from database: (code: 26) file is not a database"},
           {dir / "other.db", "encountered unexpected or invalid data: " + (dir / "other.db").string() +
                                  " holds no meeting library (it has no meetings table)"},
           {dir / "absent.db", "error communicating with database: No such file or directory"},
           {dir.path(), "error communicating with database: " + dir.path().string() + " is not a file"},
       }) {
    try {
      open_legacy_library(c.path);
      // Records the failure without leaving the loop, so the remaining paths are still tried.
      ADD_FAILURE() << "opened " << c.path;
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.what(), c.error);
      EXPECT_EQ(is_not_a_library(error), c.path.filename() == "hostname" || c.path.filename() == "other.db") << c.path;
    }
  }
  EXPECT_EQ(read_file(dir / "hostname"), "computer\n");
}

TEST(RemoveUnfinishedCopies, removes_only_what_a_cut_off_copy_left) {
  TempDir dir;
  // The first two names are the database file name followed by ".import-" and a suffix, and they
  // must go. The others are near misses: the database, its log, the legacy file, and an import
  // name with another base.
  for (std::string name : {"meeting_minutes.sqlite.import-0badc0de", "meeting_minutes.sqlite.import-1", "meeting_minutes.sqlite",
                           "meeting_minutes.sqlite-wal", "meeting_minutes.db", "notes.import-2"})
    write_file(dir / name, "x");
  LogCapture log;
  remove_unfinished_copies(dir.path());
  EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"meeting_minutes.db", "meeting_minutes.sqlite",
                                                        "meeting_minutes.sqlite-wal", "notes.import-2"}));
  EXPECT_EQ(log.count("INFO", "Removed an unfinished database copy: "), 2u);
  remove_unfinished_copies(dir / "absent");  // nothing to do, nothing thrown
}

// Fails the first attempt the way SQLite reports a damaged file, then opens for real.
struct FlakyCreate {
  // Left empty, no failure is injected and the struct merely counts real attempts.
  std::string first_error;
  int calls = 0;
  std::shared_ptr<DatabaseManager> operator()(const fs::path& database, const fs::path& legacy, LanguageSource language) {
    // The count rises before the test, so the injected error can hit the first call only. Code 11
    // is SQLite's SQLITE_CORRUPT.
    if (++calls == 1 && !first_error.empty()) throw DatabaseError::from_sqlite(11, first_error);
    return create_database_manager(database, legacy, std::move(language));
  }
};

TEST(OpenDatabase, moves_a_damaging_write_ahead_log_aside_and_retries_once) {
  TempDir dir;
  // There is no database file, only its log and index, so the retry has to create a fresh library
  // once these are out of the way.
  write_file(dir / "meeting_minutes.sqlite-wal", "stale log");
  write_file(dir / "meeting_minutes.sqlite-shm", "stale index");
  LogCapture log;
  FlakyCreate create{"database disk image is malformed"};
  // std::function copies what it is given. std::ref makes it call this very object, so that
  // `calls` can be read afterwards.
  auto manager = open_database(dir.path(), nullptr, std::ref(create));
  EXPECT_EQ(create.calls, 2);
  EXPECT_EQ(scalar<int>(*manager, "SELECT count(*) FROM meeting_types"), 8);

  std::vector<std::string> kept_wal, kept_shm;
  for (const auto& name : entries(dir.path())) {
    // The new name carries a time stamp, so it is matched by its prefix. The trailing dot matters:
    // the manager is still open and may have a live "-wal" file of its own, which must not be
    // counted.
    if (name.string().starts_with("meeting_minutes.sqlite-wal.")) kept_wal.push_back(read_file(dir / name.string()));
    if (name.string().starts_with("meeting_minutes.sqlite-shm.")) kept_shm.push_back(read_file(dir / name.string()));
  }
  EXPECT_EQ(kept_wal, std::vector<std::string>{"stale log"}) << "the log is kept, not deleted";
  EXPECT_EQ(kept_shm, std::vector<std::string>{"stale index"});
  EXPECT_EQ(log.count("WARN", "Database appears corrupted, likely due to orphaned WAL file. Attempting recovery..."), 1u);
  EXPECT_EQ(log.count("WARN", "Error details: error returned from database: (code: 11) database disk image is malformed"),
            1u);
  EXPECT_EQ(log.count("INFO", "Moved orphaned WAL file aside: "), 1u);
  EXPECT_EQ(log.count("INFO", "Moved orphaned SHM file aside: "), 1u);
  EXPECT_EQ(log.count("INFO", "Retrying database connection after WAL cleanup..."), 1u);
  EXPECT_EQ(log.count("INFO", "Database opened successfully after WAL recovery"), 1u);
  close_database(*manager);
}

TEST(OpenDatabase, retries_after_damage_even_without_log_files_and_reports_a_second_failure) {
  TempDir dir;
  // The first attempt fails with the injected "corrupt" error and never reaches this file; the
  // second is real and meets these bytes. The error that comes out must therefore be the second
  // one, code 26.
  write_file(dir / "meeting_minutes.sqlite", std::string(8192, '\x01'));  // damage in the file itself
  LogCapture log;
  FlakyCreate create{"database corrupt at page 2"};
  try {
    open_database(dir.path(), nullptr, std::ref(create));
    FAIL() << "opened a file that is not a database";
  } catch (const DatabaseError& error) {
    // Both sides are C strings, so EXPECT_STREQ is needed to compare the text and not the
    // pointers.
    EXPECT_STREQ(error.what(), "error returned from database: (code: 26) file is not a database");
  }
  EXPECT_EQ(create.calls, 2);
  // With no log or index present nothing is moved, yet the retry still takes place.
  EXPECT_EQ(log.count("INFO", "Moved orphaned"), 0u);
  EXPECT_EQ(log.count("ERROR",
                      "Database connection failed even after WAL cleanup: error returned from database: (code: 26) file "
                      "is not a database"),
            1u);
}

TEST(OpenDatabase, gives_back_other_failures_without_touching_any_file) {
  TempDir dir;
  const std::string garbage(8192, '\x01');
  write_file(dir / "meeting_minutes.sqlite", garbage);
  LogCapture log;
  // No injected error: the first call is already the real opening, and it fails on the garbage
  // bytes.
  FlakyCreate create;
  EXPECT_THROW(open_database(dir.path(), nullptr, std::ref(create)), DatabaseError);
  EXPECT_EQ(create.calls, 1) << "\"file is not a database\" is not damage the log can explain";
  // A moved log, a new log or a replacement database would each add a name to this list.
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"meeting_minutes.sqlite"});
  EXPECT_EQ(read_file(dir / "meeting_minutes.sqlite"), garbage);
  EXPECT_EQ(log.count("ERROR", "Database connection failed: error returned from database: (code: 26) file is not a database"),
            1u);
}

TEST(OpenDatabase, fails_on_a_modified_migration_and_leaves_no_connection_open) {
  TempDir dir;
  // Opening and closing at once leaves a fully migrated file. The temporary pointer keeps the
  // manager alive until close_database has returned.
  close_database(*open_database(dir.path()));
  {
    auto connection = Connection::open(dir / "meeting_minutes.sqlite");
    // Opening repairs checksums before it migrates, so this also shows that a checksum of one zero
    // byte is refused and not repaired. The scope closes the connection, which keeps its own log
    // from upsetting the check at the end.
    connection.execute("UPDATE _schema_migrations SET checksum = x'00' WHERE version = ?1", migrations().back().version);
  }
  try {
    open_database(dir.path());
    FAIL() << "opened";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.what(), fmt::format("migration {} was previously applied but has been modified",
                                        migrations().back().version));
  }
  // SQLite deletes the log when the last connection closes, so a log still present would betray a
  // connection left open by the failed attempt.
  EXPECT_FALSE(fs::exists(dir / "meeting_minutes.sqlite-wal")) << "the pool must be released on failure";
}

TEST(IsFirstLaunch, is_true_only_when_the_database_file_cannot_be_reached) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path&)> prepare;  // answers the data folder to ask about
    bool first_launch;
  };
  std::vector<Case> cases = {
      {"empty folder", [](const fs::path& f) { return f; }, true},
      {"missing folder", [](const fs::path& f) { return f / "absent"; }, true},
      {"file present",
       [](const fs::path& f) {
         write_file(f / "meeting_minutes.sqlite", "");
         return f;
       },
       false},
      {"folder of that name",
       [](const fs::path& f) {
         fs::create_directory(f / "meeting_minutes.sqlite");
         return f;
       },
       false},
      {"dangling link",
       [](const fs::path& f) {
         // The link itself exists but its target does not. Looking at the file follows the link,
         // so this counts as a database that cannot be reached.
         fs::create_symlink(f / "gone", f / "meeting_minutes.sqlite");
         return f;
       },
       true},
      {"only the legacy file",
       [](const fs::path& f) {
         write_file(f / "meeting_minutes.db", "");
         return f;
       },
       true},
  };
  for (const auto& c : cases) {
    auto folder = dir / c.name;
    fs::create_directories(folder);
    auto asked = c.prepare(folder);
    // Lists the case's own folder and not `asked`, which for "missing folder" does not exist and
    // could not be iterated. Listing the parent also reveals whether "absent" was created by the
    // question.
    auto before = entries(folder);
    EXPECT_EQ(is_first_launch(asked), c.first_launch) << c.name;
    EXPECT_EQ(entries(folder), before) << c.name << ": nothing is created";
  }
}

TEST(CloseDatabase, checkpoints_the_log_closes_the_pool_and_never_fails) {
  TempDir dir;
  auto manager = open_database(dir.path());
  {
    // The scope hands the connection back before cleanup, which must not run while the caller
    // holds one.
    auto connection = manager->pool()->acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'c', 'u')");
  }
  LogCapture log;
  manager->cleanup_database();
  EXPECT_EQ(log.count("INFO", "Starting database cleanup..."), 1u);
  EXPECT_EQ(log.count("INFO", "WAL checkpoint completed successfully"), 1u);
  EXPECT_EQ(log.count("INFO", "Database connection pool closed"), 1u);
  // Both outcomes are fine: the checkpoint truncates the log to nothing, and closing the last
  // connection may remove it altogether.
  EXPECT_TRUE(!fs::exists(dir / "meeting_minutes.sqlite-wal") || fs::file_size(dir / "meeting_minutes.sqlite-wal") == 0);
  {
    // The pool is closed by now, so a connection outside it does the reading. With the log empty
    // or gone, the row can only come from the database file.
    auto reopened = Connection::open(dir / "meeting_minutes.sqlite");
    auto count = reopened.query("SELECT count(*) FROM meetings");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.get<int>(0), 1) << "the write reached the file";
  }

  try {
    // The manager still hands out its pool after cleanup; it is acquiring from it that throws. The
    // second cleanup below runs into the same error, turns it into a warning and answers false.
    manager->pool()->acquire();
    FAIL() << "acquired from a closed pool";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "attempted to acquire a connection on a closed pool");
  }
  EXPECT_FALSE(close_database(*manager)) << "a second cleanup only logs";
  EXPECT_EQ(log.count("WARN", "WAL checkpoint failed (non-fatal): attempted to acquire a connection on a closed pool"), 1u);
}

TEST(CloseDatabase, a_checkpoint_held_up_by_one_of_the_pools_own_readers_succeeds_once_the_pool_is_closed) {
  TempDir dir;
  auto manager = testing::manager_with_rows_in_the_log(dir.path());
  // Held by pointer so that the task can give the connection back at a moment of its choosing.
  // BEGIN alone takes no snapshot; the SELECT does, and from then on this reader holds up a
  // checkpoint that wants to truncate the log.
  auto reader = std::make_unique<PooledConnection>(manager->pool()->acquire());
  (**reader).execute_script("BEGIN; SELECT count(*) FROM meetings;");
  LogCapture log;
  // A task still reading at exit: it finishes its read a little later.
  std::jthread task([&] {
    while (log.count("WARN", "WAL checkpoint busy") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (**reader).execute_script("COMMIT");
    // The read ends first, then the connection goes back. Since the task waited for the busy
    // warning, the first checkpoint has certainly failed by now, and success must come from the
    // attempt made after the pool's connections are closed.
    reader.reset();
  });

  EXPECT_TRUE(manager->cleanup_database());
  auto text = log.text();
  auto busy = text.find("WAL checkpoint busy (non-fatal)");
  auto closed = text.find("Database connection pool closed");
  auto done = text.find("WAL checkpoint completed successfully");
  ASSERT_NE(busy, std::string::npos) << text;
  ASSERT_NE(done, std::string::npos) << text;
  EXPECT_LT(busy, closed);
  // This also catches a missing "closed" line: find then gives npos, the largest value, which
  // passes the check above but cannot be less than `done`. That is why only the other two
  // positions are asserted beforehand.
  EXPECT_LT(closed, done);
  auto wal = dir / "meeting_minutes.sqlite-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

// The user's words for a busy library tell a write refused at once, because another came between
// its read and its own, from a lock that another program held for the whole wait.
TEST(OpenDatabase, a_write_refused_at_once_is_not_told_as_a_library_locked_for_the_whole_wait) {
  TempDir dir;
  auto language = std::make_shared<InterfaceLanguageSetting>();
  // Set to English so that the refusal can be compared with the English message; without a setting
  // it would come in Traditional Chinese.
  language->set(InterfaceLanguage::en);
  auto manager = open_database(dir.path(), language);
  {
    auto reader = manager->pool()->acquire();
    Transaction deferred(*reader);
    // The first read fixes the transaction's snapshot. The commit on the other connection then
    // makes it stale, and in write-ahead-log mode SQLite refuses a write from a stale snapshot at
    // once, since waiting could not help.
    reader->query("SELECT count(*) FROM meetings").step();
    {
      auto other = manager->pool()->acquire();
      // Runs outside any explicit transaction, so it is committed when the call returns. An open
      // reader does not block a writer in write-ahead-log mode.
      other->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('a', 't', 'c', 'u')");
    }
    try {
      reader->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('b', 't', 'c', 'u')");
      ADD_FAILURE() << "the write on a stale snapshot went through";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), lookup_message(InterfaceLanguage::en, "db.writeConflict"));
    }
  }
  // By now the scope has ended the transaction and then released its connection, in that order, as
  // closing requires that the caller holds none.
  close_database(*manager);
}

}  // namespace
}  // namespace tovrinax::database
