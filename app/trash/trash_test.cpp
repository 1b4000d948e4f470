#include "audio/recording/held_audio.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "cleanup/trash.hpp"
#include "database/database.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/sqlite.hpp"
#include "platform/elapsed_clock.hpp"
#include "testing/heard_events.hpp"
#include "testing/library_app.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "text/messages.hpp"
#include "text/ui_dictionaries.hpp"
#include "text/ui_language.hpp"
#include "trash/register.hpp"
#include "trash/trash_actions.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tovrinax::trash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TrashLibrary {
  tovrinax::testing::TempDir folder;
  std::shared_ptr<database::DatabaseManager> manager =
      database::create_database_manager(folder / "meeting_minutes.sqlite", folder / "none.db");
  database::ConnectionPool& pool = *manager->pool();
  fs::path roots_folder = folder / "recordings";

  // A meeting with one transcript line and a summary, whose folder lies under `parent`.
  fs::path meeting(const std::string& id, const fs::path& parent) {
    fs::path meeting_folder = parent / id;
    fs::create_directories(meeting_folder);
    std::ofstream(meeting_folder / "audio.mp4") << "x";
    sql("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, 'c', 'u', ?)", id,
        fmt::format("Title {}", id), meeting_folder.string());
    sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, 'hello', '00:00')", fmt::format("{}-0", id),
        id);
    sql("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES (?, 'completed', 'c', 'u')",
        id);
    return meeting_folder;
  }

  template <class... Args>
  void sql(std::string_view text, const Args&... args) {
    auto connection = pool.acquire();
    connection->execute(text, args...);
  }

  std::int64_t count(std::string_view text, std::string_view id) {
    auto connection = pool.acquire();
    auto row = connection->query(text, id);
    row.step();
    return row.get<std::int64_t>(0);
  }

  void trash(const std::string& id, database::UtcTime when = database::utc_now()) {
    ASSERT_TRUE(move_meeting_to_trash(InterfaceLanguage::zh_tw, pool, id, when));
  }
};

TEST(MeetingTrash, purge_removes_rows_and_deletes_the_folder_only_inside_the_recording_roots) {
  TrashLibrary library;
  auto inside = library.meeting("inside", library.roots_folder);
  auto outside = library.meeting("outside", library.folder / "elsewhere");
  // A folder beside the root whose name only starts like it is not inside it.
  auto beside = library.meeting("beside", library.folder / "recordings2");
  auto linked = library.meeting("linked", library.folder / "elsewhere");
  fs::create_directory_symlink(linked, library.roots_folder / "linked-link");
  library.sql("UPDATE meetings SET folder_path = ? WHERE id = 'linked'", (library.roots_folder / "linked-link").string());
  library.meeting("root-itself", library.folder.path());
  library.sql("UPDATE meetings SET folder_path = ? WHERE id = 'root-itself'", library.roots_folder.string());
  for (const char* id : {"inside", "outside", "beside", "linked", "root-itself"}) library.trash(id);
  // A question asked of one meeting alone, and one asked across meetings that cited it.
  library.sql("INSERT INTO ask_threads (id, scope, title, created_at) VALUES ('own', 'inside', 'q', 'c'), ('across', 'all', 'q', 'c')");
  library.sql("INSERT INTO ask_messages (id, thread_id, role, content, cited_meeting_ids, created_at) VALUES "
              "('own-1', 'own', 'assistant', 'quote', '[\"inside\"]', 'c'), ('across-1', 'across', 'assistant', 'quote', '[\"inside\"]', 'c')");

  const std::vector<fs::path> roots{library.folder / "missing-root", library.roots_folder};
  for (const char* id : {"inside", "outside", "beside", "linked", "root-itself"}) {
    ASSERT_TRUE(purge_trashed_meeting(InterfaceLanguage::zh_tw, library.pool, id, roots)) << id;
    EXPECT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE id = ?", id), 0) << id;
    EXPECT_EQ(library.count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", id), 0) << id;
    EXPECT_EQ(library.count("SELECT COUNT(*) FROM summary_processes WHERE meeting_id = ?", id), 0) << id;
  }
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM ask_threads WHERE scope = ?", "inside"), 0);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM ask_messages WHERE thread_id = ?", "own"), 0);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM ask_messages WHERE thread_id = ?", "across"), 1);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(outside / "audio.mp4"));
  EXPECT_TRUE(fs::exists(beside / "audio.mp4"));
  EXPECT_TRUE(fs::exists(linked / "audio.mp4"));
  EXPECT_TRUE(fs::exists(library.roots_folder));
}

// A recording saved as two meetings (a save of its first lines, then one of all of them) shares
// its folder; so does a meeting whose folder lies within another's.
TEST(MeetingTrash, purge_leaves_a_folder_that_another_meeting_still_names) {
  TrashLibrary library;
  auto shared = library.meeting("first-save", library.roots_folder);
  library.meeting("full-save", library.folder / "unused");
  library.sql("UPDATE meetings SET folder_path = ? WHERE id = 'full-save'", shared.string());
  auto outer = library.meeting("outer", library.roots_folder);
  auto inner = library.meeting("inner", outer);
  const std::vector<fs::path> roots{library.roots_folder};

  for (const char* id : {"first-save", "outer"}) {
    library.trash(id);
    ASSERT_TRUE(purge_trashed_meeting(InterfaceLanguage::zh_tw, library.pool, id, roots)) << id;
    EXPECT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE id = ?", id), 0) << id;
  }
  EXPECT_TRUE(fs::exists(shared / "audio.mp4"));
  EXPECT_TRUE(fs::exists(inner / "audio.mp4"));

  // The last meeting that names it takes the folder with it.
  library.trash("full-save");
  ASSERT_TRUE(purge_trashed_meeting(InterfaceLanguage::zh_tw, library.pool, "full-save", roots));
  EXPECT_FALSE(fs::exists(shared));
}

// A purge stopped after the meeting's rows went and before its folder did (the program killed,
// the computer switched off) leaves the folder with its recording: the next pass removes it. A
// folder whose recording the user let go of in the recovery dialog, and one a meeting still names,
// stay.
TEST(MeetingTrash, a_pass_removes_the_folder_that_a_purge_cut_short_left_behind) {
  TrashLibrary library;
  auto cut = library.meeting("cut", library.roots_folder);
  fs::create_directories(cut / "sources");
  std::ofstream(cut / "sources" / "mic.wav") << "x";
  library.trash("cut");
  struct Stopped {};
  const std::vector<fs::path> roots{library.roots_folder};
  EXPECT_THROW((void)purge_trashed_meeting(InterfaceLanguage::en, library.pool, "cut", roots,
                                           [](const fs::path&) { throw Stopped{}; }),
               Stopped);
  ASSERT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE id = ?", "cut"), 0);
  ASSERT_TRUE(fs::exists(cut / "audio.mp4"));

  auto let_go = library.roots_folder / "let-go";
  fs::create_directories(let_go);
  std::ofstream(let_go / "audio.mp4") << "x";
  std::ofstream(let_go / audio::let_go_file_name);
  // A meeting whose purge stopped before its rows went: it is still in the trash, its folder marked.
  auto named = library.meeting("named", library.roots_folder);
  fs::copy_file(cut / audio::let_go_file_name, named / audio::let_go_file_name);
  library.trash("named");
  // The same, its folder named through a link to the recordings folder and with a trailing "/".
  auto linked = library.meeting("linked", library.roots_folder);
  fs::copy_file(cut / audio::let_go_file_name, linked / audio::let_go_file_name);
  fs::create_directory_symlink(library.roots_folder, library.folder / "recordings-link");
  library.sql("UPDATE meetings SET folder_path = ? WHERE id = 'linked'", (library.folder / "recordings-link" / "linked/").string());

  EXPECT_TRUE(run_trash_purge_pass(InterfaceLanguage::en, library.pool, 30, roots, database::utc_now()).empty());
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(let_go / "audio.mp4"));
  EXPECT_TRUE(fs::exists(named / "audio.mp4"));
  EXPECT_TRUE(fs::exists(linked / "audio.mp4"));

  // Purged once more, the meeting takes its folder with it.
  ASSERT_TRUE(purge_trashed_meeting(InterfaceLanguage::en, library.pool, "named", roots));
  EXPECT_FALSE(fs::exists(named));
}

TEST(MeetingTrash, purge_refuses_active_and_missing_meetings_and_records_share_removals) {
  TrashLibrary library;
  library.meeting("active", library.roots_folder);
  library.meeting("local", library.roots_folder);
  library.meeting("shared", library.roots_folder);
  library.sql("UPDATE meetings SET server_meeting_id = 'srv-' || id, server_owner = 'me' WHERE id IN ('local', 'shared')");
  library.sql("UPDATE meetings SET share_level = 3 WHERE id = 'shared'");
  library.trash("local");
  library.trash("shared");
  const std::vector<fs::path> roots{library.roots_folder};

  for (const char* id : {"active", "missing"})
    EXPECT_EQ(purge_trashed_meeting(InterfaceLanguage::zh_tw, library.pool, id, roots).error(), not_in_trash_text(InterfaceLanguage::zh_tw)) << id;
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE id = ?", "active"), 1);

  ASSERT_TRUE(purge_trashed_meeting(InterfaceLanguage::zh_tw, library.pool, "local", roots));
  ASSERT_TRUE(purge_trashed_meeting(InterfaceLanguage::zh_tw, library.pool, "shared", roots));
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM share_removals WHERE server_meeting_id = ?", "srv-local"), 1);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM share_removals WHERE server_meeting_id = ?", "srv-shared"), 0);
}

TEST(MeetingTrash, restore_puts_the_meeting_back_into_its_project_and_the_search_queue) {
  TrashLibrary library;
  library.meeting("filed", library.roots_folder);
  library.meeting("orphan", library.roots_folder);
  library.sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 'c', 'u')");
  library.sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('gone', 'G', 'c', 'u')");
  library.sql("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('filed', 'p', 'a')");
  library.sql("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('orphan', 'gone', 'a')");
  library.trash("filed");
  library.trash("orphan");
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM project_meetings WHERE meeting_id = ?", "filed"), 0);
  library.sql("DELETE FROM search_dirty");
  library.sql("DELETE FROM projects WHERE id = 'gone'");

  EXPECT_EQ(restore_meeting(InterfaceLanguage::zh_tw, library.pool, "filed").value(), std::optional<std::string>("p"));
  EXPECT_EQ(restore_meeting(InterfaceLanguage::zh_tw, library.pool, "orphan").value(), std::optional<std::string>());
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM project_meetings WHERE meeting_id = ? AND project_id = 'p'", "filed"), 1);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE id = ? AND deleted_at IS NULL AND trashed_project_id IS NULL",
                          "filed"),
            1);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM search_dirty WHERE meeting_id = ?", "orphan"), 1);
  EXPECT_EQ(restore_meeting(InterfaceLanguage::zh_tw, library.pool, "filed").error().text, not_in_trash_text(InterfaceLanguage::zh_tw));
}

TEST(MeetingTrash, retention_purges_expired_meetings_but_spares_online_copies_and_merge_secondaries) {
  TrashLibrary library;
  const auto now = database::utc_now();
  for (const char* id : {"old", "recent", "uploaded", "unanswered", "merged"}) library.meeting(id, library.roots_folder);
  library.trash("old", now - 25h);
  library.trash("recent", now - 23h);
  library.trash("uploaded", now - 48h);
  library.trash("unanswered", now - 48h);
  library.trash("merged", now - 48h);
  library.sql("UPDATE meetings SET share_level = 2, server_meeting_id = 's' WHERE id = 'uploaded'");
  library.sql("UPDATE meetings SET share_issue = 'upload_unknown' WHERE id = 'unanswered'");
  const auto undoable_until = database::format_time_stamp(now + std::chrono::days(29));
  library.sql("INSERT INTO meeting_merges (id, primary_id, secondary_id, snapshot_json, files_created, created_at, expires_at) "
              "VALUES ('m', 'recent', 'merged', '{}', '[]', 'c', ?)",
              undoable_until);
  // Merges no longer in force: one undone, one past its time. Neither holds its meeting back.
  library.sql("INSERT INTO meeting_merges (id, primary_id, secondary_id, snapshot_json, files_created, created_at, expires_at, "
              "undone_at) VALUES ('u', 'recent', 'uploaded', '{}', '[]', 'c', '9999-01-01T00:00:00+00:00', 'x'), "
              "('e', 'recent', 'unanswered', '{}', '[]', 'c', '2000-01-01T00:00:00+00:00', NULL)");

  auto entries = list_trash(InterfaceLanguage::zh_tw, library.pool, 1);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ(entries->front().id, "recent");  // most recently trashed first
  for (const auto& entry : *entries) {
    EXPECT_EQ(entry.keeps_online_copy, entry.id == "uploaded" || entry.id == "unanswered") << entry.id;
    // Where a meeting went that comes back only through its merge's undo.
    EXPECT_EQ(entry.merged_into, entry.id == "merged" ? std::optional<std::string>("recent") : std::nullopt) << entry.id;
    EXPECT_EQ(to_json_value(entry).contains("mergedInto"), entry.id == "merged") << entry.id;
    // The day it may go: for the merged meeting not before its merge can no longer be undone;
    // a merge undone or past its time holds nothing back.
    if (entry.id == "merged")
      EXPECT_EQ(entry.purge_at, undoable_until);
    else
      EXPECT_EQ(entry.purge_at, purge_time_text(entry.deleted_at, 1)) << entry.id;
  }

  EXPECT_EQ(run_trash_purge_pass(InterfaceLanguage::zh_tw, library.pool, 1, {library.roots_folder}, now).size(), 1u);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE id = ?", "old"), 0);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM meetings WHERE deleted_at IS NOT NULL AND id != ?", "old"), 4);
}

// The wall clock set back or forward while the program runs: a meeting stays in the trash for its
// days as they pass, not as the clock was set. A clock set back would otherwise keep the meetings
// trashed before it for as long again, and a clock set forward purge them at the next pass; a
// meeting trashed after the change keeps the time it was given.
TEST(MeetingTrash, a_clock_set_back_or_forward_moves_the_trash_times_with_it) {
  struct Case {
    const char* name;
    std::chrono::hours step;
  };
  for (const auto& [name, step] : {Case{"set back a year", -std::chrono::hours(24 * 365)},
                                    Case{"set forward a year", std::chrono::hours(24 * 365)},
                                    Case{"set forward two days", 48h}}) {
    SCOPED_TRACE(name);
    TrashLibrary library;
    const auto start = database::utc_now();
    database::UtcTime wall = start;
    platform::ElapsedTime elapsed{std::chrono::hours(1000)};
    TrashClockWatch watch([&] { return wall; }, [&] { return elapsed; });
    for (const char* id : {"before", "after", "untouched"}) library.meeting(id, library.roots_folder);
    library.trash("before", start - 12h);
    library.sql("UPDATE meetings SET deleted_at = 'not a time' WHERE id = 'untouched'");
    EXPECT_TRUE(watch.look(library.pool).empty());  // the first look only notes where the clocks stand

    // A minute on, the clock is set; a meeting is trashed by the new clock.
    elapsed += 1min;
    wall += 1min + step;
    library.trash("after", wall);
    const auto after_text = database::format_time_stamp(wall);
    EXPECT_EQ(watch.look(library.pool), std::vector<std::string>{"before"});
    auto deleted_at = [&](const char* id) {
      auto connection = library.pool.acquire();
      auto row = connection->query("SELECT deleted_at FROM meetings WHERE id = ?", std::string(id));
      row.step();
      return row.get<std::string>(0);
    };
    EXPECT_EQ(deleted_at("before"), database::format_time_stamp(start - 12h + step));
    EXPECT_EQ(deleted_at("after"), after_text);
    EXPECT_EQ(deleted_at("untouched"), "not a time");

    // With 1 day in the trash, by the new clock: 11 hours on "before" has been in it 23 hours and
    // stays; 13 hours on it has been in it 25 hours and goes, while "after" stays.
    EXPECT_TRUE(run_trash_purge_pass(InterfaceLanguage::zh_tw, library.pool, 1, {library.roots_folder}, wall + 11h).empty());
    EXPECT_EQ(run_trash_purge_pass(InterfaceLanguage::zh_tw, library.pool, 1, {library.roots_folder}, wall + 13h),
              std::vector<std::string>{"before"});
    // A clock that only drifts by a few seconds moves nothing.
    elapsed += 1min;
    wall += 1min + 3s;
    EXPECT_TRUE(watch.look(library.pool).empty());
    EXPECT_EQ(deleted_at("after"), after_text);
  }
}

// A clock that ran behind when the program started (a computer without a battery-backed clock, set
// right by the network minutes later) catches up with a step forward: the meetings whose times
// were still to come by the clock as it stood keep them, and are purged when their days are up.
TEST(MeetingTrash, a_clock_catching_up_leaves_the_trash_times_it_ran_behind) {
  TrashLibrary library;
  const auto right = database::utc_now();
  database::UtcTime wall = right - std::chrono::days(20000);
  platform::ElapsedTime elapsed{std::chrono::hours(1)};
  TrashClockWatch watch([&] { return wall; }, [&] { return elapsed; });
  library.meeting("trashed", library.roots_folder);
  library.trash("trashed", right - 25h);
  EXPECT_TRUE(watch.look(library.pool).empty());
  elapsed += 1min;
  wall = right;
  EXPECT_TRUE(watch.look(library.pool).empty());
  EXPECT_EQ(run_trash_purge_pass(InterfaceLanguage::zh_tw, library.pool, 1, {library.roots_folder}, right),
            std::vector<std::string>{"trashed"});
}

class TrashCommands : public database::testing::AppWithDataFolder {
 protected:
  TrashCommands() {
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    register_trash_commands(app_->commands());
  }
  void sql(const std::string& script) {
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    connection->execute_script(script);
  }
  std::vector<std::string> trashed() {
    std::vector<std::string> ids;
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    auto rows = connection->query("SELECT id FROM meetings WHERE deleted_at IS NOT NULL ORDER BY id");
    while (rows.step()) ids.push_back(rows.get<std::string>(0));
    return ids;
  }
};

// Some meetings moved before a later one met a full disk: the refusal says how many moved and that
// the rest stayed, with the disk's reason, in the interface language; with none moved it is the
// reason alone.
TEST_F(TrashCommands, a_move_that_fails_part_way_says_how_many_moved_and_why_the_rest_did_not) {
  sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('a', 'A', 'c', 'u'), ('b', 'B', 'c', 'u'), "
      "('c', 'C', 'c', 'u'), ('d', 'D', 'c', 'u');"
      // The disk is full by the time 'c' and 'd' are written.
      "CREATE TRIGGER full_disk BEFORE UPDATE OF deleted_at ON meetings WHEN NEW.id IN ('c', 'd') "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  set_interface_language(*app_, InterfaceLanguage::en);
  auto some = call("trash_meetings", {{"meetingIds", {"a", "missing", "c", "b", "d"}}});
  ASSERT_FALSE(some) << some->dump();
  EXPECT_EQ(some.error(),
            "diskFull|Moved 2 meetings to the trash; the rest stayed in the library. The disk is full, so the file could "
            "not be saved. Free some space, then try again.");
  EXPECT_EQ(trashed(), (std::vector<std::string>{"a", "b"}));

  auto none = call("trash_meetings", {{"meetingIds", {"c", "d"}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().find("Moved"), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("database or disk is full"), std::string::npos) << none.error();

  sql("UPDATE meetings SET deleted_at = NULL WHERE deleted_at IS NOT NULL");
  set_interface_language(*app_, InterfaceLanguage::pt_br);
  auto one = call("trash_meetings", {{"meetingIds", {"a", "c"}}});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "diskFull|1 reunião foi para a lixeira; as demais continuam na biblioteca. " +
                             lookup_ui_text(InterfaceLanguage::pt_br, "failure.diskFull").value_or("?"));
  EXPECT_EQ(trashed(), (std::vector<std::string>{"a"}));
}

// A purge tells why a meeting stayed in the trash: a full disk, or a merge that can still be
// undone, once the others were deleted, with how many went. A meeting already out of the trash is
// passed over, and so is a merged one when the whole trash is emptied (its row says why it stays).
TEST_F(TrashCommands, a_purge_that_leaves_meetings_in_the_trash_says_how_many_went_and_why_the_rest_stayed) {
  sql("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
      "('a', 'A', 'c', 'u', '2026-12-20T09:00:00+00:00'), ('b', 'B', 'c', 'u', '2026-12-20T09:00:00+00:00'), "
      "('full', 'F', 'c', 'u', '2026-12-20T09:00:00+00:00'), ('merged', 'M', 'c', 'u', '2026-12-20T09:00:00+00:00'), "
      "('kept', 'K', 'c', 'u', NULL);"
      "INSERT INTO meeting_merges (id, primary_id, secondary_id, snapshot_json, files_created, created_at, expires_at) "
      "VALUES ('m', 'kept', 'merged', '{}', '[]', 'c', '9999-01-01T00:00:00+00:00');"
      // The disk is full by the time 'full' is deleted.
      "CREATE TRIGGER full_disk BEFORE DELETE ON meetings WHEN OLD.id = 'full' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  set_interface_language(*app_, InterfaceLanguage::en);
  const std::string disk_full = lookup_ui_text(InterfaceLanguage::en, "failure.diskFull").value_or("?");
  const std::string merged = lookup_message(InterfaceLanguage::en, "trash.mergedPurge");
  struct Case {
    Json ids;
    std::string refusal;  // the whole text, or a part of it after "~"
    std::vector<std::string> left;
  };
  for (const auto& [ids, refusal, left] : std::vector<Case>{
           {{"a", "missing", "full", "b"}, "diskFull|Deleted 2 meetings for good; the rest stayed in the trash. " + disk_full,
            {"full", "merged"}},
           {{"full"}, "~database or disk is full", {"full", "merged"}},
           {{"merged"}, merged, {"full", "merged"}},
       }) {
    auto answer = call("trash_purge", {{"meetingIds", ids}});
    ASSERT_FALSE(answer) << ids.dump() << ": " << answer->dump();
    if (refusal.starts_with('~'))
      EXPECT_NE(answer.error().find(refusal.substr(1)), std::string::npos) << answer.error();
    else
      EXPECT_EQ(answer.error(), refusal) << ids.dump();
    EXPECT_EQ(answer.error().find("Deleted 0"), std::string::npos) << answer.error();
    EXPECT_EQ(trashed(), left) << ids.dump();
  }
  sql("DROP TRIGGER full_disk");
  EXPECT_EQ(call("trash_purge", {{"meetingIds", nullptr}}).value(), 1);
  EXPECT_EQ(trashed(), std::vector<std::string>{"merged"});
}

// Every window reads its lists again when meetings go into the trash, come back or are deleted for
// good, whichever window or program asked: the event names the meetings that moved, and none that
// did not. The people count only the meetings out of the trash: a move and a restore have every
// window read them again, a purge of what the trash held changes none of them.
TEST_F(TrashCommands, moves_restores_and_purges_tell_every_window_which_meetings_moved) {
  sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('a', 'A', 'c', 'u'), ('b', 'B', 'c', 'u'), "
      "('c', 'C', 'c', 'u')");
  tovrinax::testing::HeardEvents changed(app_->events(), "meetings-changed");
  tovrinax::testing::HeardEvents people(app_->events(), "people-changed");
  auto taken = [&] { return changed.taken(); };
  const std::vector<Json> people_told{Json{{"moved", Json::array()}}};

  ASSERT_TRUE(call("trash_meetings", {{"meetingIds", {"a", "missing", "b"}}}));
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"a", "b"})});
  EXPECT_EQ(people.taken(), people_told);
  ASSERT_TRUE(call("trash_meetings", {{"meetingIds", {"a", "missing"}}}));
  EXPECT_EQ(taken(), std::vector<Json>{}) << "nothing moved";
  EXPECT_EQ(people.taken(), std::vector<Json>{});

  ASSERT_TRUE(call("trash_restore", {{"meetingId", "a"}}));
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"a"})});
  EXPECT_EQ(people.taken(), people_told);
  EXPECT_FALSE(call("trash_restore", {{"meetingId", "a"}}));
  EXPECT_EQ(taken(), std::vector<Json>{}) << "not in the trash";
  EXPECT_EQ(people.taken(), std::vector<Json>{});

  ASSERT_TRUE(call("trash_meetings", {{"meetingIds", {"c"}}}));
  taken();
  people.taken();
  EXPECT_EQ(call("trash_purge", {{"meetingIds", {"b", "a"}}}).value(), 1);
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"b"})});
  EXPECT_EQ(call("trash_purge", Json::object()).value(), 1);
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"c"})});
  EXPECT_EQ(people.taken(), std::vector<Json>{});
}

// A purge whose delete meets a transcript index out of step with the lines (left so by an import
// of an earlier version) sets the indexes aside: the other meetings are purged all the same, the
// builder fills the new indexes, and the purge tried again succeeds.
TEST_F(TrashCommands, a_purge_that_meets_an_index_out_of_step_succeeds_when_tried_again) {
  sql("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
      "('a', 'A', 'c', 'u', '2026-12-20T09:00:00+00:00'), ('b', 'B', 'c', 'u', '2026-12-20T09:00:00+00:00'),"
      "('c', 'C', 'c', 'u', NULL);"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'a', 'the budget review', ''),"
      "('t2', 'a', 'an old guess', ''), ('t3', 'b', 'other words', ''), ('t4', 'c', 'kept words', '');"
      // Lines changed behind the trigram index's back: it holds the words of the lines before.
      "DROP TRIGGER transcript_trigrams_upd;"
      "UPDATE transcripts SET transcript = 'words the index never had' WHERE meeting_id = 'a'");
  auto complete = [&] {
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    return database::text_indexes_complete(*connection);
  };
  set_interface_language(*app_, InterfaceLanguage::en);
  auto first = call("trash_purge", {{"meetingIds", {"a", "b"}}});
  ASSERT_FALSE(first) << first->dump();
  EXPECT_EQ(first.error(), "libraryFailed|Deleted 1 meeting for good; the rest stayed in the trash. " +
                               lookup_ui_text(InterfaceLanguage::en, "failure.libraryFailed").value_or("?"));
  EXPECT_EQ(trashed(), std::vector<std::string>{"a"});
  EXPECT_TRUE(tovrinax::testing::wait_until(complete));
  EXPECT_EQ(call("trash_purge", {{"meetingIds", {"a"}}}).value(), 1);
  EXPECT_EQ(trashed(), std::vector<std::string>{});
}

// A meeting deleted for good takes with it the audio its recording kept because the folder was
// gone (removed by hand); the audio kept for another meeting's folder stays.
TEST_F(TrashCommands, a_meeting_deleted_for_good_takes_the_audio_kept_for_its_gone_folder) {
  tovrinax::testing::TempDir runtime;
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  struct Restore {
    std::optional<std::string> value;
    ~Restore() { value ? (void)::setenv("XDG_RUNTIME_DIR", value->c_str(), 1) : (void)::unsetenv("XDG_RUNTIME_DIR"); }
  } restore{before ? std::optional<std::string>(before) : std::nullopt};
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto deleted = data_home_ / "recordings" / "Deleted";
  const auto unplugged = data_home_ / "recordings" / "Unplugged";
  sql(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES "
                  "('a', 'A', 'c', 'u', '{}'), ('b', 'B', 'c', 'u', '{}')",
                  deleted.string(), unplugged.string()));
  const auto held = audio::held_audio_folders(*app_);
  ASSERT_TRUE(held.data);
  for (const auto& folder : {deleted, unplugged}) {
    auto kept = *held.data / folder.filename();
    fs::create_directories(kept);
    ASSERT_TRUE(audio::write_held_record(kept, folder / ".checkpoints", 16000, 0));
    std::ofstream(kept / "audio.f32") << std::string(64, '\0');
  }
  ASSERT_TRUE(call("trash_meetings", {{"meetingIds", {"a", "b"}}}));
  EXPECT_EQ(call("trash_purge", {{"meetingIds", {"a"}}}).value(), 1);
  EXPECT_FALSE(fs::exists(*held.data / "Deleted"));
  EXPECT_TRUE(fs::exists(*held.data / "Unplugged" / "audio.f32"));
}

// A move or a restore whose later step fails (the project membership or the search queue cannot be
// written) is refused, but the meeting has already gone into the trash or left it: the windows
// still read their lists again.
TEST_F(TrashCommands, a_move_or_restore_that_fails_after_the_meeting_moved_still_tells_every_window) {
  sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('filed', 'F', 'c', 'u'), ('plain', 'P', 'c', 'u');"
      "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'Project', 'c', 'u');"
      "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('filed', 'p', 'a')");
  tovrinax::testing::HeardEvents changed(app_->events(), "meetings-changed");
  tovrinax::testing::HeardEvents people(app_->events(), "people-changed");
  auto taken = [&] { return changed.taken(); };

  set_interface_language(*app_, InterfaceLanguage::en);
  sql("CREATE TRIGGER full_queue BEFORE INSERT ON search_dirty WHEN NEW.meeting_id = 'plain' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  auto moved = call("trash_meetings", {{"meetingIds", {"filed", "plain"}}});
  ASSERT_FALSE(moved);
  // Both went: the refusal gives the reason, and claims no meeting stayed in the library.
  EXPECT_NE(moved.error().find("database or disk is full"), std::string::npos) << moved.error();
  EXPECT_EQ(moved.error().find("stayed in the library"), std::string::npos) << moved.error();
  EXPECT_EQ(trashed(), (std::vector<std::string>{"filed", "plain"}));
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"filed", "plain"})});

  sql("CREATE TRIGGER full_project BEFORE INSERT ON project_meetings BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
      "DELETE FROM search_dirty");
  for (const char* id : {"filed", "plain"}) {
    auto restored = call("trash_restore", {{"meetingId", id}});
    ASSERT_FALSE(restored) << id;
    EXPECT_NE(restored.error().find("database or disk is full"), std::string::npos) << restored.error();
  }
  EXPECT_EQ(trashed(), std::vector<std::string>{});
  EXPECT_EQ(taken(), (std::vector<Json>{Json::array({"filed"}), Json::array({"plain"})}));
  EXPECT_EQ(people.taken().size(), 3u) << "the move and both restores change who counts which meetings";
}

// The cleanup lists the recorded meetings that are too short or silent, newest first (meetings of
// the same time by id, last first); a meeting without a recording folder, in the trash, kept short,
// in a project or with a folder that gives no length is never listed, whatever its transcript.
TEST_F(TrashCommands, cleanup_lists_short_and_silent_recorded_meetings_newest_first) {
  auto folder = [&](const std::string& id, std::optional<double> seconds) {
    fs::path meeting_folder = data_ / "recordings" / id;
    fs::create_directories(meeting_folder);
    if (seconds) std::ofstream(meeting_folder / "metadata.json") << fmt::format(R"({{"duration_seconds": {}}})", *seconds);
    return meeting_folder.string();
  };
  struct Meeting {
    std::string id, created_at;
    std::optional<std::string> folder;
    std::string more;  // further columns' values after folder_path: deleted_at, keep_short
  };
  const std::vector<Meeting> meetings = {
      {"old-short", "2026-01-01T09:00:00+00:00", folder("old-short", 60), "NULL, 0"},
      {"new-silent", "2026-03-01T09:00:00+00:00", folder("new-silent", 600), "NULL, 0"},
      {"tie-a", "2026-02-01T09:00:00+00:00", folder("tie-a", 30), "NULL, 0"},
      {"tie-b", "2026-02-01T09:00:00+00:00", folder("tie-b", 30), "NULL, 0"},
      {"talked", "2026-02-01T09:00:00+00:00", folder("talked", 600), "NULL, 0"},
      {"no-folder", "2026-04-01T09:00:00+00:00", std::nullopt, "NULL, 0"},
      {"no-length", "2026-04-01T09:00:00+00:00", folder("no-length", std::nullopt), "NULL, 0"},
      {"trashed", "2026-04-01T09:00:00+00:00", folder("trashed", 60), "'2026-05-01T09:00:00+00:00', 0"},
      {"kept", "2026-04-01T09:00:00+00:00", folder("kept", 60), "NULL, 1"},
      {"in-project", "2026-04-01T09:00:00+00:00", folder("in-project", 60), "NULL, 0"},
  };
  std::string script;
  for (const auto& m : meetings)
    script += fmt::format(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, deleted_at, keep_short) "
        "VALUES ('{0}', 'Title {0}', '{1}', 'u', {2}, {3});",
        m.id, m.created_at, m.folder ? "'" + *m.folder + "'" : "NULL", m.more);
  // 'talked' has 60 s of speech in 60 characters; 'old-short' a few words.
  script +=
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
      "('t1', 'talked', '" + std::string(60, 'x') + "', '00:00', 0, 60), "
      "('t2', 'old-short', 'hello there', '00:00', 0, 5);"
      "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 'c', 'u');"
      "INSERT INTO project_meetings (project_id, meeting_id, added_at) VALUES ('p', 'in-project', 'a');";
  sql(script);

  auto answer = call("cleanup_candidates");
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> listed;
  for (const auto& candidate : *answer)
    listed.push_back(fmt::format("{} {} {} {}", candidate["id"].get<std::string>(),
                                 candidate["invalid"]["reason"].get<std::string>(),
                                 candidate["invalid"]["seconds"].get<double>(), candidate["invalid"]["chars"].get<int>()));
  EXPECT_EQ(listed, (std::vector<std::string>{"new-silent silent 600 0", "tie-b short 30 0", "tie-a short 30 0",
                                              "old-short short 60 10"}));
  EXPECT_EQ((*answer)[0]["title"], "Title new-silent");
  EXPECT_EQ((*answer)[0]["createdAt"], "2026-03-01T09:00:00+00:00");
}

// The cleanup's list walks the index of recorded meetings in its order, and finds their lines
// from it: walking every meeting not in the trash for the few recorded ones made the list as slow
// as the library is large.
TEST_F(TrashCommands, the_cleanup_reads_the_recorded_meetings_in_order_from_their_index) {
  auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
  for (auto sql : {recorded_meetings_newest_first, recorded_meetings_lines}) {
    std::string steps;
    auto rows = connection->query("EXPLAIN QUERY PLAN " + std::string(sql));
    while (rows.step()) steps += rows.get<std::string>(3) + "; ";
    EXPECT_NE(steps.find("idx_meetings_recorded"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
  }
}

TEST(MeetingTrash, purge_time_keeps_the_offset_of_the_stored_time) {
  struct Case {
    const char* deleted_at;
    std::uint32_t days;
    const char* purge_at;
  } cases[] = {{"2025-01-10T08:00:00+00:00", 30, "2025-02-09T08:00:00+00:00"},
               {"2025-01-10T08:00:00.250+08:00", 1, "2025-01-11T08:00:00.250+08:00"},
               {"2025-01-10T23:30:00-05:30", 2, "2025-01-12T23:30:00-05:30"},
               {"2025-01-10T08:00:00Z", 1, "2025-01-11T08:00:00+00:00"},
               {"yesterday", 30, ""}};
  for (const auto& c : cases) EXPECT_EQ(purge_time_text(c.deleted_at, c.days), c.purge_at) << c.deleted_at;
}

}  // namespace
}  // namespace tovrinax::trash
