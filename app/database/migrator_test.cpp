/*
 * Runs the migration runner and the checksum repair against real SQLite files in temporary folders
 * and judges them by what they leave behind. Tests that need a database build a RunnerFixture,
 * apply some or all of the list from three_migrations, then alter the list or the stored rows to
 * set up their case. The outcome is read back as AppliedRow records, as the presence of tables, as
 * log lines or as the error text from migrate_error_text. The checksum comparison is also tested
 * by itself, without a database.
 */
#include "database/migrator.hpp"

#include "testing/database_log.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace tovrinax::database {
namespace {

using testing::LogCapture;
using testing::TempDir;

// One row of `_schema_migrations`. The defaulted comparison covers installed_on and execution_time
// too, so comparing two readings shows a row that was written again with new values, not just a
// changed count.
struct AppliedRow {
  std::int64_t version;
  std::string description;
  std::string installed_on;
  bool success;
  Blob checksum;
  std::int64_t execution_time;
  bool operator==(const AppliedRow&) const = default;
};

struct RunnerFixture {
  RunnerFixture() {
    // The file is created by a connection of its own, since the pool's options do not ask for
    // creation. WAL mode is stored in the file, so the pool's connections find it already set.
    Connection::open(dir / "runner.sqlite", {.create = true}).execute_script("PRAGMA journal_mode = WAL");
    pool = ConnectionPool::create(PoolOptions{.path = dir / "runner.sqlite"});
  }
  // The body runs before the members are destroyed, so the pool has closed the file by the time
  // TempDir goes.
  ~RunnerFixture() { pool->close(); }

  std::vector<AppliedRow> rows() {
    auto connection = pool->acquire();
    auto query = connection->query(
        "SELECT version, description, installed_on, success, checksum, execution_time FROM _schema_migrations "
        "ORDER BY version");
    std::vector<AppliedRow> found;
    while (query.step()) {
      found.push_back({query.get<std::int64_t>(0), query.get<std::string>(1), query.get<std::string>(2),
                       query.get<bool>(3), query.get<Blob>(4), query.get<std::int64_t>(5)});
    }
    return found;
  }

  // The step yields a row exactly when the schema holds a table of that name, so its result is the
  // answer.
  bool has_table(std::string_view name) {
    auto connection = pool->acquire();
    auto query = connection->query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", name);
    return query.step();
  }

  void execute(std::string_view sql) {
    auto connection = pool->acquire();
    connection->execute_script(sql);
  }

  // Declared before the pool so that it is destroyed after it.
  TempDir dir;
  std::shared_ptr<ConnectionPool> pool;
};

// The scripts use a plain CREATE TABLE, so applying one of them twice on a file fails instead of
// passing unnoticed.
std::vector<Migration> three_migrations() {
  return {make_migration(1, "create a", "CREATE TABLE a (x);\nINSERT INTO a VALUES (1);\n"),
          make_migration(2, "create b", "CREATE TABLE b (x);\n"),
          make_migration(3, "create c", "CREATE TABLE c (x);\n")};
}

// Turns the outcome into text, so that a run that does not throw shows up as "no error" in the
// comparison. Exceptions of other types pass through and fail the test.
std::string migrate_error_text(ConnectionPool& pool, std::span<const Migration> list) {
  try {
    run_migrations(pool, list);
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::migrate);
    return error.what();
  }
  return "no error";
}

Blob to_blob(const Checksum& checksum) { return Blob(checksum.begin(), checksum.end()); }

TEST(Migrations, applies_each_migration_once_in_version_order) {
  RunnerFixture f;
  auto list = three_migrations();
  // The list is now 3, 2, 1.
  std::swap(list[0], list[2]);  // the runner goes by version, not by position
  run_migrations(*f.pool, list);

  auto applied = f.rows();
  ASSERT_EQ(applied.size(), 3u);
  auto in_order = three_migrations();
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const auto& expected = in_order[i];
    EXPECT_EQ(applied[i].version, expected.version);
    EXPECT_EQ(applied[i].description, expected.description);
    EXPECT_TRUE(applied[i].success);
    EXPECT_EQ(applied[i].checksum, to_blob(expected.checksum));
    EXPECT_GE(applied[i].execution_time, 0);
    // The time itself varies from run to run, so only its length, 19 characters, is compared.
    EXPECT_EQ(applied[i].installed_on.size(), std::string_view("2026-12-01 09:30:00").size());
  }
  EXPECT_TRUE(f.has_table("c"));

  run_migrations(*f.pool, list);
  repair_migration_checksums(*f.pool, list);
  EXPECT_EQ(f.rows(), applied) << "a second run writes nothing";
}

TEST(Migrations, accepts_a_checksum_that_differs_only_by_line_endings) {
  // The lone CR before VALUES is the hard part: it is not a line end to be normalised. The third
  // case below stores CR LF in its place, which becomes LF, so that text differs from this one in
  // both written forms and is refused.
  const std::string sql = "CREATE TABLE a (x);\nINSERT INTO a\rVALUES (1);\n";
  struct Case {
    std::string stored_over;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"CREATE TABLE a (x);\r\nINSERT INTO a\rVALUES (1);\r\n", true},  // a lone CR stays in both texts
      {sql, true},
      {"CREATE TABLE a (x);\r\nINSERT INTO a\r\nVALUES (1);\r\n", false},
      {"CREATE TABLE a (y);\r\nINSERT INTO a\rVALUES (1);\r\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(migration_checksum_lf(sql, to_blob(sha384(c.stored_over))), c.accepted) << c.stored_over;
  }
  auto crlf = to_blob(sha384("CREATE TABLE a (x);\r\nINSERT INTO a\rVALUES (1);\r\n"));
  // 47 bytes remain, and they still agree with the start of a matching checksum.
  crlf.pop_back();
  EXPECT_FALSE(migration_checksum_lf(sql, crlf)) << "only a 48-byte checksum can match";
  // The program's text written with CR LF is accepted against its LF form, too.
  EXPECT_TRUE(migration_checksum_lf("a\r\nb\r\n", to_blob(sha384("a\nb\n"))));
}

TEST(Migrations, rewrites_line_ending_checksums_and_then_passes_them) {
  RunnerFixture f;
  auto list = three_migrations();
  // Version 3 stays pending, so the later run has to accept the two mended rows and still apply a
  // new migration.
  run_migrations(*f.pool, std::span(list).first(2));
  for (const auto& migration : std::span(list).first(2)) {
    std::string crlf;
    // Gives each LF a CR in front, which turns "(x);\n" into "(x);\r\n", and copies other
    // characters as they are.
    for (char c : migration.sql) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto connection = f.pool->acquire();
    connection->execute("UPDATE _schema_migrations SET checksum = ?1 WHERE version = ?2", sha384(crlf),
                        migration.version);
  }
  LogCapture log;
  repair_migration_checksums(*f.pool, list);
  run_migrations(*f.pool, list);

  EXPECT_EQ(log.count("INFO", "migration 1: checksum updated (line endings only)"), 1u);
  EXPECT_EQ(log.count("INFO", "migration 2: checksum updated (line endings only)"), 1u);
  auto applied = f.rows();
  ASSERT_EQ(applied.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(applied[i].checksum, to_blob(list[i].checksum));
}

TEST(Migrations, stops_at_a_migration_whose_text_changed_since_it_was_applied) {
  RunnerFixture f;
  auto list = three_migrations();
  run_migrations(*f.pool, std::span(list).first(2));
  auto changed = three_migrations();
  // An added column is more than a line-ending change, so the repair must leave the stored
  // checksum for the runner to refuse.
  changed[1] = make_migration(2, "create b", "CREATE TABLE b (x, y);\n");
  auto before = f.rows();

  repair_migration_checksums(*f.pool, changed);
  EXPECT_EQ(migrate_error_text(*f.pool, changed), "migration 2 was previously applied but has been modified");
  EXPECT_FALSE(f.has_table("c")) << "later migrations must not run";
  EXPECT_EQ(f.rows(), before) << "the row is left alone";
}

TEST(Migrations, refuses_to_run_while_a_migration_is_marked_partially_applied) {
  RunnerFixture f;
  auto list = three_migrations();
  run_migrations(*f.pool, std::span(list).first(1));
  f.execute("UPDATE _schema_migrations SET success = 0 WHERE version = 1");
  EXPECT_EQ(migrate_error_text(*f.pool, list),
            "migration 1 is partially applied; fix and remove row from `_schema_migrations` table");
  EXPECT_FALSE(f.has_table("b"));
}

TEST(Migrations, rolls_back_a_failing_migration_and_keeps_the_ones_before_it) {
  RunnerFixture f;
  auto list = three_migrations();
  // The first statement succeeds and the second fails. Table b must then be missing, which shows
  // that the whole script was rolled back and not just its last statement.
  list[1] = make_migration(2, "create b", "CREATE TABLE b (x);\nINSERT INTO missing VALUES (1);\n");
  EXPECT_EQ(migrate_error_text(*f.pool, list),
            "while executing migration 2: error returned from database: (code: 1) no such table: missing");
  EXPECT_TRUE(f.has_table("a"));
  EXPECT_FALSE(f.has_table("b"));
  EXPECT_EQ(f.rows().size(), 1u);

  // This list has the working script for version 2. The failed attempt left no row, so versions 2
  // and 3 are applied after the existing version 1.
  run_migrations(*f.pool, three_migrations());  // the next start tries it again
  EXPECT_EQ(f.rows().size(), 3u);
}

// Two openings of one file at the same moment (a reload of the first-run page while the database
// is being created) must both succeed and leave every script applied once.
TEST(Migrations, runners_on_one_file_at_the_same_time_apply_each_migration_once) {
  auto list = three_migrations();
  // Adding the same column twice is an error in SQLite, so a second application would show in the
  // error texts.
  list.push_back(make_migration(4, "alter a", "ALTER TABLE a ADD COLUMN y;\n"));
  // How far the two runs overlap depends on scheduling, so the race is repeated on a fresh file
  // each round.
  for (int round = 0; round < 5; ++round) {
    RunnerFixture f;
    auto second = ConnectionPool::create(PoolOptions{.path = f.dir / "runner.sqlite"});
    std::latch ready(2);
    std::string errors[2];
    // The latch holds each thread until both have arrived. Errors are caught here because an
    // exception leaving a thread's function would end the program.
    auto runner = [&](ConnectionPool& pool, std::string& error) {
      ready.arrive_and_wait();
      try {
        run_migrations(pool, list);
      } catch (const DatabaseError& e) {
        error = e.what();
      }
    };
    // jthread copies its arguments, so the pool and the error slot are passed through std::ref.
    std::jthread one(runner, std::ref(*f.pool), std::ref(errors[0]));
    std::jthread two(runner, std::ref(*second), std::ref(errors[1]));
    // Both threads must be done before the error texts are read and the second pool is closed.
    one.join();
    two.join();
    second->close();
    EXPECT_EQ(errors[0], "") << "round " << round;
    EXPECT_EQ(errors[1], "") << "round " << round;
    EXPECT_EQ(f.rows().size(), 4u) << "round " << round;
  }
}

TEST(Migrations, leaves_rows_of_unknown_versions_alone) {
  RunnerFixture f;
  auto list = three_migrations();
  run_migrations(*f.pool, list);
  // Version 99 is not in the list and its checksum is a single byte, so any check of this row
  // would fail. The total is the three applied rows plus this one.
  f.execute("INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
            "VALUES (99, 'from a newer program', 1, x'00', 5)");
  repair_migration_checksums(*f.pool, list);
  run_migrations(*f.pool, list);
  EXPECT_EQ(f.rows().size(), 4u);
}

TEST(Migrations, reports_other_database_failures_of_the_runner) {
  RunnerFixture f;
  // This table exists but lacks the other columns. The repair trips over the checksum column and
  // logs a warning, while the runner trips over success and throws.
  f.execute("CREATE TABLE _schema_migrations (version BIGINT PRIMARY KEY)");
  LogCapture log;
  repair_migration_checksums(*f.pool, three_migrations());
  EXPECT_EQ(log.count("WARN", "migration checksum check skipped: error returned from database: (code: 1) no such column: checksum"),
            1u);
  EXPECT_EQ(migrate_error_text(*f.pool, three_migrations()),
            "while executing migrations: error returned from database: (code: 1) no such column: success");
}

}  // namespace
}  // namespace tovrinax::database
