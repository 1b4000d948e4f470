#include "transcript_editing/trash.hpp"

#include "core/events.hpp"
#include "transcript_editing/text_edit.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::transcript_editing {
namespace {

// Meetings "m1" (lines "t1", "t2") and "m2" (line "t3"); the events sent are collected.
struct TrashLibrary : tovrinax::testing::MigratedLibrary {
  TrashLibrary() {
    run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'One', 'c', 'u'), ('m2', 'Two', 'c', 'u');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) VALUES "
        "('t1', 'm1', 'first line', '00:01', 1.5, 3.25, 'mic'), ('t2', 'm1', 'second', '00:02', 4, 5, NULL), "
        "('t3', 'm2', 'other', '00:03', NULL, NULL, 'system')");
    events.listen("transcript-changed", [this](const Json& payload) { changed.push_back(payload["meetingId"]); });
  }
  std::string one(const std::string& query) {
    auto found = rows(query);
    return found.empty() ? "<none>" : found;
  }
  // Every column of a line, as the database writes it.
  std::string whole_row(const std::string& id) {
    auto connection = pool.acquire();
    std::string members;
    for (const auto& column : transcript_table_columns(*connection))
      members += fmt::format("{}'{}', {}", members.empty() ? "" : ", ", column, quoted_identifier(column));
    return one(fmt::format("SELECT json_object({}) FROM transcripts WHERE id = '{}'", members, id));
  }
  std::int64_t entry_of(const std::string& transcript_id) {
    return std::stoll(one("SELECT MAX(id) FROM transcript_trash WHERE transcript_id = '" + transcript_id + "'"));
  }
  EventBus events;
  std::vector<Json> changed;
};

TEST(TranscriptTrash, moves_whole_rows_and_the_undo_brings_them_back_as_they_were) {
  TrashLibrary library;
  ASSERT_TRUE(edit_transcript_text(library.pool, library.events, {.transcript_id = "t1", .new_text = "first lines", .source = "user"}));
  library.changed.clear();
  auto before = library.whole_row("t1");

  EXPECT_EQ(trash_lines(library.pool, library.events, {}), 0);
  EXPECT_TRUE(library.changed.empty());
  EXPECT_EQ(trash_lines(library.pool, library.events, {"t1", "t3", "missing", "t1"}), 4);
  EXPECT_EQ(library.changed, (std::vector<Json>{"m1", "m2"}));
  EXPECT_EQ(library.one("SELECT group_concat(id) FROM transcripts"), "t2");
  EXPECT_EQ(library.one("SELECT row_json FROM transcript_trash WHERE transcript_id = 't1'"), before);
  EXPECT_NE(before.find("\"speaker_conf\":null"), std::string::npos) << before;
  auto listed = list_trash(library.pool, std::nullopt);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].transcript_id, "t3");  // one call, one second: highest entry first
  EXPECT_EQ(listed[1].text, "first lines");
  EXPECT_EQ(listed[1].audio_start_time, 1.5);
  EXPECT_EQ(listed[1].meeting_title, "One");
  EXPECT_EQ(listed[1].deleted_at.size(), 20u);
  EXPECT_EQ(list_trash(library.pool, "m2").size(), 1u);

  // The edit row waits in place; the trashed line cannot be edited.
  EXPECT_EQ(library.one("SELECT original_text FROM transcript_edits"), "first line");
  EXPECT_EQ(edit_transcript_text(library.pool, library.events, {.transcript_id = "t1", .new_text = "x", .source = "user"}).error(),
            "找不到這一句（可能已被刪除）");

  library.changed.clear();
  EXPECT_EQ(restore_trashed(InterfaceLanguage::zh_tw, library.pool, library.events, {}, {}), 0);
  EXPECT_EQ(restore_trashed(InterfaceLanguage::zh_tw, library.pool, library.events, {}, {"t1", "never"}), 1);
  EXPECT_EQ(library.whole_row("t1"), before);
  EXPECT_EQ(library.changed, (std::vector<Json>{"m1"}));
  EXPECT_EQ(library.one("SELECT original_text FROM transcript_edits"), "first line");
}

TEST(TranscriptTrash, restores_onto_todays_columns_under_a_fresh_id_when_the_old_one_is_taken) {
  TrashLibrary library;
  trash_lines(library.pool, library.events, {"t2"});
  auto entry = library.entry_of("t2");
  // Since the trashing: a column was added, the copy holds one the table no longer has, the id came
  // back with another line, and the meeting was merged into "m2".
  library.run("ALTER TABLE transcripts ADD COLUMN \"odd \"\"name\" TEXT DEFAULT 'fresh';"
              "UPDATE transcript_trash SET row_json = json_set(row_json, '$.dropped', 7), meeting_id = 'm2';"
              "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t2', 'm1', 'newcomer', '00:09')");
  library.changed.clear();

  EXPECT_EQ(restore_trashed(InterfaceLanguage::zh_tw, library.pool, library.events, {entry, entry, 999}, {}), 3);
  EXPECT_EQ(library.one("SELECT transcript || '/' || meeting_id FROM transcripts WHERE id = 't2'"), "newcomer/m1");
  auto restored = library.one(
      "SELECT id || '|' || meeting_id || '|' || audio_start_time || '|' || \"odd \"\"name\" FROM transcripts "
      "WHERE transcript = 'second'");
  ASSERT_EQ(restored.size(), 36u + std::string("|m2|4.0|fresh").size()) << restored;
  EXPECT_EQ(restored.substr(14, 1), "4");  // a version-4 UUID
  EXPECT_EQ(restored.substr(36), "|m2|4.0|fresh");
  EXPECT_EQ(library.one("SELECT COUNT(*) || '' FROM transcript_trash"), "0");
  EXPECT_EQ(library.changed, (std::vector<Json>{"m2"}));
}

TEST(TranscriptTrash, an_unreadable_row_copy_restores_nothing_of_the_call) {
  TrashLibrary library;
  trash_lines(library.pool, library.events, {"t1", "t2"});
  for (const auto* broken : {"[1]", "{oops"}) {
    library.run(fmt::format("UPDATE transcript_trash SET row_json = '{}' WHERE transcript_id = 't2'", broken));
    library.changed.clear();
    try {
      restore_trashed(InterfaceLanguage::zh_tw, library.pool, library.events, {library.entry_of("t1"), library.entry_of("t2")}, {});
      ADD_FAILURE() << "restored a broken copy " << broken;
    } catch (const TrashError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("垃圾桶資料損毀：", 0), 0u) << error.what();
    }
    EXPECT_EQ(library.one("SELECT COUNT(*) || '' FROM transcript_trash"), "2");
    EXPECT_EQ(library.one("SELECT COUNT(*) || '' FROM transcripts"), "1");
    EXPECT_TRUE(library.changed.empty());
  }
}

// A line's glossary corrections go for good with its edit row, so none is left naming a line that
// is gone, and stay where a line came back under the entry's id.
TEST(TranscriptTrash, purges_by_entry_and_by_age_keeping_edit_rows_of_lines_that_came_back) {
  TrashLibrary library;
  for (const char* id : {"t1", "t2", "t3"})
    ASSERT_TRUE(edit_transcript_text(library.pool, library.events, {.transcript_id = id, .new_text = "changed", .source = "user"}));
  library.run("INSERT INTO transcript_corrections (meeting_id, transcript_id, project_id, original, corrected, kind, created_at) "
              "VALUES ('m1', 't1', 'p1', 'Akme', 'Acme', 'replace', 'c'), ('m1', 't2', 'p1', 'Akme', 'Acme', 'llm', 'c'),"
              "('m2', 't3', 'p1', 'Akme', 'Acme', 'replace', 'c'), ('m2', 't3', 'p1', 'Bet', 'Beth', 'llm', 'c')");
  trash_lines(library.pool, library.events, {"t1", "t2", "t3"});
  library.run("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t2', 'm1', 'back again', '00:05');"
              "UPDATE transcript_trash SET deleted_at = '2001-01-01T00:00:00Z' WHERE transcript_id IN ('t1', 't3')");
  // The lines that keep an edit row, then those that keep corrections.
  auto kept = [&] {
    return library.one("SELECT group_concat(transcript_id) FROM transcript_edits") + " / " +
           library.one("SELECT group_concat(DISTINCT transcript_id) FROM transcript_corrections");
  };

  EXPECT_EQ(delete_trashed_segments(library.pool, {library.entry_of("t2"), 999}), 1);
  EXPECT_EQ(kept(), "t1,t2,t3 / t1,t2,t3");
  EXPECT_EQ(purge_old_trash(InterfaceLanguage::zh_tw, library.pool, "m2", 30), 1);  // only that meeting's old entry
  EXPECT_EQ(kept(), "t1,t2 / t1,t2");
  EXPECT_EQ(purge_old_trash(InterfaceLanguage::zh_tw, library.pool, std::nullopt, 20000), 0);  // 2001 is less than 20000 days ago
  EXPECT_EQ(purge_old_trash(InterfaceLanguage::zh_tw, library.pool, std::nullopt, 30), 1);
  EXPECT_EQ(kept(), "t2 / t2");
  EXPECT_EQ(library.one("SELECT COUNT(*) || '' FROM transcript_trash"), "0");
}

TEST(TranscriptTrash, the_age_cutoff_keeps_entries_of_its_own_second) {
  auto now = *database::parse_rfc3339("2025-03-01T09:30:05.123456Z");
  struct Case {
    std::int64_t days;
    std::string cutoff;
  } cases[] = {{0, "2025-03-01T09:30:05.123Z"}, {-4, "2025-03-01T09:30:05.123Z"}, {30, "2025-01-30T09:30:05.123Z"}};
  for (const auto& c : cases) EXPECT_EQ(trash_cutoff_text(InterfaceLanguage::zh_tw, c.days, now), c.cutoff) << c.days;
  EXPECT_GT(std::string("2025-03-01T09:30:05Z"), trash_cutoff_text(InterfaceLanguage::zh_tw, 0, now));
  EXPECT_LT(std::string("2025-03-01T09:30:04Z"), trash_cutoff_text(InterfaceLanguage::zh_tw, 0, now));
  EXPECT_THROW(trash_cutoff_text(InterfaceLanguage::zh_tw, std::int64_t{1} << 40, now), TrashError);
}

}  // namespace
}  // namespace tovrinax::transcript_editing
