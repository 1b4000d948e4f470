// A meeting library written the way the desktop program's schema stores it, with the parts that
// older versions lack left out on request, and the server's tools called on it read-only.
#pragma once

#include "database/sqlite/sqlite.hpp"
#include "db/database.hpp"
#include "meeting_search/text_analysis.hpp"
#include "testing/temp_dir.hpp"
#include "tools/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tovrinax::mcp::testing {

// Each flag is on by default, so Library() builds the full schema and a test turns off just what
// its older database lacked. The tables meetings, transcripts and summary_processes are created
// whatever the flags say. Designated initializers must name the flags in the order they are
// declared here.
struct Schema {
  bool trash = true;           // meetings.deleted_at
  bool speaker_column = true;  // transcripts.speaker
  // The table that gives a speaker key its display name within one meeting.
  bool speakers = true;
  bool notes = true;
  bool search_index = true;  // search_chunks, search_fts, search_dirty
  bool index_keeps_marks = true;  // false: the index of the versions that cut words at combining marks
  // Covers four tables together: projects, project_meetings, project_versions and
  // project_item_overrides.
  bool projects = true;
  bool folders = true;  // meetings.folder_path
  bool times = true;    // transcripts.audio_start_time, audio_end_time
};

// Holds two ways into one database file: the helpers write through db_, and the tools read through
// a read-only pool on the same path. The helpers insert plain rows with no foreign keys behind
// them, so a test may store a version or a mark for a meeting or item that does not exist. A
// helper whose table was turned off in Schema has nothing to write to and must not be called.
class Library {
 public:
  explicit Library(Schema schema = {}) : path_(dir_ / "meeting_minutes.sqlite"), times_(schema.times) {
    db_ = database::Connection::open(path_, {.create = true});
    // WAL lets the pool read while this connection stays open for writing. With synchronous off
    // SQLite does not wait for the disk, which is fine for data that is deleted after the test.
    db_->execute_script("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;");
    // The optional columns are appended to the statement, so a schema without them has no such
    // column at all, which is different from a column full of nulls.
    db_->execute_script(std::string("CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, "
                                    "updated_at TEXT NOT NULL") +
                        (schema.trash ? ", deleted_at TEXT" : "") + (schema.folders ? ", folder_path TEXT" : "") + ");");
    db_->execute_script(std::string("CREATE TABLE transcripts (id TEXT PRIMARY KEY, meeting_id TEXT NOT NULL, "
                                    "transcript TEXT NOT NULL, timestamp TEXT NOT NULL") +
                        (schema.times ? ", audio_start_time REAL, audio_end_time REAL" : "") +
                        (schema.speaker_column ? ", speaker TEXT" : "") + ");");
    db_->execute_script(
        "CREATE TABLE summary_processes (meeting_id TEXT PRIMARY KEY, status TEXT NOT NULL, created_at TEXT NOT NULL, "
        "updated_at TEXT NOT NULL, error TEXT, result TEXT);");
    if (schema.speakers)
      db_->execute_script(
          "CREATE TABLE speakers (meeting_id TEXT NOT NULL, speaker_key TEXT NOT NULL, display_name TEXT, "
          "PRIMARY KEY (meeting_id, speaker_key));");
    if (schema.notes)
      db_->execute_script(
          "CREATE TABLE meeting_notes (meeting_id TEXT PRIMARY KEY NOT NULL, notes_markdown TEXT, notes_json TEXT, "
          "created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');");
    // "L* N* Co" are the categories unicode61 takes as word characters by default; adding "M*"
    // keeps combining marks inside a word instead of cutting there. The doubled quotes are needed
    // because the category list is a quoted value inside an SQL string that is itself quoted.
    if (schema.search_index)
      db_->execute_script(std::string(R"(
        CREATE TABLE search_chunks (id INTEGER PRIMARY KEY, meeting_id TEXT NOT NULL, kind TEXT NOT NULL,
          seq INTEGER NOT NULL, text TEXT NOT NULL, start_time REAL, end_time REAL, segment_ids TEXT);
        CREATE TABLE search_dirty (meeting_id TEXT PRIMARY KEY);
        CREATE VIRTUAL TABLE search_fts USING fts5(body, title, tokenize = )") +
                          (schema.index_keeps_marks ? "'unicode61 remove_diacritics 2 categories ''L* N* Co M*'''"
                                                    : "'unicode61 remove_diacritics 2'") +
                          ");");
    // meeting_id is the primary key of project_meetings, so a meeting belongs to one project at
    // most. project_versions has no such rule on seq: two versions may share a number, and their
    // growing id tells them apart.
    if (schema.projects)
      db_->execute_script(R"(
        CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL,
          updated_at TEXT NOT NULL, next_item_seq INTEGER NOT NULL DEFAULT 1, last_error TEXT);
        CREATE TABLE project_meetings (meeting_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, added_at TEXT NOT NULL DEFAULT '');
        CREATE TABLE project_versions (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id TEXT NOT NULL, seq INTEGER NOT NULL,
          meeting_id TEXT NOT NULL, meeting_title TEXT NOT NULL DEFAULT '', meeting_date TEXT NOT NULL,
          summary_fingerprint TEXT NOT NULL DEFAULT '', items_json TEXT NOT NULL, update_json TEXT NOT NULL,
          model TEXT, created_at TEXT NOT NULL, superseded_at TEXT);
        CREATE TABLE project_item_overrides (project_id TEXT NOT NULL, item_id TEXT NOT NULL, status TEXT NOT NULL,
          updated_at TEXT NOT NULL DEFAULT '', PRIMARY KEY (project_id, item_id));)");
  }

  const std::filesystem::path& path() const { return path_; }
  database::Connection& db() { return *db_; }
  // For states the helpers below do not offer, such as a changed or removed row.
  void sql(std::string_view script) { db_->execute_script(script); }

  // The creation time also serves as the update time. deleted_at is named in the statement only
  // when it is given, so live meetings can still be added to a library built without the trash
  // column.
  void meeting(const std::string& id, const std::string& title, const std::string& created_at,
               std::optional<std::string> deleted_at = std::nullopt) {
    if (deleted_at) {
      db_->execute("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?)", id,
                   title, created_at, created_at, *deleted_at);
    } else {
      db_->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id, title,
                   created_at, created_at);
    }
  }

  // The meeting's recording folder in the library's own folder, its "metadata.json" holding `metadata`.
  void recorded(const std::string& meeting_id, std::string_view metadata) {
    auto folder = dir_ / meeting_id;
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the row points to its folder.
    std::ofstream(folder / "metadata.json") << metadata;
    // The meeting must have been added first: an UPDATE that matches no row changes nothing and
    // raises no error. The library also needs its folders flag on.
    db_->execute("UPDATE meetings SET folder_path = ? WHERE id = ?", folder.string(), meeting_id);
  }

  void segment(const std::string& meeting_id, const std::string& text, std::optional<double> start,
               std::optional<double> end, std::optional<std::string> speaker = std::nullopt) {
    // The counter runs through the whole library and not per meeting, so a first line for m1 and a
    // second for m2 get the ids "m1-t1" and "m2-t2". The same number, as text, becomes the time
    // stamp.
    auto id = meeting_id + "-t" + std::to_string(++segments_);
    auto stamp = std::to_string(segments_);
    // Without the time columns, start, end and speaker are dropped even when a test passes them.
    if (!times_) {
      // A line of a version that kept no times: ordered by its time-stamp text alone.
      db_->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)", id, meeting_id,
                   text, stamp);
    } else if (speaker) {
      // The speaker column is named only in this branch, so lines without a speaker also fit a
      // library that lacks the column.
      db_->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   id, meeting_id, text, stamp, start, end, *speaker);
    } else {
      db_->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   id, meeting_id, text, stamp, start, end);
    }
  }

  // Status and result are stored as given and independently, so a test can build a completed
  // summary without a result or a failed one with text. The meeting id is the primary key, which
  // allows one call per meeting.
  void summary(const std::string& meeting_id, const std::string& status, std::optional<std::string> result) {
    db_->execute("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, ?, '', '', ?)",
                 meeting_id, status, result);
  }

  void notes(const std::string& meeting_id, std::optional<std::string> markdown) {
    db_->execute("INSERT INTO meeting_notes (meeting_id, notes_markdown) VALUES (?, ?)", meeting_id, markdown);
  }

  void speaker_name(const std::string& meeting_id, const std::string& key, std::optional<std::string> name) {
    db_->execute("INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES (?, ?, ?)", meeting_id, key, name);
  }

  // One chunk of the search index, as the desktop program's indexer writes it.
  void indexed(const std::string& meeting_id, const std::string& kind, const std::string& text,
               std::optional<double> start = std::nullopt) {
    // The title comes from the meetings table, so the meeting has to be added before its chunks.
    auto title = db_->query("SELECT title FROM meetings WHERE id = ?", meeting_id);
    title.step();
    db_->execute("INSERT INTO search_chunks (meeting_id, kind, seq, text, start_time) VALUES (?, ?, 0, ?, ?)", meeting_id,
                 kind, text, start);
    // last_insert_rowid() is the id of the chunk inserted just above, which ties the two tables
    // together: chunk 1 gets full-text row 1. Another insert on this connection between the two
    // statements would break that link. The chunk keeps the original text, while the full-text row
    // holds the analyzed body and title.
    db_->execute("INSERT INTO search_fts (rowid, body, title) VALUES (last_insert_rowid(), ?, ?)",
                 meeting_search::analyze_search_text(text), meeting_search::analyze_search_text(title.get<std::string>(0)));
  }

  // Lists the meeting in search_dirty. A second call for the same meeting runs into the primary
  // key.
  void stale(const std::string& meeting_id) { db_->execute("INSERT INTO search_dirty VALUES (?)", meeting_id); }

  void project(const std::string& id, const std::string& name, const std::string& created_at = "2024-01-01T00:00:00+00:00",
               std::optional<std::string> last_error = std::nullopt) {
    db_->execute("INSERT INTO projects (id, name, created_at, updated_at, last_error) VALUES (?, ?, ?, ?, ?)", id, name,
                 created_at, created_at, last_error);
  }

  void in_project(const std::string& meeting_id, const std::string& project_id) {
    db_->execute("INSERT INTO project_meetings (meeting_id, project_id) VALUES (?, ?)", meeting_id, project_id);
  }

  // The default update is the shortest object that still has the four required lists. Ids are
  // given out in call order, which decides between versions of equal seq. The model is fixed to
  // "m1" and the title is made from the meeting id, so no meeting row is needed. An empty
  // superseded_at is still a value and not null.
  void version(const std::string& project_id, std::int64_t seq, const std::string& meeting_id, const std::string& items_json,
               const std::string& update_json = R"({"added":[],"followUp":[],"resolved":[],"changed":[]})",
               std::optional<std::string> superseded_at = std::nullopt) {
    db_->execute("INSERT INTO project_versions (project_id, seq, meeting_id, meeting_title, meeting_date, items_json, "
                 "update_json, model, created_at, superseded_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'm1', ?, ?)",
                 project_id, seq, meeting_id, "Meeting " + meeting_id, "2024-05-01T02:00:00+00:00", items_json,
                 update_json, "2024-05-02T00:00:00+00:00", superseded_at);
  }

  // The status is not checked, so a test can store words that the reader is expected to ignore.
  void mark(const std::string& project_id, const std::string& item_id, const std::string& status) {
    db_->execute("INSERT INTO project_item_overrides (project_id, item_id, status) VALUES (?, ?, ?)", project_id, item_id,
                 status);
  }

  std::shared_ptr<Pool> pool() {
    // Opened on first use and then kept, so the calls of one test share a pool. The constructor
    // has created the file and its tables by then, as a read-only open needs.
    if (!pool_) {
      auto opened = open_readonly_pool(path_);
      EXPECT_TRUE(opened) << opened.error();
      pool_ = *opened;
    }
    return pool_;
  }

  // The tool's answer object; the test fails on an error text.
  Json call(std::string_view tool, const Json& arguments = nullptr) {
    auto result = try_call(tool, arguments);
    EXPECT_TRUE(result) << result.error();
    // A failed call yields a null value in place of the answer, so the test records the error and
    // can go on.
    return result ? *result : Json();
  }

  // The error text; the test fails on an answer.
  std::string error(std::string_view tool, const Json& arguments = nullptr) {
    auto result = try_call(tool, arguments);
    EXPECT_FALSE(result) << result->dump();
    return result ? std::string() : result.error();
  }

  // Both call() and error() come through here. The context is built anew for each call, so a test
  // may change today between two calls. The pool_ member keeps the pool alive while the context is
  // in use.
  ToolResult try_call(std::string_view tool, const Json& arguments) {
    ToolContext context{*pool(), today};
    return call_tool(context, tool, arguments);
  }

  // A fixed Monday, handed to the tools through the context, so that answers that depend on the
  // current day do not change with the date of the test run.
  meeting_search::Date today{std::chrono::year{2024}, std::chrono::month{5}, std::chrono::day{6}};

 private:
  // Declared first, so it exists when path_ is built from it and is destroyed last, after the pool
  // and the connection have let go of the database file.
  tovrinax::testing::TempDir dir_;
  std::filesystem::path path_;
  std::optional<database::Connection> db_;
  std::shared_ptr<Pool> pool_;
  bool times_;
  int segments_ = 0;
};

// The tests read dates in UTC+8 unless they choose a zone.
class ZoneScope {
 public:
  // In a POSIX TZ string the number is what must be added to local time to reach UTC, so "-8"
  // means eight hours east. The variable belongs to the whole process, and tzset makes the C
  // library read it again.
  explicit ZoneScope(const char* zone = "XST-8") {
    setenv("TZ", zone, 1);
    tzset();
  }
  // TZ is removed and not set back to an earlier value, so scopes are meant to follow one another
  // and not to nest.
  ~ZoneScope() {
    unsetenv("TZ");
    tzset();
  }
};

}  // namespace tovrinax::mcp::testing
