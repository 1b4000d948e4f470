/*
 * Checks how the row mappers turn SQLite result rows into structs: which value forms they accept,
 * which they refuse and what they fill in for a missing or null column. A test either writes rows
 * to a freshly migrated database or selects literals under the expected column names, steps the
 * statement once and hands it to a mapper. Literals let a test present storage classes and gaps
 * that the real tables may not hold. One test follows a speaker further, into its JSON text.
 */
#include "database/rows.hpp"

#include "database/database.hpp"
#include "testing/database_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::database {
namespace {

using namespace std::chrono;
using testing::TempDir;

// A migrated database in a temporary folder, with one connection for the test's statements.
class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = open_database(dir_.path());
    connection_.emplace(manager_->pool()->acquire());
  }
  void TearDown() override {
    // The pooled connection is given back before the manager cleans up; SetUp takes them in the
    // opposite order, because the connection comes from the manager's pool.
    connection_.reset();
    manager_->cleanup_database();
  }
  Connection& db() { return **connection_; }

  template <class F>
  auto read_one(std::string_view sql, F map) {
    auto row = db().prepare(sql);
    EXPECT_TRUE(row.step()) << sql;
    // The mapper runs while the statement stands on its row, and the result is returned by value,
    // since the statement ends with this function.
    return map(row);
  }

  TempDir dir_;
  std::shared_ptr<DatabaseManager> manager_;
  std::optional<PooledConnection> connection_;
};

constexpr UtcTime nine_thirty = sys_days{2026y / 12 / 1} + 9h + 30min;

TEST_F(RowsTest, meeting_rows_read_both_stored_time_forms_and_default_the_later_columns) {
  // The two texts name the same moment: the first has no zone and is read as UTC, the second is
  // 17:30 at +08:00, which is 09:30 UTC.
  db().execute_script(
      "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES "
      "('m1', 'Plan', '2026-12-01 09:30:00', '2026-12-01T17:30:00+08:00', NULL)");
  auto first_five = read_one("SELECT id, title, created_at, updated_at, folder_path FROM meetings", map_meeting_row);
  EXPECT_EQ(first_five.created_at.time, nine_thirty);
  EXPECT_EQ(first_five.updated_at.time, nine_thirty);
  EXPECT_EQ(first_five.share_level, 0);  // not the column's default of 1
  EXPECT_FALSE(first_five.synced_at || first_five.server_meeting_id || first_five.share_issue || first_five.folder_path);
  EXPECT_EQ(read_one("SELECT * FROM meetings", map_meeting_row).share_level, 1);
}

TEST_F(RowsTest, time_stamps_stored_as_integer_or_real_are_read) {
  // Both numbers are 2026-12-01 09:30 UTC. The integer is Unix seconds: 20788 days of 86400
  // seconds plus 34200 for 9.5 hours. The real is a Julian day: 2461375.5 is that midnight, and
  // 9.5 / 24 adds 0.3958333.
  auto row = read_one("SELECT 'm' AS id, 't' AS title, 1796117400 AS created_at, 2461375.8958333335 AS updated_at, "
                      "NULL AS folder_path",
                      map_meeting_row);
  EXPECT_EQ(row.created_at.time, nine_thirty);
  EXPECT_EQ(row.updated_at.time, nine_thirty);
}

TEST_F(RowsTest, a_row_fails_on_null_time_wrong_class_missing_column_or_unreadable_time) {
  struct Case {
    const char* sql;
    ErrorKind kind;
  };
  // Every case breaks one thing. The last leaves out folder_path, which may be null but must be
  // present among the selected columns, so its error kind differs from the others.
  for (auto c : {
           Case{"SELECT 'm' AS id, 't' AS title, NULL AS created_at, '2026-12-01' AS updated_at, NULL AS folder_path",
                ErrorKind::decode},
           Case{"SELECT 5 AS id, 't' AS title, '2026-12-01 09:30' AS created_at, '2026-12-01 09:30' AS updated_at, "
                "NULL AS folder_path",
                ErrorKind::decode},
           Case{"SELECT 'm' AS id, 't' AS title, 'soon' AS created_at, '2026-12-01 09:30' AS updated_at, "
                "NULL AS folder_path",
                ErrorKind::decode},
           Case{"SELECT 'm' AS id, 't' AS title, x'00' AS created_at, '2026-12-01 09:30' AS updated_at, "
                "NULL AS folder_path",
                ErrorKind::decode},
           Case{"SELECT 'm' AS id, 't' AS title, '2026-12-01 09:30' AS created_at, '2026-12-01 09:30' AS updated_at",
                ErrorKind::column_not_found},
       }) {
    auto row = db().prepare(c.sql);
    ASSERT_TRUE(row.step());
    try {
      map_meeting_row(row);
      ADD_FAILURE() << "read: " << c.sql;
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.sql << ": " << error.what();
    }
  }
}

TEST_F(RowsTest, null_required_numbers_read_as_zero) {
  db().execute_script(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Plan', '2026-12-01 09:30:00', "
      "'2026-12-01 09:30:00');"
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, chunk_count, processing_time) "
      "VALUES ('m1', 'completed', '2026-12-01 09:30:00', '2026-12-01 09:30:00', NULL, NULL)");
  auto run = read_one("SELECT * FROM summary_processes", map_summary_process_row);
  EXPECT_EQ(run.chunk_count, 0);
  EXPECT_EQ(run.processing_time, 0.0);
  EXPECT_FALSE(run.start_time || run.result || run.result_backup_timestamp);
}

TEST_F(RowsTest, a_real_field_refuses_an_integer_value) {
  // SQLite gives the literal 3 the INTEGER class; 3.0 would be REAL. The optional real columns are
  // null, which leaves audio_start_time as the cause of the error.
  auto row = db().prepare(
      "SELECT 't' AS id, 'm' AS meeting_id, 'x' AS transcript, '00:00' AS timestamp, NULL AS summary, "
      "NULL AS action_items, NULL AS key_points, 3 AS audio_start_time, NULL AS audio_end_time, NULL AS duration, "
      "NULL AS speaker");
  ASSERT_TRUE(row.step());
  EXPECT_THROW(map_transcript_row(row), DatabaseError);
}

TEST_F(RowsTest, speakers_read_by_star_have_no_suggested_name_and_write_every_key) {
  db().execute_script(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Plan', '2026-12-01 09:30:00', "
      "'2026-12-01 09:30:00');"
      "INSERT INTO speakers (meeting_id, speaker_key, speech_seconds, suggested_score) VALUES ('m1', 'mic', 12.5, NULL)");
  auto speaker = read_one("SELECT * FROM speakers", map_meeting_speaker_row);
  EXPECT_FALSE(speaker.suggested_name);
  EXPECT_EQ(speaker.speech_seconds, 12.5);
  EXPECT_EQ(write_json(to_json_value(speaker)),
            R"({"meeting_id":"m1","speaker_key":"mic","display_name":null,"voiceprint_id":null,"match_state":null,)"
            R"("suggested_voiceprint_id":null,"suggested_name":null,"suggested_score":null,"speech_seconds":12.5})");
  // JSON has no way to write infinity, so the score must come out as null, just like an absent
  // one.
  speaker.suggested_score = std::numeric_limits<double>::infinity();
  EXPECT_NE(write_json(to_json_value(speaker)).find(R"("suggested_score":null,)"), std::string::npos);
}

}  // namespace
}  // namespace tovrinax::database
