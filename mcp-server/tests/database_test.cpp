#include "db/database.hpp"

#include "library_fixture.hpp"
#include "server/texts.hpp"
#include "tools/dispatch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tovrinax::mcp {
namespace {

namespace fs = std::filesystem;

struct FileState {
  std::string bytes;
  timespec modified{};
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileState file_state(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {tovrinax::testing::read_file(path), info.st_mtim};
}

TEST(ReadOnlyDatabase, leaves_the_file_as_it_was_and_refuses_to_write) {
  auto library = std::make_unique<testing::Library>();
  library->meeting("m1", "Weekly", "2024-05-01T02:00:00+00:00");
  library->segment("m1", "budget talk", 0, 2);
  auto path = library->path();
  // A copy in WAL mode as the desktop program keeps it, with no writer left.
  auto moved = path.parent_path() / "copy.sqlite";
  library->sql("VACUUM INTO '" + moved.string() + "'");
  { database::Connection::open(moved).execute_script("PRAGMA journal_mode = WAL;"); }
  auto before = file_state(moved);

  auto pool = open_readonly_pool(moved);
  ASSERT_TRUE(pool) << pool.error();
  {
    auto connection = (*pool)->acquire();
    auto count = connection->query("SELECT COUNT(*) FROM transcripts");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.get<int>(0), 1);
    EXPECT_THROW(connection->execute("INSERT INTO meetings VALUES ('x', 'x', 'x', 'x', NULL)"), database::DatabaseError);
  }
  (*pool)->close();
  EXPECT_EQ(file_state(moved), before);
}

TEST(ReadOnlyDatabase, reads_a_wal_database_whose_shared_memory_file_cannot_be_made) {
  testing::Library library;
  library.meeting("m1", "Weekly", "2024-05-01T02:00:00+00:00");
  auto copy = library.path().parent_path() / "wal.sqlite";
  library.sql("VACUUM INTO '" + copy.string() + "'");
  {
    auto writer = database::Connection::open(copy);
    writer.execute_script("PRAGMA journal_mode = WAL;");
  }
  // A folder in the place of the shared-memory file stands for a folder the user cannot write.
  fs::remove(fs::path(copy.string() + "-shm"));
  fs::remove(fs::path(copy.string() + "-wal"));
  fs::create_directory(copy.string() + "-shm");
  auto before = file_state(copy);
  auto pool = open_readonly_pool(copy);
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_TRUE(table_exists(**pool, "meetings"));
  (*pool)->close();
  EXPECT_EQ(file_state(copy), before);
}

// A library in the rollback-journal mode of older copies, whose write lock the desktop program
// holds for longer than the server waits: the opening and a tool's read say so in the interface
// language and ask to try again, instead of SQLite's "database is locked".
TEST(ReadOnlyDatabase, a_library_locked_past_the_wait_is_told_in_the_users_words) {
  testing::Library library;
  library.meeting("m1", "Weekly", "2024-05-01T02:00:00+00:00");
  auto copy = library.path().parent_path() / "journal.sqlite";
  library.sql("VACUUM INTO '" + copy.string() + "'");
  auto writer = database::Connection::open(copy);
  writer.execute_script("PRAGMA journal_mode = DELETE;");
  auto before = answer_language();
  set_answer_language(AnswerLanguage::en);
  const std::string locked =
      "The Mirola database stayed locked by Mirola or another program for 5 seconds and could not be read. Try "
      "again in a moment.";

  writer.execute_script("BEGIN EXCLUSIVE; UPDATE meetings SET title = 'Renamed';");
  auto refused = open_readonly_pool(copy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), locked);
  writer.execute_script("ROLLBACK;");

  auto pool = open_readonly_pool(copy);
  ASSERT_TRUE(pool) << pool.error();
  writer.execute_script("BEGIN EXCLUSIVE; UPDATE meetings SET title = 'Renamed';");
  ToolContext context{**pool, {std::chrono::year{2024}, std::chrono::month{5}, std::chrono::day{6}}};
  // Not "this version has no projects yet" with an empty list, which the project tables' probe
  // answered when it could not look.
  auto listed = call_tool(context, "list_projects", nullptr);
  ASSERT_FALSE(listed) << listed->dump();
  EXPECT_EQ(listed.error(), locked);
  writer.execute_script("ROLLBACK;");
  auto projects = call_tool(context, "list_projects", nullptr);
  ASSERT_TRUE(projects) << projects.error();
  EXPECT_EQ(write_compact(*projects), R"({"projects":[]})");
  (*pool)->close();
  set_answer_language(before);
}

// What a session of the desktop program cut off in the middle of a write leaves of `source` at
// `path`, in the rollback-journal mode of older copies: the file half written, beside the journal
// that undoes the write.
void cut_off_mid_write(const fs::path& source, const fs::path& path) {
  auto writer = database::Connection::open(source);
  writer.execute_script("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN;");
  for (int i = 0; i < 500; ++i)
    writer.execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, '', '')", "x" + std::to_string(i),
                   std::string(300, 'y'));
  fs::copy_file(source, path, fs::copy_options::overwrite_existing);
  fs::copy_file(source.string() + "-journal", path.string() + "-journal", fs::copy_options::overwrite_existing);
  writer.execute_script("ROLLBACK;");
}

// Such a library can be read only once the write is undone, which a reader that may not write
// cannot do: the opening and a tool's read say so and how to get on, where they said that the
// file could not be opened or read and gave SQLite's "attempt to write a readonly database".
TEST(ReadOnlyDatabase, a_write_left_unfinished_is_told_with_the_next_step) {
  testing::Library library;
  library.meeting("m1", "Weekly", "2024-05-01T02:00:00+00:00");
  auto source = library.path().parent_path() / "source.sqlite";
  auto copy = library.path().parent_path() / "journal.sqlite";
  library.sql("VACUUM INTO '" + source.string() + "'");
  auto before = answer_language();
  set_answer_language(AnswerLanguage::en);
  const std::string unfinished =
      "Mirola stopped in the middle of a change to its database, which must be undone before the database can be "
      "read, and this read-only server may not do that. Open Mirola once, then try again.";

  cut_off_mid_write(source, copy);
  auto refused = open_readonly_pool(copy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), unfinished);

  fs::remove(copy.string() + "-journal");
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  auto pool = open_readonly_pool(copy);
  ASSERT_TRUE(pool) << pool.error();
  cut_off_mid_write(source, copy);
  ToolContext context{**pool, {std::chrono::year{2024}, std::chrono::month{5}, std::chrono::day{6}}};
  // Not "this version has no projects yet", which the project tables' probe answered when it
  // could not look.
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
           {"list_meetings", nullptr}, {"list_projects", nullptr}, {"list_open_items", nullptr},
           {"get_project_summary", {{"project_id", "p1"}}}, {"search_meetings", {{"query", "budget"}}}}) {
    auto answered = call_tool(context, tool, arguments);
    ASSERT_FALSE(answered) << tool << ": " << answered->dump();
    EXPECT_EQ(answered.error(), unfinished) << tool;
  }

  // The desktop program opened again undoes the write; the same server then reads the library.
  { database::Connection::open(copy).execute_script("SELECT COUNT(*) FROM meetings;"); }
  auto read = call_tool(context, "list_meetings", nullptr);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["total"], 1);
  (*pool)->close();
  set_answer_language(before);
}

TEST(ReadOnlyDatabase, refuses_what_is_not_a_mirola_database) {
  tovrinax::testing::TempDir dir;
  EXPECT_EQ(open_readonly_pool("").error(),
            "找不到 Mirola 資料庫：（請先開啟 Mirola 會記錄過至少一場會議，或用 --db 指定路徑）");
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(open_readonly_pool(dir / "folder").error().starts_with("找不到 Mirola 資料庫："));
  { database::Connection::open(dir / "empty.sqlite", {.create = true}).execute_script("CREATE TABLE x (y)"); }
  EXPECT_EQ(open_readonly_pool(dir / "empty.sqlite").error(), (dir / "empty.sqlite").string() + " 不是 Mirola 資料庫");
  { database::Connection::open(dir / "view.sqlite", {.create = true}).execute_script("CREATE VIEW meetings AS SELECT 1"); }
  EXPECT_TRUE(open_readonly_pool(dir / "view.sqlite").error().ends_with(" 不是 Mirola 資料庫"));
  // A path that is not UTF-8 is shown with U+FFFD.
  EXPECT_EQ(display_path(fs::path("/tmp/a\xff.sqlite")), "/tmp/a\uFFFD.sqlite");
}

TEST(ReadOnlyDatabase, probes_answer_no_instead_of_failing) {
  testing::Library old({.trash = false});
  EXPECT_EQ(meetings_deleted_filter(*old.pool()), "1=1");
  EXPECT_TRUE(table_exists(*old.pool(), "meetings"));
  EXPECT_FALSE(table_exists(*old.pool(), "Meetings"));
  EXPECT_FALSE(table_exists(*old.pool(), "nothing"));
  old.sql("CREATE INDEX idx_titles ON meetings(title)");
  EXPECT_TRUE(table_exists(*old.pool(), "idx_titles"));

  testing::Library current;
  EXPECT_EQ(meetings_deleted_filter(*current.pool()), "m.deleted_at IS NULL");
  current.pool()->close();
  EXPECT_EQ(meetings_deleted_filter(*current.pool()), "1=1");
  EXPECT_FALSE(table_exists(*current.pool(), "meetings"));
}

}  // namespace
}  // namespace tovrinax::mcp
