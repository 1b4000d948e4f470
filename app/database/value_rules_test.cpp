/*
 * Runs the value rules against columns read from a migrated database, so a schema change that
 * alters a column's type, default or key shows up here. The first test feeds a table of rows
 * through check_row_values and compares both the value left in the row and the reported problem.
 * The second writes a repaired row to the database and reads it back through the library's own
 * mapping. Both use a fixed current time, which makes the filled-in time stamps predictable.
 */
#include "database/value_rules.hpp"

#include "database/database.hpp"
#include "database/rows.hpp"
#include "testing/database_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::database {
namespace {

using nlohmann::json;
using Problem = ValueRepair::Problem;

// The rules read the columns from the library's own schema, as an import does.
class ValueRulesTest : public ::testing::Test {
 protected:
  // The connection is held only for the read; the returned shape owns its strings and needs no
  // connection afterwards.
  TableShape shape(std::string_view table) {
    auto connection = db_.pool().acquire();
    return read_table_shape(*connection, table);
  }

  testing::MigratedDatabase db_;
  // 05:00 UTC on 18 December 2026, the "2026-12-18T05:00:00+00:00" expected wherever a row offers
  // no usable time of its own.
  std::chrono::system_clock::time_point now_ = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours(5);
};

TEST_F(ValueRulesTest, each_value_is_kept_repaired_or_refuses_its_row_by_its_column) {
  // 200 characters over max_name_chars, so the cut must leave exactly 1000.
  const std::string long_title(1200, 'a');
  struct Case {
    std::string what;
    std::string table;
    json row;              // the row as a package brings it
    std::string column;    // the column the case is about
    json stored;           // what the column holds afterwards ("<absent>": left to the default)
    std::optional<Problem> problem;
  };
  // The two times differ by a day, so an expected value shows which of them was taken over.
  const json good_meeting = {{"id", "m"}, {"title", "T"}, {"created_at", "2026-12-01T09:00:00+00:00"},
                             {"updated_at", "2026-12-02T09:00:00+00:00"}};
  // Works on a copy of the good row and replaces only the top-level keys given, so a case differs
  // from a valid meeting just in what it names.
  auto meeting = [&](json changes) {
    json row = good_meeting;
    row.update(changes);
    return row;
  };
  // The cases follow the branches of the checker. With 2.6 in expected_speakers_max, llround gives
  // 3 and the lost fraction is reported, while "3" in expected_speakers_min becomes 3 silently.
  // "abc" in the optional audio_start_time ends as null, but a missing transcript, required and
  // without a default, ends as an empty text. The Unix time 1796117400 is 09:30 UTC on 1 December
  // 2026 and counts as not_a_time, although its meaning is kept.
  const std::vector<Case> cases = {
      {"a good row", "meetings", good_meeting, "created_at", "2026-12-01T09:00:00+00:00", std::nullopt},
      {"an older time form", "meetings", meeting({{"created_at", "2026-12-01 09:00:00"}}), "created_at",
       "2026-12-01 09:00:00", std::nullopt},
      {"a creation time that is no time takes the change time", "meetings", meeting({{"created_at", "yesterday"}}),
       "created_at", "2026-12-02T09:00:00+00:00", Problem::not_a_time},
      {"a year alone is no time either", "meetings", meeting({{"updated_at", "2026"}}), "updated_at",
       "2026-12-01T09:00:00+00:00", Problem::not_a_time},
      {"both broken: the time of the import", "meetings", meeting({{"created_at", "?"}, {"updated_at", "!"}}),
       "created_at", "2026-12-18T05:00:00+00:00", Problem::not_a_time},
      {"Unix seconds become a time stamp", "meetings", meeting({{"created_at", 1796117400}}), "created_at",
       "2026-12-01T09:30:00+00:00", Problem::not_a_time},
      {"a missing creation time", "meetings", meeting({{"created_at", nullptr}}), "created_at",
       "2026-12-02T09:00:00+00:00", Problem::missing},
      {"a broken deletion time keeps the meeting in the trash", "meetings", meeting({{"deleted_at", "soon"}}),
       "deleted_at", "2026-12-18T05:00:00+00:00", Problem::not_a_time},
      {"a title past the limit is cut", "meetings", meeting({{"title", long_title}}), "title", std::string(1000, 'a'),
       Problem::too_long},
      // Bytes that are no UTF-8 count as one character each, and the cut keeps as many as the limit.
      {"a title of stray bytes past the limit is cut", "meetings", meeting({{"title", std::string(1200, '\x80')}}),
       "title", std::string(1000, '\x80'), Problem::too_long},
      {"a flag given as a word takes its default", "meetings", meeting({{"keep_short", "yes"}}), "keep_short",
       "<absent>", Problem::not_a_number},
      {"a required text given as null takes its default", "glossary_terms",
       {{"id", "g"}, {"project_id", "p"}, {"term", "Kestrel"}, {"created_at", "2026-12-01T09:00:00+00:00"},
        {"updated_at", "2026-12-01T09:00:00+00:00"}, {"category", nullptr}},
       "category", "<absent>", Problem::missing},
      {"a number given as its text is fine", "meetings", meeting({{"expected_speakers_min", "3"}}),
       "expected_speakers_min", 3, std::nullopt},
      {"a fraction in a whole-number column is rounded", "meetings", meeting({{"expected_speakers_max", 2.6}}),
       "expected_speakers_max", 3, Problem::not_a_number},
      {"a title that is an object", "meetings", meeting({{"title", {{"a", 1}}}}), "title", "", Problem::not_a_text},
      {"a time of a line that is no number", "transcripts",
       {{"id", "t"}, {"meeting_id", "m"}, {"transcript", "x"}, {"timestamp", "0"}, {"audio_start_time", "abc"}},
       "audio_start_time", nullptr, Problem::not_a_number},
      {"a line without its id is left out", "transcripts",
       {{"meeting_id", "m"}, {"transcript", "x"}, {"timestamp", "0"}, {"id", nullptr}}, "id", nullptr,
       Problem::row_refused},
      {"an id past the limit leaves the row out", "transcripts",
       {{"id", std::string(300, 'i')}, {"meeting_id", "m"}, {"transcript", "x"}, {"timestamp", "0"}}, "id",
       std::string(300, 'i'), Problem::row_refused},
      {"a required text left out", "transcripts", {{"id", "t"}, {"meeting_id", "m"}, {"timestamp", "0"}},
       "transcript", "", Problem::missing},
      {"binary data cannot travel as text", "speakers",
       {{"meeting_id", "m"}, {"speaker_key", "S1"}, {"centroid", "AAAA"}}, "centroid", nullptr, Problem::not_a_text},
      {"a part without its index is left out", "recording_parts",
       {{"meeting_id", "m"}, {"offset_seconds", 0}, {"duration_seconds", 1}, {"started_at", "2026-12-01T09:00:00+00:00"},
        {"origin", "record"}, {"created_at", "2026-12-01T09:00:00+00:00"}},
       "part_index", nullptr, Problem::row_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The check repairs in place, so it gets a copy and the case keeps the row as given.
    json row = c.row;
    auto repairs = check_row_values(shape(c.table), row, now_);
    // A column left to its default must be gone from the row, because a null there would be
    // written instead of the default. The content of a refused row is not compared: it is not to
    // be written, and its key may be absent altogether, as with part_index.
    if (c.stored == "<absent>") {
      EXPECT_FALSE(row.contains(c.column)) << row.dump();
    } else if (!c.problem || *c.problem != Problem::row_refused) {
      // This has to stop the test: operator[] below would add a missing key as null, and a case
      // that expects null would then pass wrongly.
      ASSERT_TRUE(row.contains(c.column)) << row.dump();
      EXPECT_EQ(row[c.column], c.stored);
    }
    if (!c.problem) {
      // The message is evaluated only on failure, when the list has at least one entry, so front()
      // has something to return.
      EXPECT_TRUE(repairs.empty()) << repairs.front().column;
      // Without an expected problem there is no first repair for the checks below to index.
      continue;
    }
    // The case's column is repaired first, and only it (both times of "both broken" are).
    ASSERT_EQ(repairs.size(), c.what == "both broken: the time of the import" ? 2u : 1u);
    EXPECT_EQ(repairs[0].table, c.table);
    EXPECT_EQ(repairs[0].column, c.column);
    EXPECT_EQ(repairs[0].problem, *c.problem);
  }
}

// The point of the rules: a repaired row reads back through the library's readers.
TEST_F(ValueRulesTest, a_repaired_meeting_row_reads_back) {
  // "yesterday" does not parse, so created_at borrows from updated_at, where 17 is read as Unix
  // seconds and gives 00:00:17 on 1 January 1970. updated_at is then rewritten from its own
  // number, which makes two repairs.
  json row = {{"id", "m"}, {"title", "Plan"}, {"created_at", "yesterday"}, {"updated_at", 17}};
  auto repairs = check_row_values(shape("meetings"), row, now_);
  EXPECT_EQ(repairs.size(), 2u);
  auto connection = db_.pool().acquire();
  // get<std::string> throws on a number, so the insert also proves that updated_at has turned from
  // 17 into text.
  connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                      row["id"].get<std::string>(), row["title"].get<std::string>(),
                      row["created_at"].get<std::string>(), row["updated_at"].get<std::string>());
  auto read = connection->query("SELECT * FROM meetings WHERE id = 'm'");
  // The mapping needs a current row, so the test ends here if the insert left none.
  ASSERT_TRUE(read.step());
  EXPECT_NO_THROW(map_meeting_row(read));
  EXPECT_EQ(repairs[0].given, "yesterday");
  // The created_at repair comes first because repairs are listed in the order of the table's
  // columns.
  EXPECT_EQ(repairs[0].now, "1970-01-01T00:00:17+00:00");

  // The null category is the only flaw in this row. The column is required and has a default, so
  // it is removed from the row and the default appears only in the report.
  json flag = {{"id", "g"}, {"project_id", "p"}, {"term", "K"}, {"created_at", "2026-12-01T09:00:00+00:00"},
               {"updated_at", "2026-12-01T09:00:00+00:00"}, {"category", nullptr}};
  auto defaulted = check_row_values(shape("glossary_terms"), flag, now_);
  ASSERT_EQ(defaulted.size(), 1u);
  // The schema's default arrives in SQL quotes, and the report must show it without them.
  EXPECT_EQ(defaulted[0].now, "other") << "a report names the default the database fills in";
}

}  // namespace
}  // namespace tovrinax::database
