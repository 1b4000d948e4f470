/*
 * Checks the reads and writes of the database layer against migrated SQLite files: meetings and
 * their segments, enriched notes, summary runs, speakers, the metadata file in a meeting's folder,
 * and meeting durations. Tests mostly seed rows with raw SQL, which lets them store forms and
 * broken values at will, then call the functions and compare records, JSON text or stored columns.
 * The summary tests open a run with a start time and close it by naming that same time. Several
 * duration tests open a further pool on the same file to play a restarted program, so that nothing
 * held by the first pool can answer for it.
 */
#include "database/commands.hpp"
#include "database/library_index.hpp"
#include "database/meeting_metadata.hpp"
#include "database/meeting_notes.hpp"
#include "records/meeting_length.hpp"
#include "database/meeting_repository.hpp"
#include "database/speaker_repository.hpp"
#include "database/summary_repository.hpp"
#include "testing/database_log.hpp"
#include "testing/wait_until.hpp"
#include "text/failure.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tovrinax::database {
namespace {

using namespace std::chrono;
using testing::MigratedDatabase;
using testing::TempDir;

// The two meetings share one creation time, written with a space and no offset, while m1 has its
// update time in the T form with an offset. Readers must bring both forms to one. m2 has no
// folder.
constexpr std::string_view two_meetings =
    "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES "
    "('m1', 'Plan', '2026-12-01 09:30:00', '2026-12-01T09:30:00.250+00:00', '/nowhere'),"
    "('m2', 'Other', '2026-12-01 09:30:00', '2026-12-01 09:30:00', NULL);";

// ---- meetings and transcripts ----------------------------------------------------------------

TEST(MeetingRepository, details_carry_canonical_times_and_segments_by_start_time) {
  // The segments are saved as t2, t1, t3 and must come back as t3, t1, t2: SQLite sorts NULL
  // before numbers, so the one without a start time leads, then 0.0, then 5.0. Columns that are
  // NULL are left out of the JSON instead of being written as null.
  MigratedDatabase db;
  db.exec(two_meetings);
  db.exec(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
      "speaker, speaker_conf) VALUES "
      "('t2', 'm1', 'second', '00:05', 5.0, 7.5, 2.5, 'mic', 0.75),"
      "('t1', 'm1', 'first', '00:00', 0.0, 5.0, 5.0, 'system', NULL),"
      "('t3', 'm1', 'no times', '00:09', NULL, NULL, NULL, NULL, NULL)");
  auto details = get_meeting_with_transcripts(db.pool(), "m1");
  std::string text = write_json(to_json_value(details));
  EXPECT_EQ(text,
            R"({"id":"m1","title":"Plan","created_at":"2026-12-01T09:30:00+00:00",)"
            R"("updated_at":"2026-12-01T09:30:00.250+00:00","transcripts":[)"
            R"({"id":"t3","text":"no times","timestamp":"00:09"},)"
            R"({"id":"t1","text":"first","timestamp":"00:00","audio_start_time":0.0,"audio_end_time":5.0,"duration":5.0,"speaker_key":"system"},)"
            R"({"id":"t2","text":"second","timestamp":"00:05","audio_start_time":5.0,"audio_end_time":7.5,"duration":2.5,"speaker_key":"mic","speaker_conf":0.75}]})");
  // A meeting without segments gives an empty list, unlike an unknown id, which throws.
  EXPECT_TRUE(get_meeting_with_transcripts(db.pool(), "m2").transcripts.empty());
  // Written straight from the rows, the same text as the records give.
  std::string direct;
  append_meeting_json(direct, db.pool(), "m1");
  EXPECT_EQ(direct, text);
  auto connection = db.pool().acquire();
  std::string page;
  // Offset 1 skips t3 and limit 2 takes t1 and t2. The return value is the number of entries
  // written, and the text is the entries joined by commas without the enclosing brackets, as the
  // loop below builds it.
  EXPECT_EQ(append_transcript_page_json(page, *connection, {.meeting_id = "m1", .limit = 2, .offset = 1}), 2);
  std::string expected;
  for (const auto& entry : get_transcript_page(*connection, {.meeting_id = "m1", .limit = 2, .offset = 1})) {
    if (!expected.empty()) expected += ',';
    expected += write_json(to_json_value(entry));
  }
  EXPECT_EQ(page, expected);
}

// The enriched notes a reader takes: only while they were made from the own notes as they read
// now, and a pass that ended part-way only for the readers that take one.
TEST(MeetingNotes, enriched_notes_are_read_only_while_they_were_made_from_the_notes_as_they_read) {
  MigratedDatabase db;
  db.exec(two_meetings);
  // The record names the note it was made from, "Price" at 10 seconds. Its fingerprint is the same
  // "x" whether a case is accepted or refused, so the outcome turns on how the current notes
  // compare with the items.
  const std::string items =
      R"({"version":1,"notes_fingerprint":"x","items":[{"text":"Price","timeSec":10,"heading":false,"additions":[],"status":"ok"}]})";
  // The first case has spaces around the text and an extra blank note, and still counts as
  // unchanged. Where the record is not JSON there is nothing to compare with, so the markdown is
  // returned even though the note reads "Other". Markdown that is only white space counts as none.
  struct Case {
    const char* what;
    std::optional<std::string> notes_json;  // none: no own-notes row at all
    std::string status;
    std::string data;
    std::string markdown;
    bool partial_too;
    std::optional<std::string> read;
  } cases[] = {
      {"made from the notes", R"([{"text":" Price ","time_sec":10},{"text":"","time_sec":null}])", "completed", items, "- Price", false, "- Price"},
      {"the notes edited since", R"([{"text":"Price with tax","time_sec":10}])", "completed", items, "- Price", false, std::nullopt},
      {"the notes deleted since", std::nullopt, "completed", items, "- Price", false, std::nullopt},
      {"a record that does not read", R"([{"text":"Other","time_sec":1}])", "completed", "not json", "- Price", false, "- Price"},
      {"blank", R"([{"text":"Price","time_sec":10}])", "completed", items, " \n ", false, std::nullopt},
      {"part-way, taken", R"([{"text":"Price","time_sec":10}])", "partial", items, "- Price", true, "- Price"},
      {"part-way, not taken", R"([{"text":"Price","time_sec":10}])", "partial", items, "- Price", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto connection = db.pool().acquire();
    // Both tables are emptied so that a case cannot pass on the rows of the one before it.
    connection->execute("DELETE FROM meeting_notes");
    connection->execute("DELETE FROM meeting_notes_enrichment");
    // The markdown column holds a word that none of the cases expects, so a comparison made from
    // it instead of notes_json would fail.
    if (c.notes_json)
      connection->execute("INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) "
                          "VALUES ('m1', 'ignored', ?, 'c', 'u')",
                          *c.notes_json);
    connection->execute("INSERT INTO meeting_notes_enrichment (meeting_id, status, data_json, markdown, updated_at) "
                        "VALUES ('m1', ?, ?, ?, 'u')",
                        c.status, c.data, c.markdown);
    EXPECT_EQ(current_enriched_notes(*connection, "m1", c.partial_too), c.read) << c.what;
    // m2 has no enrichment row, so it gives nothing even when a partial pass would be taken.
    EXPECT_EQ(current_enriched_notes(*connection, "m2", true), std::nullopt) << c.what;
  }
}

TEST(MeetingRepository, ids_are_checked_then_used_as_given) {
  MigratedDatabase db;
  db.exec(two_meetings);
  EXPECT_EQ(get_meeting_row(db.pool(), "m1")->folder_path, "/nowhere");
  // The trailing space is not trimmed away, so this id matches no row.
  EXPECT_FALSE(get_meeting_row(db.pool(), "m1 "));
  try {
    // An id of spaces alone is refused as invalid data before it can count as a missing meeting.
    // ADD_FAILURE catches the case where the call returns normally.
    get_meeting_with_transcripts(db.pool(), "   ");
    ADD_FAILURE();
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "encountered unexpected or invalid data: meeting_id cannot be empty");
  }
  try {
    get_meeting_with_transcripts(db.pool(), "missing");
    ADD_FAILURE();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::row_not_found);
  }
}

// The list may go out in stored order only while no meeting outside the trash holds a creation
// time of another form or type; the index that answers must follow every insert, change and trash.
TEST(MeetingRepository, the_stored_order_is_the_lists_only_while_every_creation_time_has_the_stored_form) {
  MigratedDatabase db;
  // Takes a connection for the one question and gives it back, so the writes between the checks go
  // through the pool without competing with it.
  auto in_stored_form = [&] {
    auto connection = db.pool().acquire();
    return meeting_times_in_stored_form(*connection);
  };
  EXPECT_TRUE(in_stored_form()) << "an empty library";
  // These four are accepted forms: a T between date and time, the offset +00:00, and no fraction
  // or one of three, six or nine digits. Texts of this kind sort as bytes in the order of their
  // times.
  db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
          "('a', 'a', '2026-12-01T09:30:00+00:00', 'u'), ('b', 'b', '2026-12-01T09:30:00.250+00:00', 'u'),"
          "('c', 'c', '2026-12-01T09:30:00.000001+00:00', 'u'), ('d', 'd', '2026-12-01T09:30:00.123456789+00:00', 'u')");
  EXPECT_TRUE(in_stored_form());
  // Each value replaces the one before it in the same row, so one deviating meeting among four is
  // enough for a no. The last is a BLOB with exactly the bytes of an accepted text: the column's
  // type counts as well as its content.
  for (std::string other : {"'2026-12-01 09:30:00'", "'2026-12-01T10:30:00+01:00'", "'2026-12-01T09:30:00Z'",
                            "'2026-12-01T09:30:00.5+00:00'", "'2026-12-01T09:30+00:00'", "1796117400", "2461010.5",
                            "CAST('2026-12-01T09:30:00+00:00' AS BLOB)"}) {
    db.exec("UPDATE meetings SET created_at = " + other + " WHERE id = 'c'");
    EXPECT_FALSE(in_stored_form()) << other;
  }
  // The row still holds the BLOB from the loop, and only its move to the trash changes the answer.
  db.exec("UPDATE meetings SET deleted_at = '2026-12-02T00:00:00+00:00' WHERE id = 'c'");
  EXPECT_TRUE(in_stored_form()) << "a meeting in the trash is not listed";
  // Taken out of the trash with a good time in the same statement, the meeting no longer stands in
  // the way.
  db.exec("UPDATE meetings SET deleted_at = NULL, created_at = '2026-12-01T09:30:00+00:00' WHERE id = 'c'");
  EXPECT_TRUE(in_stored_form());
  db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('e', 'e', '2026-12-01 08:00:00', 'u')");
  EXPECT_FALSE(in_stored_form());
  db.exec("DELETE FROM meetings WHERE id = 'e'");
  EXPECT_TRUE(in_stored_form());
}

// The list read as the table lies, in batches, and put in order in the program is the list SQLite's
// sort gives: newest creation text first, equal texts in the order the meetings were saved (not by
// id), texts that agree in their first bytes told apart by the rest, the trash left out, NULLs kept.
TEST(MeetingRepository, the_list_read_as_saved_and_put_in_order_is_the_sorted_statements) {
  MigratedDatabase db;
  // Three meetings share one creation text and are saved in the order b, c, a, so sorting ties by
  // id would be noticed. The trashed meeting has the newest time and would come first if it were
  // not left out. The bulk rows added further down get distinct ids because 7919 and 2000 have no
  // common factor. Row i = 1, for example, gets the time 2025-02-01T00:00:01.510+00:00.
  db.exec("INSERT INTO meetings (id, title, created_at, updated_at, share_level, synced_at, server_meeting_id, share_issue, "
          "deleted_at) VALUES "
          "('tie-b', 'B', '2026-12-01T09:30:00+00:00', 'u', 2, '2026-12-02T00:00:00+00:00', 'srv-b', NULL, NULL),"
          "('tie-c', 'C', '2026-12-01T09:30:00+00:00', 'u', 1, NULL, NULL, 'quota', NULL),"
          "('tie-a', '會議 \"A\"', '2026-12-01T09:30:00+00:00', 'u', 3, NULL, 'srv-a', NULL, NULL),"
          "('later-second', 'S', '2026-12-01T09:30:01+00:00', 'u', 1, NULL, NULL, NULL, NULL),"
          "('fraction', 'F', '2026-12-01T09:30:00.250+00:00', 'u', 1, NULL, NULL, NULL, NULL),"
          "('trashed', 'T', '2027-01-01T00:00:00+00:00', 'u', 1, NULL, NULL, NULL, '2027-01-02T00:00:00+00:00'),"
          "('oldest', '', '2020-01-01T00:00:00.123456789+00:00', 'u', 5, NULL, NULL, NULL, NULL)");
  // Saved again: now the last of its tie.
  db.exec("DELETE FROM meetings WHERE id = 'tie-b';"
          "INSERT INTO meetings (id, title, created_at, updated_at, share_level) VALUES "
          "('tie-b', 'B', '2026-12-01T09:30:00+00:00', 'u', 2)");
  // Many ties among a few texts, saved in an order that is neither the ids' nor the times'.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
          "INSERT INTO meetings (id, title, created_at, updated_at, share_level, synced_at) "
          "SELECT printf('bulk-%04d', (i * 7919) % 2000), printf('Bulk %d', i), "
          "printf('2025-%02d-01T00:00:0%d', 1 + (i * 31) % 5, i % 2) || CASE (i * 13) % 3 WHEN 0 THEN '' "
          "WHEN 1 THEN '.5' || (i % 3) || '0' ELSE '.000001' END || '+00:00', 'u', 1 + i % 5, "
          "CASE WHEN i % 4 = 0 THEN 'x' END FROM n");
  auto connection = db.pool().acquire();
  // Sorting the creation texts as bytes matches the order of the list only under this condition,
  // so the comparison below would mean nothing without it.
  ASSERT_TRUE(meeting_times_in_stored_form(*connection));
  // Holds its own copies of the texts, because the batch they are read from is filled again on
  // each turn of the loop.
  struct Seen {
    std::string id, title;
    UtcTime created_at;
    std::int64_t share_level;
    std::optional<std::string> synced_at, server_meeting_id, share_issue;
    bool operator==(const Seen&) const = default;
  };
  // Keeps NULL apart from an empty text.
  auto copy = [](std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  std::vector<Seen> saved;
  // It is given just the creation texts and answers with places, where the first text added is
  // place 0. `saved` must therefore receive the same rows in the same sequence, or the lookup by
  // place below would pick the wrong meetings.
  MeetingListOrder order;
  {
    MeetingListScan scan(*connection);
    MeetingListRows batch;
    // Batches of at most seven split the 2006 rows into at least 287 reads, so ties are spread
    // over many batches. An empty batch marks the end.
    for (scan.next(batch, 7); !batch.empty(); scan.next(batch, 7)) {
      EXPECT_LE(batch.size(), 7u);
      for (const auto& row : batch) {
        saved.push_back({std::string(batch.text(row.id)), std::string(batch.text(row.title)),
                         parse_time_stamp(batch.text(row.created_at)).value(), row.share_level,
                         copy(batch.optional_text(row.synced_at)), copy(batch.optional_text(row.server_meeting_id)),
                         copy(batch.optional_text(row.share_issue))});
        // The stored text is added, not the parsed time, since the order is defined on the bytes.
        order.add(batch.text(row.created_at));
      }
      // Called after every batch, so later rows have to be merged into what is already in order,
      // with ties kept in the order they were saved.
      order.sort_added();
    }
  }
  std::vector<Seen> read;
  for (auto place : order.places()) read.push_back(saved.at(place));
  std::vector<Seen> sorted;
  // The reference: the same rows in the order the SQL statement gives them.
  for_each_meeting_list_row(*connection, [&](const MeetingListRow& row) {
    sorted.push_back({std::string(row.id), std::string(row.title), row.created_at, row.share_level,
                      copy(row.synced_at), copy(row.server_meeting_id), copy(row.share_issue)});
  });
  // 2000 bulk rows and six of the seven named ones. The trashed one is missing, and tie-b counts
  // once although it was saved twice.
  ASSERT_EQ(read.size(), 2006u);
  // Compared as a bool, so a mismatch does not print two lists of 2006 records.
  EXPECT_TRUE(read == sorted);
  std::vector<std::string> head;
  for (std::size_t i = 0; i < 5; ++i) head.push_back(read[i].id);
  // At the first differing byte '.' is greater than '+', so the text with a fraction comes before
  // the plain ones in descending order. The three ties follow in the order they were saved, with
  // tie-b last because it was deleted and saved again.
  EXPECT_EQ(head, (std::vector<std::string>{"later-second", "fraction", "tie-c", "tie-a", "tie-b"}));
  EXPECT_EQ(read.back().id, "oldest");
  EXPECT_EQ(read[3].title, "會議 \"A\"");
  EXPECT_EQ(read[3].server_meeting_id, "srv-a");
  // Place 2 is tie-c, whose NULL must survive beside a share_issue that is set.
  EXPECT_EQ(read[2].synced_at, std::nullopt);
  EXPECT_EQ(read[2].share_issue, "quota");

  // A title of another type leaves its row out of both readings, and only it.
  connection->execute("UPDATE meetings SET title = CAST('B' AS BLOB) WHERE id = 'tie-b'");
  std::vector<std::string> scanned;
  {
    MeetingListScan scan(*connection);
    MeetingListRows batch;
    // A larger batch size than before, and the loop again ends at the first empty batch.
    for (scan.next(batch, 100); !batch.empty(); scan.next(batch, 100))
      for (const auto& row : batch) scanned.emplace_back(batch.text(row.id));
  }
  EXPECT_EQ(scanned.size(), 2005u);
  // The count alone would not tell which row was dropped.
  EXPECT_EQ(std::count(scanned.begin(), scanned.end(), "tie-b"), 0);
  std::size_t listed = 0;
  for_each_meeting_list_row(*connection, [&](const MeetingListRow& row) {
    ++listed;
    EXPECT_NE(row.id, "tie-b");
  });
  EXPECT_EQ(listed, 2005u);
}

// Texts compared as bytes, as the column's collation compares them, however long and wherever they
// first differ: within the first words, past them, by length alone; equal texts keep their places.
// Put in order at once, or each row on its own and then merged, the order is the same.
TEST(MeetingRepository, the_list_order_compares_creation_texts_as_bytes) {
  // 44 bytes long, so the variants cut to 33 and 32 bytes and the one with "!" added differ from
  // it only far behind the first words, or by length alone.
  const std::string long_a = "2026-12-01T09:30:00.123456789+00:00 and more";
  // `places` lists positions in `added`, greatest text first. For b, a, b, c, a that is 3 for c,
  // then 0 and 2 for the two b, then 1 and 4 for the two a.
  struct Case {
    std::vector<std::string> added;
    std::vector<std::uint32_t> places;
  };
  // The text "ab" followed by a NUL needs its length given, or the literal would end at the NUL.
  // It must come before plain "ab": if short texts were merely padded with zeros the two would
  // tie, and place 0 would lead. The last case needs unsigned bytes: 0xe6 and 0xc3 are above 'z',
  // but as signed values they would fall below it.
  for (const auto& c : std::vector<Case>{
           {{}, {}},
           {{"2026-12-01T09:30:00+00:00", "2026-12-01T09:30:00.250+00:00", "2026-12-01T09:30:01+00:00"}, {2, 1, 0}},
           {{"b", "a", "b", "c", "a"}, {3, 0, 2, 1, 4}},
           {{"ab", std::string("ab\0", 3), "a", "ab\x01", ""}, {3, 1, 0, 2, 4}},
           {{long_a, long_a + "!", long_a.substr(0, 33), long_a, long_a.substr(0, 32)}, {1, 0, 3, 2, 4}},
           {{"\xe6\x9c\x83", "z", "\xc3\xa9"}, {0, 2, 1}},
       }) {
    MeetingListOrder at_once;
    MeetingListOrder merged;
    for (const auto& text : c.added) {
      at_once.add(text);
      merged.add(text);
      // Sorting after each row is the extreme case of batching: every text is merged alone into
      // those already in order.
      merged.sort_added();
    }
    EXPECT_EQ(at_once.places(), c.places) << ::testing::PrintToString(c.added);
    EXPECT_EQ(merged.places(), c.places) << ::testing::PrintToString(c.added);
  }
}

TEST(MeetingRepository, saving_the_chunk_text_twice_keeps_one_row_with_the_second_values) {
  MigratedDatabase db;
  db.exec(two_meetings);
  // The second call names the same meeting, so it must replace the values of the first and not add
  // a row.
  save_transcript_chunk(db.pool(), {"m1", "first text", "ollama", "llama3", 1000, 100});
  save_transcript_chunk(db.pool(), {"m1", "second text", "openai", "gpt", 2000, 200});
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM transcript_chunks"), 1);
  // Joining the columns in SQL checks all five at once, with the two numbers turned into text:
  // "second text", "openai", "gpt", 2000 and 200.
  EXPECT_EQ(db.scalar<std::string>("SELECT transcript_text || model || model_name || chunk_size || overlap "
                                   "FROM transcript_chunks"),
            "second textopenaigpt2000200");
  auto stored = db.scalar<std::string>("SELECT created_at FROM transcript_chunks").value();
  // The creation time is taken from the clock, so only its offset and its readability are checked.
  EXPECT_TRUE(stored.ends_with("+00:00")) << stored;
  EXPECT_TRUE(parse_time_stamp(stored));
}

// ---- summary runs ----------------------------------------------------------------------------

class SummaryRuns : public ::testing::Test {
 protected:
  void SetUp() override { db_.exec(two_meetings); }
  // Reads the row anew on each call, so an expectation sees the state after the last write.
  // Without a row, value() throws and the test fails.
  SummaryProcessRow row() { return get_summary_process(db_.pool(), "m1").value(); }
  MigratedDatabase db_;
  // 10:00:00.250 UTC on 1 December 2026. The quarter second shows whether fractions survive
  // storage.
  UtcTime first_ = sys_days{2026y / 12 / 1} + 10h + 250ms;
  // Initialised from first_, so it must stay declared after it.
  UtcTime second_ = first_ + 1h;
};

TEST_F(SummaryRuns, a_first_run_completes_and_a_failed_regeneration_restores_the_result) {
  create_or_reset_summary_process(db_.pool(), "m1", first_);
  EXPECT_EQ(row().status, "PENDING");
  // The start time is stored in text form with its milliseconds, and a run is later recognised by
  // this time.
  EXPECT_EQ(db_.scalar<std::string>("SELECT start_time FROM summary_processes"), "2026-12-01T10:00:00.250+00:00");
  EXPECT_TRUE(complete_summary_process(db_.pool(), "m1",
      {.start_time = first_, .result = Json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}},
       .chunk_count = 3, .processing_time = 1.5}));
  // The keys were given as b, a and z, y but are stored sorted, so equal results give equal text.
  EXPECT_EQ(row().result, R"({"a":{"y":2,"z":1},"b":1})");
  EXPECT_EQ(row().chunk_count, 3);
  // A first run had no earlier result, so there is nothing to back up.
  EXPECT_FALSE(row().result_backup);

  // Starting again copies the present result into the backup and leaves it in place as well.
  create_or_reset_summary_process(db_.pool(), "m1", second_);
  EXPECT_EQ(row().result, R"({"a":{"y":2,"z":1},"b":1})");  // still visible during the run
  EXPECT_EQ(row().result_backup, row().result);
  EXPECT_EQ(row().result_backup_timestamp, second_);
  // The start time belongs to the first run, while the open one started an hour later, so the call
  // returns false and must leave the open run as it is.
  EXPECT_FALSE(mark_summary_failed(db_.pool(), "m1", "late", first_));  // an older run's answer
  EXPECT_TRUE(mark_summary_failed(db_.pool(), "m1", "model offline", second_));
  EXPECT_EQ(row().status, "failed");
  EXPECT_EQ(row().error, "model offline");
  EXPECT_EQ(row().result, R"({"a":{"y":2,"z":1},"b":1})");
  // Closing the run uses up the backup: the result is back and both backup columns are empty.
  EXPECT_FALSE(row().result_backup || row().result_backup_timestamp);
  // The start time matches, but the run has already failed. Closing needs an open status as well
  // as the right start time.
  EXPECT_FALSE(complete_summary_process(db_.pool(), "m1",
      {.start_time = second_, .result = Json::object(), .chunk_count = 1, .processing_time = 1.0}));  // closed already
}

TEST_F(SummaryRuns, the_other_origin_moves_to_result_other_and_the_same_origin_keeps_it) {
  create_or_reset_summary_process(db_.pool(), "m1", first_);
  // A result without a "source" key counts as local, and one whose source is "cloud" as the other
  // origin.
  ASSERT_TRUE(complete_summary_process(db_.pool(), "m1",
      {.start_time = first_, .result = Json{{"markdown", "local"}}, .chunk_count = 1, .processing_time = 1.0}));
  create_or_reset_summary_process(db_.pool(), "m1", second_);
  ASSERT_TRUE(complete_summary_process(db_.pool(), "m1",
      {.start_time = second_, .result = Json{{"source", "cloud"}}, .chunk_count = 1, .processing_time = 1.0}));
  // The second result came from the other origin, so the local one it replaced was moved here
  // instead of being lost.
  EXPECT_EQ(db_.scalar<std::string>("SELECT result_other FROM summary_processes"), R"({"markdown":"local"})");

  // This time a cloud result replaces a cloud result. Moving the replaced one would overwrite the
  // local version, so result_other must stay as it was.
  auto third = second_ + 1h;
  create_or_reset_summary_process(db_.pool(), "m1", third);
  ASSERT_TRUE(complete_summary_process(db_.pool(), "m1",
      {.start_time = third, .result = Json{{"source", "cloud"}, {"v", 2}}, .chunk_count = 1, .processing_time = 1.0}));
  EXPECT_EQ(db_.scalar<std::string>("SELECT result_other FROM summary_processes"), R"({"markdown":"local"})");

  // A backup that is not JSON is never taken as the other version.
  auto fourth = third + 1h;
  create_or_reset_summary_process(db_.pool(), "m1", fourth);
  // The new result is local and the replaced one was from the cloud, so a readable backup would
  // have been moved. With this text in its place, result_other keeps its earlier value.
  db_.exec("UPDATE summary_processes SET result_backup = 'not json'");
  ASSERT_TRUE(complete_summary_process(db_.pool(), "m1",
      {.start_time = fourth, .result = Json{{"markdown", "x"}}, .chunk_count = 1, .processing_time = 1.0}));
  EXPECT_EQ(db_.scalar<std::string>("SELECT result_other FROM summary_processes"), R"({"markdown":"local"})");
}

TEST_F(SummaryRuns, an_open_status_in_other_letter_case_is_still_closed) {
  create_or_reset_summary_process(db_.pool(), "m1", first_);
  // The reset writes PENDING in capitals, so a comparison that minds letter case would find no
  // open run here.
  db_.exec("UPDATE summary_processes SET status = 'pending'");
  EXPECT_TRUE(complete_summary_process(db_.pool(), "m1",
      {.start_time = first_, .result = Json::object(), .chunk_count = 0, .processing_time = 0.0}));
}

TEST_F(SummaryRuns, interrupted_runs_are_closed_by_what_they_had) {
  // Three open runs in different letter cases and two closed ones. m1 has no result at all, m2 has
  // a half-made result and a backup, and m3 has a result without a backup. m4 and m5 must stay
  // untouched.
  db_.exec(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m3', 'c', '2026-12-01', '2026-12-01'),"
      "('m4', 'd', '2026-12-01', '2026-12-01'), ('m5', 'e', '2026-12-01', '2026-12-01');"
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result, result_backup, "
      "result_backup_timestamp, error) VALUES "
      "('m1', 'PENDING', 'x', 'x', NULL, NULL, NULL, NULL),"
      "('m2', 'regenerating', 'x', 'x', 'half', 'old', 'x', NULL),"
      "('m3', 'Processing', 'x', 'x', 'done', NULL, NULL, NULL),"
      "('m4', 'completed', 'x', 'x', NULL, NULL, NULL, NULL),"
      "('m5', 'cancelled', 'x', 'x', NULL, NULL, NULL, NULL)");
  // Counts m1, m2 and m3. m1 fails for want of a result, m2 gets "old" back in place of "half",
  // and m3 is completed with the result it had.
  EXPECT_EQ(reset_interrupted_summaries(db_.pool()), 3);
  // Folds the table into one line per run. The ifnull calls are needed because one NULL would make
  // the joined text NULL, and group_concat skips those rows. The last field is 1 when the end time
  // was set together with the update time. The inner ORDER BY fixes the sequence of the runs.
  auto state = db_.scalar<std::string>(
      "SELECT group_concat(meeting_id || ':' || status || ':' || ifnull(error, '-') || ':' || ifnull(result, '-') || "
      "':' || ifnull(result_backup, '-') || ':' || ifnull(result_backup_timestamp, '-') || ':' || "
      "(end_time IS NOT NULL AND end_time = updated_at), ' ') FROM (SELECT * FROM summary_processes ORDER BY meeting_id)");
  // The regeneration of m2 gives the old summary back with the word that the new one was not made.
  EXPECT_EQ(state, "m1:failed:interrupted:-:-:-:1 m2:completed:interrupted:old:-:-:1 m3:completed:-:done:-:-:1 "
                   "m4:completed:-:-:-:-:0 m5:cancelled:-:-:-:-:0");
  // No open run is left, so a second call changes nothing.
  EXPECT_EQ(reset_interrupted_summaries(db_.pool()), 0);
}

TEST(SummaryStartReply, writes_message_then_process_id) {
  auto start = sys_days{2026y / 12 / 1} + 10h + 250ms;
  // The id is the start time with nine fraction digits and a Z, so 250 ms is written as
  // .250000000Z.
  EXPECT_EQ(serialize_summary_process_status({.process_id = format_time_stamp_nanos_z(start)}),
            R"({"message":"Summary generation started","process_id":"2026-12-01T10:00:00.250000000Z"})");
}

// ---- speakers --------------------------------------------------------------------------------

TEST(SpeakerRepository, renames_clear_and_list_with_the_suggested_name) {
  MigratedDatabase db;
  db.exec(two_meetings);
  db.exec(
      "INSERT INTO voiceprints (id, display_name) VALUES ('vp1', 'Ada');"
      "INSERT INTO speakers (meeting_id, speaker_key, voiceprint_id, suggested_voiceprint_id, suggested_score) "
      "VALUES ('m1', 'system', 'vp1', 'vp1', 0.9), ('m1', 'mic', NULL, 'gone', NULL)");
  // 48 letters and two Chinese characters: 50 characters but 54 bytes. It is accepted with spaces
  // around it, so the limit counts characters, and does so after trimming.
  auto fifty = std::string(48, 'a') + "名字";
  EXPECT_TRUE(rename_meeting_speaker(InterfaceLanguage::en, db.pool(), "m1", "mic", "  " + fifty + "  "));
  // One more letter makes 51 characters.
  EXPECT_EQ(rename_meeting_speaker(InterfaceLanguage::en, db.pool(), "m1", "mic", fifty + "x").error(),
            "Speaker name is too long (max 50 characters)");
  EXPECT_EQ(rename_meeting_speaker(InterfaceLanguage::en, db.pool(), "m1", " ", "x").error(), "speaker_key cannot be empty");
  // The refusal for an unknown meeting is compared with the shared failure text in two languages,
  // so a fixed English wording would not pass.
  for (auto language : {InterfaceLanguage::en, InterfaceLanguage::ko})
    EXPECT_EQ(rename_meeting_speaker(language, db.pool(), "nope", "mic", "x").error(), failure_text(language, FailureKind::meeting_missing));
  EXPECT_TRUE(rename_meeting_speaker(InterfaceLanguage::en, db.pool(), "m1", "guest", "Bob"));  // a key without a row gets one

  auto speakers = list_meeting_speakers(db.pool(), "m1");
  // Two seeded speakers and the guest added by the rename, listed by key: guest, mic, system.
  ASSERT_EQ(speakers.size(), 3u);
  EXPECT_EQ(speakers[0].speaker_key, "guest");
  EXPECT_EQ(speakers[1].display_name, fifty);
  EXPECT_FALSE(speakers[1].suggested_name);  // its suggestion names no voiceprint
  EXPECT_EQ(speakers[2].suggested_name, "Ada");

  // A blank name: the linked speaker keeps its row without a name, an unlinked one loses it.
  EXPECT_TRUE(rename_meeting_speaker(InterfaceLanguage::en, db.pool(), "m1", "system", "   "));
  // The guest has no linked voiceprint, so a row without a name would hold nothing and is removed.
  EXPECT_TRUE(rename_meeting_speaker(InterfaceLanguage::en, db.pool(), "m1", "guest", ""));
  speakers = list_meeting_speakers(db.pool(), "m1");
  // mic and system remain, so system has moved up to index 1.
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(speakers[1].speaker_key, "system");
  EXPECT_FALSE(speakers[1].display_name);
  // Clearing the name leaves the link to the voiceprint as it was.
  EXPECT_EQ(speakers[1].voiceprint_id, "vp1");
}

TEST(SpeakerRepository, settings_are_checked_before_they_are_stored) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<std::int64_t> min, max;
    std::string answer;  // "mode/min/max" or the refusal
  };
  // Puts both outcomes into one string, with "-" for a value that is absent, so accepted and
  // refused cases fit the same table.
  auto show = [](const std::expected<MeetingSpeakerSettings, std::string>& result) {
    if (!result) return result.error();
    auto number = [](auto v) { return v ? std::to_string(*v) : std::string("-"); };
    return result->meeting_mode.value_or("-") + "/" + number(result->expected_speakers_min) + "/" +
           number(result->expected_speakers_max);
  };
  // The part before the bar is a fixed code. It stays the same in the German and Japanese refusals
  // below, where only the words after it change.
  constexpr auto range = "badValue|Expected speaker count must be between 1 and 20 (min <= max)";
  // The mode is trimmed but letter case counts, so "Online" is refused while "online " passes. A
  // blank mode reads as none. A single bound serves as both, so 3 alone gives 3/3. The limits 1
  // and 20 themselves are allowed, and 4 with 3 is refused for its order.
  for (const auto& c : std::vector<Case>{
           {"online ", std::nullopt, std::nullopt, "online/-/-"},
           {" in_person", 2, 4, "in_person/2/4"},
           {"   ", std::nullopt, std::nullopt, "-/-/-"},
           {"Online", std::nullopt, std::nullopt, "badValue|Unknown meeting mode: Online"},
           {std::nullopt, 3, std::nullopt, "-/3/3"},
           {std::nullopt, std::nullopt, 5, "-/5/5"},
           {std::nullopt, 1, 20, "-/1/20"},
           {std::nullopt, 0, 2, range},
           {std::nullopt, 2, 21, range},
           {std::nullopt, 4, 3, range},
       })
    EXPECT_EQ(show(validate_meeting_speaker_settings(InterfaceLanguage::en, c.mode, c.min, c.max)), c.answer);
  // A refusal is worded in the interface language, whoever calls.
  EXPECT_EQ(show(validate_meeting_speaker_settings(InterfaceLanguage::de, std::nullopt, 4, 3)),
            "badValue|Die erwartete Sprecherzahl muss zwischen 1 und 20 liegen (Minimum ≤ Maximum)");
  EXPECT_EQ(show(validate_meeting_speaker_settings(InterfaceLanguage::ja, "remote", std::nullopt, std::nullopt)),
            "badValue|不明な会議モードです：remote");
}

TEST(SpeakerRepository, a_meeting_without_speakers_or_settings_reads_none) {
  MigratedDatabase db;
  db.exec(two_meetings);
  EXPECT_TRUE(list_meeting_speakers(db.pool(), "m2").empty());
  // Absent settings are written as null here, whereas absent fields of a segment are left out.
  EXPECT_EQ(write_json(to_json_value(get_meeting_speaker_settings(db.pool(), "m2"))),
            R"({"meeting_mode":null,"expected_speakers_min":null,"expected_speakers_max":null})");
  // Stored by plain SQL, so this checks the reading by itself, without the validation.
  db.exec("UPDATE meetings SET meeting_mode = 'online', expected_speakers_min = 2, expected_speakers_max = 3 WHERE id = 'm2'");
  auto settings = get_meeting_speaker_settings(db.pool(), "m2");
  EXPECT_EQ(settings.meeting_mode, "online");
  EXPECT_EQ(settings.expected_speakers_max, 3);
}

// ---- meeting folders ---------------------------------------------------------------------------

TEST(MeetingMetadata, reads_creation_time_and_recorded_length_or_nothing) {
  TempDir dir;
  // Each call replaces the whole file. The stream is a temporary, closed at the end of the
  // statement, so the reader that follows finds the complete text.
  auto write = [&](std::string_view content) { std::ofstream(dir / "metadata.json") << content; };
  // The folder is still empty, and a missing file gives nothing instead of an error.
  EXPECT_FALSE(read_meeting_metadata_time(dir.path()));
  EXPECT_FALSE(recorded_audio_seconds(dir.path()));
  write(R"({"created_at":"2026-01-05 08:00:00+08:00","duration_seconds":80,)"
        R"("parts":[{"offset_seconds":0,"duration_seconds":60},{"offset_seconds":60,"duration_seconds":30},{"duration_seconds":"x"}]})");
  // 08:00 at an offset of +08:00 is midnight UTC.
  EXPECT_EQ(read_meeting_metadata_time(dir.path()), UtcTime{sys_days{2026y / 1 / 5}});
  // The first two parts come to 60 + 30 = 90 seconds, which wins over the 80 given for the whole.
  // The third part has a text for its duration and is passed over.
  EXPECT_EQ(recorded_audio_seconds(dir.path()), 90.0);
  // A creation time in the year 2999 is not accepted, and lengths of zero or below count as no
  // length.
  write(R"({"created_at":"2999-01-01T00:00:00Z","duration_seconds":0,"parts":[{"duration_seconds":-5}]})");
  EXPECT_FALSE(read_meeting_metadata_time(dir.path()));
  EXPECT_FALSE(recorded_audio_seconds(dir.path()));
  write("not json");
  EXPECT_FALSE(recorded_audio_seconds(dir.path()));
  // A folder in the file's place reads as no file, not as an error thrown out of the reader.
  std::filesystem::remove(dir / "metadata.json");
  // Opening a directory as a file behaves differently from a missing file on some platforms, so
  // this case is tested apart from the first one.
  std::filesystem::create_directory(dir / "metadata.json");
  EXPECT_FALSE(read_meeting_metadata_time(dir.path()));
  EXPECT_FALSE(recorded_audio_seconds(dir.path()));
}

// ---- durations ---------------------------------------------------------------------------------

// A meeting with recorded audio is as long as its audio, whatever its lines say; one without
// (no folder, or no length in it) as long as its lines.
TEST(MeetingDurations, takes_the_recorded_length_of_the_folder_else_the_segments) {
  MigratedDatabase db;
  TempDir folders;
  // Empty metadata makes the folder without a file in it, which is a different case from a meeting
  // without a folder.
  auto folder = [&](const std::string& name, std::string_view metadata) {
    auto path = folders / name;
    std::filesystem::create_directories(path);
    if (!metadata.empty()) std::ofstream(path / "metadata.json") << metadata;
    return path.string();
  };
  auto connection = db.pool().acquire();
  // A path of nullopt is stored as NULL, and so is the deletion time of a meeting that is not in
  // the trash.
  auto add = [&](const char* id, std::optional<std::string> path, bool trashed) {
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path, deleted_at) "
                        "VALUES (?, 't', '2026-12-01', '2026-12-01', ?, ?)",
                        id, path, trashed ? std::optional<std::string>("2026-12-02") : std::nullopt);
  };
  // Without meetings the answer is an empty object, not null.
  EXPECT_EQ(meeting_durations(db.pool()), Json::object());
  // Its last segment ends at 95 seconds, but the audio runs for 120.
  add("short-file", folder("a", R"({"duration_seconds":120})"), false);
  // The opposite case: its segment starts at 100 and lasts 30, so it ends at 130, and the recorded
  // 120 still wins.
  add("long-segments", folder("b", R"({"duration_seconds":120})"), false);
  add("parts", folder("c", R"({"duration_seconds":80,"parts":[{"offset_seconds":0,"duration_seconds":60},)"
                           R"({"offset_seconds":60,"duration_seconds":30}]})"),
      false);
  // The folder has no file and the segment has no times, so the meeting does not appear in the
  // answer at all.
  add("nothing", folder("d", ""), false);
  // For a meeting in the trash the 500 seconds in its folder are not used, and the answer is its
  // segment's end, 42.
  add("trashed", folder("e", R"({"duration_seconds":500})"), true);
  // Its one segment ends at 0.0, which counts as no length, so this meeting is left out too.
  add("zero", std::nullopt, false);
  connection->execute_script(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration) VALUES "
      "('1', 'short-file', 'x', '', 0.0, 95.0, NULL),"
      "('2', 'long-segments', 'x', '', 100.0, NULL, 30.0),"
      "('3', 'nothing', 'x', '', NULL, NULL, NULL),"
      "('4', 'trashed', 'x', '', 0.0, 42.0, NULL),"
      "('5', 'zero', 'x', '', 0.0, 0.0, NULL)");
  EXPECT_EQ(meeting_durations(db.pool()),
            (Json{{"long-segments", 120.0}, {"parts", 90.0}, {"short-file", 120.0}, {"trashed", 42.0}}));
}

// The end times are kept in the library by the triggers, also for writes while no program ran: a
// program started again on the same file (a pool of its own) answers from them, without reading
// every segment again.
TEST(MeetingDurations, the_first_answer_after_a_restart_comes_from_the_stored_end_times) {
  MigratedDatabase db;
  db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
          "('a', 't', '2026-12-01', '2026-12-01'), ('b', 't', '2026-12-01', '2026-12-01');"
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
          "('1', 'a', 'x', '', 0.0, 10.0), ('2', 'b', 'x', '', 0.0, 5.0)");
  // The first start's own build of the end times, in the background, is over before the others.
  prepare_meeting_durations(db.pool());
  auto path = db.folder() / database_file_name;
  // A new pool has none of the state the earlier one may hold in memory, so its first answer has
  // to come from the file.
  auto start_again = [&] { return ConnectionPool::create(PoolOptions{.path = path}); };
  {
    auto first_run = start_again();
    EXPECT_EQ(meeting_durations(*first_run), (Json{{"a", 10.0}, {"b", 5.0}}));
    first_run->close();
  }
  // The end is in the table itself, where the next pool can find it.
  EXPECT_EQ(db.scalar<double>("SELECT end_time FROM transcript_ends WHERE meeting_id = 'a'"), 10.0);
  // Written while no program ran: the triggers keep the end.
  db.exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
          "('3', 'b', 'x', '', 5.0, 50.0)");
  // Checked before any new pool has asked for durations, so the value can only come from the
  // insert.
  EXPECT_EQ(db.scalar<double>("SELECT end_time FROM transcript_ends WHERE meeting_id = 'b'"), 50.0);
  // A stored end the log does not name is taken as it is: the segments are not read again.
  db.exec("UPDATE transcript_ends SET end_time = 11.0 WHERE meeting_id = 'a'");
  {
    auto second_run = start_again();
    // No segment of meeting a ends at 11.0, as its only one ends at 10.0. The answer of 11
    // therefore proves that the stored end was used.
    EXPECT_EQ(meeting_durations(*second_run), (Json{{"a", 11.0}, {"b", 50.0}}));
    second_run->close();
  }
  EXPECT_EQ(db.scalar<double>("SELECT end_time FROM transcript_ends WHERE meeting_id = 'b'"), 50.0);
  // A meeting whose segments all go leaves the stored ends too.
  db.exec("DELETE FROM transcripts WHERE meeting_id = 'b'");
  {
    auto third_run = start_again();
    EXPECT_EQ(meeting_durations(*third_run), (Json{{"a", 11.0}}));
    third_run->close();
  }
  // Only the row of meeting a remains: the end of b was deleted, not set to zero.
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM transcript_ends"), 1);
}

// After a batch of changes naming nearly every meeting (a bulk import, a rebuild), the first
// answer reads them all in one pass and gives what a full read gives.
TEST(MeetingDurations, a_batch_of_changes_to_most_meetings_is_read_in_one_pass) {
  MigratedDatabase db;
  constexpr int meetings = 2500;
  {
    auto connection = db.pool().acquire();
    // One transaction around the 5000 inserts, so that SQLite commits once instead of after each
    // statement.
    Transaction transaction(*connection);
    for (int m = 0; m < meetings; ++m) {
      const auto id = "m" + std::to_string(m);
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, 't', '2026-12-01', '2026-12-01')",
                          id);
      // The segment of meeting m ends at m + 1 seconds, so every meeting has a length of its own
      // and a mix-up of ids would show.
      connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
                          "VALUES (?, ?, 'x', '', 0.0, ?)",
                          "t" + std::to_string(m), id, static_cast<double>(m + 1));
    }
    transaction.commit();
  }
  prepare_meeting_durations(db.pool());
  // Every meeting re-timed, one emptied, while no program ran.
  db.exec("UPDATE transcripts SET audio_end_time = audio_end_time * 2");
  db.exec("DELETE FROM transcripts WHERE meeting_id = 'm7'");
  auto path = db.folder() / database_file_name;
  auto again = ConnectionPool::create(PoolOptions{.path = path});
  auto answer = meeting_durations(*again);
  // 2499 meetings, since m7 has lost its only segment.
  ASSERT_EQ(answer.size(), static_cast<std::size_t>(meetings - 1));
  EXPECT_FALSE(answer.contains("m7"));
  // Samples from both ends and the middle. The end of m was m + 1 and has been doubled.
  for (int m : {0, 1, 1234, meetings - 1}) EXPECT_EQ(answer["m" + std::to_string(m)], 2.0 * (m + 1)) << m;
  again->close();
  // The answer was also written back to the table: 2 × 1235 = 2470.
  EXPECT_EQ(db.scalar<double>("SELECT end_time FROM transcript_ends WHERE meeting_id = 'm1234'"), 2470.0);
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM transcript_ends"), meetings - 1);
}

// A new library has no segments to read, so its end times count as built from the start (a
// build in the background would write beside its user's first edits); one from before the stored
// end times, reopened, builds them by itself after it opens.
TEST(MeetingDurations, a_new_library_starts_with_its_end_times_built_and_an_older_one_builds_them_after_opening) {
  TempDir folder;
  auto first = open_database(folder.path());
  {
    auto connection = first->pool()->acquire();
    {
      // The statement has a block of its own because SQLite refuses to drop a table while a query
      // on the same connection is still open, and the script below drops one.
      auto state = connection->query("SELECT applied_through FROM transcript_ends_state");
      ASSERT_TRUE(state.step());
      // The row exists with nothing applied yet, and that is how a library counts as built.
      EXPECT_EQ(state.get<std::int64_t>(0), 0);
    }
    connection->execute_script(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('a', 't', '2026-12-01', '2026-12-01');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
        "('1', 'a', 'x', '', 0.0, 12.0);"
        // As a library from before them: no end times, and none kept by triggers.
        "DELETE FROM transcript_ends_state; DELETE FROM transcript_ends; DROP TABLE transcript_ends_kept;"
        "DROP TRIGGER transcript_ends_keep_ins; DROP TRIGGER transcript_ends_keep_del;"
        "DROP TRIGGER transcript_ends_keep_upd;");
  }
  // The first manager lets go of the file before the second opens it, and the build under test
  // starts with that second opening.
  close_database(*first);
  auto manager = open_database(folder.path());
  std::optional<double> built;
  // The build runs in the background, so the result is polled for up to ten seconds. The join has
  // no condition on purpose of the count: it yields a row only once the state table has one too,
  // so an end that is stored before the build is finished does not count.
  EXPECT_TRUE(tovrinax::testing::wait_until(
      [&] {
        auto connection = manager->pool()->acquire();
        auto end = connection->query(
            "SELECT end_time FROM transcript_ends JOIN transcript_ends_state WHERE meeting_id = 'a'");
        if (end.step()) built = end.get<double>(0);
        return built.has_value();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(built, 12.0);
  // The public answer agrees with the table once the build is through.
  EXPECT_EQ(meeting_durations(*manager->pool()), (Json{{"a", 12.0}}));
  close_database(*manager);
}

// A library from before the triggers has its meetings' ends read in batches, in id order, picking
// up where a stopped build ended; from then on the triggers keep them.
TEST(MeetingDurations, ends_of_an_older_library_are_read_in_batches_and_then_kept) {
  MigratedDatabase db;
  db.exec("DROP TABLE transcript_ends_kept; DROP TRIGGER transcript_ends_keep_ins; DROP TRIGGER transcript_ends_keep_del;"
          "DROP TRIGGER transcript_ends_keep_upd;");
  // Meeting m gets one segment ending at m + 1 and one at 2m + 3, and the later end counts: m0
  // gives 3 and m6 gives 15. For m3 the second ends at 0, so its first one decides with 4.
  for (int m = 0; m < 7; ++m)
    db.exec(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m{0}', 't', 'c', 'u');"
                        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
                        "VALUES ('a{0}', 'm{0}', 'x', '', 0.0, {1}), ('b{0}', 'm{0}', 'x', '', 1.0, {2})",
                        m, m + 1, m == 3 ? 0 : 2 * m + 3));
  // The leftover end belongs to a meeting that does not exist and must not appear in the answer.
  db.exec("DELETE FROM transcript_ends; INSERT INTO transcript_ends VALUES ('gone', 99.0)");
  {
    auto connection = db.pool().acquire();
    // This brings back what the triggers need but does not read the ends, so they do not count as
    // kept yet.
    prepare_library_indexes(*connection);
    EXPECT_FALSE(meeting_ends_kept(*connection));
  }
  std::stop_source stopped;
  // The stop is requested before the build begins, so the call must return false, meaning not
  // finished, and the next call carries on.
  stopped.request_stop();
  EXPECT_FALSE(build_kept_meeting_ends(db.pool(), stopped.get_token(), 3));
  // Three meetings to a batch makes 3 + 3 + 1 for the seven, so the last batch is a short one. The
  // empty token can never ask for a stop.
  EXPECT_TRUE(build_kept_meeting_ends(db.pool(), {}, 3));
  {
    auto connection = db.pool().acquire();
    EXPECT_TRUE(meeting_ends_kept(*connection));
  }
  EXPECT_EQ(meeting_durations(db.pool()), (Json{{"m0", 3.0}, {"m1", 5.0}, {"m2", 7.0}, {"m3", 4.0}, {"m4", 11.0},
                                                {"m5", 13.0}, {"m6", 15.0}}));
  // This removes the later of m6's two segments, so its end must fall back to the 7 of the other
  // one. A trigger that only ever raised the end would keep 15.
  db.exec("DELETE FROM transcripts WHERE id = 'b6'");
  db.exec("UPDATE transcripts SET audio_end_time = 20.0 WHERE id = 'a3'");
  EXPECT_EQ(meeting_durations(db.pool()), (Json{{"m0", 3.0}, {"m1", 5.0}, {"m2", 7.0}, {"m3", 20.0}, {"m4", 11.0},
                                                {"m5", 13.0}, {"m6", 7.0}}));
}

// The answer is kept between calls; every kind of write must still show in the next one.
TEST(MeetingDurations, follow_every_change_after_the_first_answer) {
  MigratedDatabase db;
  TempDir folders;
  // The folder exists from the start but has no file in it, and no meeting points to it until the
  // last step.
  auto folder = folders / "m";
  std::filesystem::create_directories(folder);
  db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
          "('a', 't', '2026-12-01', '2026-12-01'), ('b', 't', '2026-12-01', '2026-12-01');"
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
          "('1', 'a', 'x', '', 0.0, 10.0), ('2', 'a', 'x', '', 10.0, 20.0), ('3', 'b', 'x', '', 0.0, 5.0)");
  EXPECT_EQ(meeting_durations(db.pool()), (Json{{"a", 20.0}, {"b", 5.0}}));

  // The steps build on one another, each starting from the data the last one left. A segment
  // without an end time counts as start plus duration, 30 + 2.5 = 32.5. Moving segment 1 must
  // change both meetings: a falls back to 20 and b rises to 40. A changed text alters no length,
  // and a folder without a file leaves the segments in charge.
  const std::vector<std::pair<std::string, Json>> steps = {
      {"INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, duration) "
       "VALUES ('4', 'b', 'x', '', 30.0, 2.5)",
       Json{{"a", 20.0}, {"b", 32.5}}},
      {"UPDATE transcripts SET audio_end_time = 40.0 WHERE id = '1'", Json{{"a", 40.0}, {"b", 32.5}}},
      {"UPDATE transcripts SET meeting_id = 'b' WHERE id = '1'", Json{{"a", 20.0}, {"b", 40.0}}},
      {"DELETE FROM transcripts WHERE id IN ('1', '4')", Json{{"a", 20.0}, {"b", 5.0}}},
      {"UPDATE transcripts SET transcript = 'y'", Json{{"a", 20.0}, {"b", 5.0}}},
      {"DELETE FROM meetings WHERE id = 'a'", Json{{"b", 5.0}}},
      {"UPDATE meetings SET folder_path = '" + folder.string() + "' WHERE id = 'b'", Json{{"b", 5.0}}},
  };
  for (const auto& [sql, expected] : steps) {
    db.exec(sql);
    EXPECT_EQ(meeting_durations(db.pool()), expected) << sql;
  }
  // The folder's file appears, then grows: each version is read.
  std::ofstream(folder / "metadata.json") << R"({"duration_seconds":60})";
  // Nothing was written to the database here, so the file itself has to be looked at again on each
  // call.
  EXPECT_EQ(meeting_durations(db.pool()), (Json{{"b", 60.0}}));
  std::ofstream(folder / "metadata.json") << R"({"duration_seconds":600.5})";
  // The new text is longer than the old one, so the file's size differs even if both writes fall
  // into the same tick of its modification time.
  EXPECT_EQ(meeting_durations(db.pool()), (Json{{"b", 600.5}}));
  std::filesystem::remove(folder / "metadata.json");
  // With the file gone the meeting goes back to the end of its segment, not to the last length
  // read.
  EXPECT_EQ(meeting_durations(db.pool()), (Json{{"b", 5.0}}));
}

// Sorted by id however many meetings there are, each id once.
TEST(MeetingDurations, answer_every_meeting_in_id_order) {
  MigratedDatabase db;
  std::string sql = "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ";
  std::string lines = "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_end_time) VALUES ";
  Json expected = Json::object();
  std::vector<std::string> ids;
  // 7919 and 500 have no common factor, so this visits each number below 500 once, in a scattered
  // order that begins m0, m419, m338.
  for (int i = 0; i < 500; ++i) ids.push_back("m" + std::to_string((i * 7919) % 500));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += (i ? ",('" : "('") + ids[i] + "', 't', 'c', 'u')";
    // The segment at index i ends at i + 1 seconds and has no start time, so an end time alone is
    // enough for a length.
    lines += (i ? ",('" : "('") + std::to_string(i) + "', '" + ids[i] + "', 'x', '', " + std::to_string(i + 1) + ".0)";
  }
  db.exec(sql + ";" + lines);
  auto sorted = ids;
  // Ids sort as text, so m10 comes before m2.
  std::sort(sorted.begin(), sorted.end());
  // The expected length is the position at which the id was inserted, plus one, which is the end
  // time its segment was given.
  for (const auto& id : sorted)
    expected[id] = static_cast<double>(std::find(ids.begin(), ids.end(), id) - ids.begin() + 1);
  EXPECT_EQ(meeting_durations(db.pool()), expected);
}

}  // namespace
}  // namespace tovrinax::database
