/*
 * Checks the project records, names and store, the store tests against a database opened in a
 * temporary directory. Fixture helpers write meetings, calendar rows, marks and damaged values by
 * plain SQL, and the tests read the outcome back through the project functions. A typical store
 * test creates meetings and a project, files the meetings, stores versions, then compares lists,
 * counts or the sync plan. Results are mostly unwrapped with value(), so an unexpected error
 * throws and fails the test. The JSON and name tests use no database and run without the fixture.
 */
#include "projects/project_store.hpp"

#include "projects/pending_services.hpp"

#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tovrinax::projects {
namespace {

// GoogleTest builds a new fixture object for each test, so no rows carry over and ids such as m1
// or names such as P can be used again in every test.
class ProjectStore : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = database::open_database(dir_.path()); }
  void TearDown() override { database::close_database(*manager_); }

  database::ConnectionPool& pool() { return *manager_->pool(); }

  // created_at also serves as updated_at, and it decides where the meeting stands in a project's
  // list: the sync test relies on earlier dates coming first.
  void add_meeting(const std::string& id, const std::string& created_at, std::optional<std::string> summary = {}) {
    auto connection = pool().acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id,
                        "Meeting " + id, created_at, created_at);
    // Without a summary no summary_processes row is written, so the meeting has no summary text
    // rather than an empty one.
    if (summary)
      connection->execute(
          "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'Completed', "
          "?, ?, ?)",
          id, created_at, created_at, *summary);
  }

  // Runs one statement with its values bound to the question marks in order. Tests use it to reach
  // states the store's own functions are not asked to produce, such as unreadable JSON or an
  // unknown status word.
  template <class... Args>
  void exec(std::string_view sql, const Args&... args) {
    auto connection = pool().acquire();
    connection->execute(sql, args...);
  }

  std::string project(const std::string& name) { return create_project_row(InterfaceLanguage::zh_tw, pool(), name).value().id; }

  // The id must belong to a stored project: value() unwraps the expected, but the optional inside
  // it is dereferenced without a check.
  std::string updated_at(const std::string& id) { return load_project(InterfaceLanguage::zh_tw, pool(), id).value()->updated_at; }

  Item item(std::string id, ItemKind kind, ItemStatus status) {
    return Item{.id = std::move(id), .kind = kind, .text = "t", .status = status, .origin_meeting_id = "m1"};
  }

  // Stores a version with an empty update and returns its row id. NewVersion holds only pointers
  // to the meeting, items and update, so they must live until the insert returns; here they are
  // the caller's arguments and a local. next is the item counter handed to the insert, which keeps
  // the larger of it and the stored one.
  std::int64_t store_version(const std::string& project_id, const ProjectMeetingSummary& meeting, std::int64_t seq,
                             const std::vector<Item>& items, std::int64_t next = 1) {
    ProgressUpdate update;
    return insert_project_version(InterfaceLanguage::zh_tw, pool(), {.project_id = project_id, .meeting = &meeting, .items = &items,
                                           .update = &update, .seq = seq, .model = "m", .next_item_seq = next})
        .value();
  }

  // Declared before manager_ and therefore destroyed after it. TearDown has closed the database by
  // then, so the directory outlives its user; swapping the two members would reverse that.
  tovrinax::testing::TempDir dir_;
  std::shared_ptr<database::DatabaseManager> manager_;
};

// Writing back what was read shows the defaults: absent source fields and resolvedMeetingId come
// out as null, an absent history as an empty list, and the unknown key extra disappears.
TEST(ProjectRecords, read_absent_optional_keys_and_refuse_what_the_format_refuses) {
  auto items = read_items_json(
      R"([{"id":"i1","kind":"todo","text":"x","status":"open","originMeetingId":"m","originMeetingTitle":"T",)"
      R"("originMeetingDate":"d","sources":[{"meetingId":"m","meetingTitle":"T","meetingDate":"d"}],"extra":1}])");
  ASSERT_TRUE(items.has_value()) << items.error();
  EXPECT_EQ(write_items_json(*items),
            R"([{"id":"i1","kind":"todo","text":"x","status":"open","originMeetingId":"m","originMeetingTitle":"T",)"
            R"("originMeetingDate":"d","sources":[{"meetingId":"m","meetingTitle":"T","meetingDate":"d","section":null,)"
            R"("sectionIndex":null,"quote":null,"startTime":null}],"history":[],"resolvedMeetingId":null}])");
  // Each text has one fault: a kind in the wrong case, a missing sources list, a history that is
  // null instead of absent, and a negative sectionIndex. Absent and null are thus not the same for
  // history.
  const char* refused[] = {
      R"([{"id":"i1","kind":"Decision","text":"x","status":"noted","originMeetingId":"m","originMeetingTitle":"T","originMeetingDate":"d","sources":[]}])",
      R"([{"id":"i1","kind":"info","text":"x","status":"noted","originMeetingId":"m","originMeetingTitle":"T","originMeetingDate":"d"}])",
      R"([{"id":"i1","kind":"info","text":"x","status":"noted","originMeetingId":"m","originMeetingTitle":"T","originMeetingDate":"d","sources":[],"history":null}])",
      R"([{"id":"i1","kind":"info","text":"x","status":"noted","originMeetingId":"m","originMeetingTitle":"T","originMeetingDate":"d","sources":[{"meetingId":"m","meetingTitle":"T","meetingDate":"d","sectionIndex":-1}]}])",
  };
  for (const char* text : refused) EXPECT_FALSE(read_items_json(text).has_value()) << text;
  EXPECT_TRUE(read_update_json(R"({"added":[],"followUp":[],"resolved":[],"changed":[]})").has_value());
  // The same text without changed. Unlike an item's history, the four lists of an update have no
  // default and must all be present.
  EXPECT_FALSE(read_update_json(R"({"added":[],"followUp":[],"resolved":[]})").has_value());
}

TEST(ProjectNames, are_trimmed_cut_to_100_characters_and_never_blank) {
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII blanks.
  EXPECT_EQ(normalize_project_name(InterfaceLanguage::zh_tw, " \u3000 ").error(), "專案名稱不能是空白");
  EXPECT_EQ(normalize_project_name(InterfaceLanguage::en, " ").error(), "A project name cannot be blank");
  EXPECT_EQ(normalize_project_name(InterfaceLanguage::zh_tw, "  Apollo  ").value(), "Apollo");
  // Names that show nothing in the sidebar: a zero-width space, direction marks, a word joiner,
  // a byte order mark, isolates, alone or between spaces.
  for (std::string_view invisible : {"\u200B", " \u200E ", "\u200F\u2060", "\uFEFF", "\u2066\u2069", "\u200D\u200C", "\u00AD"})
    EXPECT_EQ(normalize_project_name(InterfaceLanguage::en, invisible).error(), "A project name cannot be blank") << invisible;
  // A mark beside letters is part of the name as typed.
  EXPECT_EQ(normalize_project_name(InterfaceLanguage::en, "\u200FApollo\u200B").value(), "\u200FApollo\u200B");
  // The joiner between the two emoji is kept: invisible characters count against a name only when
  // nothing visible stands with them.
  EXPECT_EQ(normalize_project_name(InterfaceLanguage::en, "\U0001F468\u200D\U0001F680").value(), "\U0001F468\u200D\U0001F680");
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "專";
  // Each of these characters takes three bytes in UTF-8, so 100 kept characters make 300 bytes. A
  // limit counted in bytes would give a different size here.
  EXPECT_EQ(normalize_project_name(InterfaceLanguage::zh_tw, long_name).value().size(), 300u);
  // The limit never splits what is seen as one character.
  const std::string x99(99, 'x'), x98(98, 'x');
  // Builds a run of combining acute accents, which attach to the letter before them and form one
  // visible character with it.
  auto acute = [](int count) {
    std::string marks;
    for (int i = 0; i < count; ++i) marks += "\u0301";
    return marks;
  };
  struct Case {
    std::string name, kept;
  };
  // The limit counts code points but cuts between visible characters. 99 letters plus a family
  // emoji of five code points make 104, and the whole emoji goes, leaving 99. After 98 letters a
  // two-point flag ends exactly at 100 and stays, while the y after it is dropped. The last case
  // is one visible character of 121 code points; dropping it whole would leave nothing, so it is
  // cut to the letter and 99 marks.
  const Case cases[] = {
      {x99 + "\U0001F468\u200D\U0001F469\u200D\U0001F467", x99},
      {x99 + "\U0001F1E9\U0001F1EA", x99},
      {x98 + "\U0001F1E9\U0001F1EA" + "y", x98 + "\U0001F1E9\U0001F1EA"},
      {x99 + "e\u0301\u0302", x99},
      // One letter with more marks than the limit: cut at the limit.
      {"a" + acute(120), "a" + acute(99)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_project_name(InterfaceLanguage::en, c.name).value(), c.kept) << c.name;
}

TEST_F(ProjectStore, a_meeting_names_its_series_only_through_a_live_link_to_a_recurring_event) {
  exec("INSERT INTO calendars (id, name, source, created_at) VALUES ('cal-1', 'Team', 'file', 'c')");
  exec("INSERT INTO calendar_events (calendar_id, uid, start_utc, end_utc, recurring, title) VALUES "
       "('cal-1', 'weekly', '2026-12-01T02:00:00+00:00', '2026-12-01T03:00:00+00:00', 1, 'Sync'), "
       "('cal-1', 'once', '2026-12-02T02:00:00+00:00', '2026-12-02T03:00:00+00:00', 0, 'Review')");
  struct Case {
    std::string meeting, uid;
    int dismissed;
    std::optional<std::string> series;
  };
  // One link meets all conditions; the others each miss one: m2's link is dismissed, m3's event
  // does not recur, and m4's uid has no event at all.
  std::vector<Case> cases = {{"m1", "weekly", 0, "weekly"}, {"m2", "weekly", 1, std::nullopt},
                             {"m3", "once", 0, std::nullopt}, {"m4", "gone", 0, std::nullopt}};
  for (const auto& c : cases) {
    add_meeting(c.meeting, "2026-12-01T02:10:00+00:00");
    // The link's start is the placeholder 's', which equals no event's start_utc, yet m1 must
    // still find its series. The lookup therefore may not depend on the start time.
    exec("INSERT INTO meeting_calendar_links (meeting_id, uid, start_utc, dismissed, created_at) VALUES (?, ?, 's', ?, 'c')",
         c.meeting, c.uid, std::int64_t{c.dismissed});
    EXPECT_EQ(recurring_series_of_meeting(pool(), c.meeting), c.series) << c.meeting;
  }
  // A meeting with no link row at all gives the same empty answer as one with an unusable link.
  add_meeting("m5", "2026-12-01T02:10:00+00:00");
  EXPECT_EQ(recurring_series_of_meeting(pool(), "m5"), std::nullopt);
}

// set_meeting_project returns the project the meeting was in before the call, so each expected
// value below is the result of the previous step: none, then a, then a again, then b.
TEST_F(ProjectStore, filing_moves_a_meeting_and_touches_only_the_projects_concerned) {
  add_meeting("m1", "2026-01-01T10:00:00+00:00");
  auto a = project("A");
  auto b = project("B");
  EXPECT_EQ(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "nope", a).error(), "找不到這場會議");
  EXPECT_EQ(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", std::string("project-x")).error(), "找不到這個專案");
  EXPECT_EQ(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", a).value(), std::nullopt);
  auto a_time = updated_at(a);
  EXPECT_EQ(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", a).value(), a);  // same project: nothing written
  EXPECT_EQ(updated_at(a), a_time);
  EXPECT_EQ(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", b).value(), a);
  EXPECT_EQ(find_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1").value(), b);
  // Passing no project takes the meeting out of its project and still reports the one it left.
  EXPECT_EQ(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", std::nullopt).value(), b);
  EXPECT_EQ(find_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1").value(), std::nullopt);
}

// The first version raises the counter to 5 and the second offers 3, so it must stay at 5. Were it
// to fall, new items could receive ids that older versions already use.
TEST_F(ProjectStore, versions_are_superseded_once_and_the_item_counter_never_goes_down) {
  auto p = project("P");
  ProjectMeetingSummary meeting{.id = "m1", .title = "T", .created_at = "2026-01-01", .fingerprint = "f"};
  auto first = store_version(p, meeting, 1, {item("i1", ItemKind::todo, ItemStatus::open)}, 5);
  store_version(p, meeting, 2, {}, 3);
  EXPECT_EQ(read_next_item_seq(InterfaceLanguage::zh_tw, pool(), p).value(), 5);
  EXPECT_EQ(read_next_item_seq(InterfaceLanguage::zh_tw, pool(), "project-none").error(), "找不到這個專案");
  ASSERT_TRUE(supersede_project_versions(InterfaceLanguage::zh_tw, pool(), {first}).has_value());
  // Reads the column directly, so the test compares the stored time itself and not just whether
  // the version counts as superseded.
  auto stamp = [&] {
    auto connection = pool().acquire();
    auto row = connection->query("SELECT superseded_at FROM project_versions WHERE id = ?", first);
    row.step();
    return row.get<std::string>(0);
  };
  auto once = stamp();
  // Superseding the same version again succeeds but leaves its first timestamp, which keeps the
  // history true when a list of ids repeats.
  ASSERT_TRUE(supersede_project_versions(InterfaceLanguage::zh_tw, pool(), {first}).has_value());
  EXPECT_EQ(stamp(), once);
  EXPECT_EQ(list_current_project_versions(InterfaceLanguage::zh_tw, pool(), p).value().size(), 1u);
  EXPECT_EQ(list_superseded_items(InterfaceLanguage::zh_tw, pool(), p).value().size(), 1u);
  // Items that cannot be read are left out of the result; the call does not fail because of one
  // damaged row.
  exec("UPDATE project_versions SET items_json = 'nope' WHERE id = ?", first);
  EXPECT_TRUE(list_superseded_items(InterfaceLanguage::zh_tw, pool(), p).value().empty());
}

TEST_F(ProjectStore, open_items_count_todos_and_issues_of_the_latest_version_with_marks_laid_over) {
  add_meeting("m1", "2026-01-01T10:00:00+00:00");
  auto p = project("P");
  ASSERT_TRUE(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", p).has_value());
  ProjectMeetingSummary meeting{.id = "m1", .title = "T", .created_at = "2026-01-01", .fingerprint = "f"};
  // Three of the five count: i1, i2 and i3. i4 is open but a decision, and i5 is already resolved.
  store_version(p, meeting, 1,
                {item("i1", ItemKind::todo, ItemStatus::open), item("i2", ItemKind::todo, ItemStatus::open),
                 item("i3", ItemKind::issue, ItemStatus::open), item("i4", ItemKind::decision, ItemStatus::open),
                 item("i5", ItemKind::todo, ItemStatus::resolved)});
  auto open_items = [&] { return list_projects_with_meetings(InterfaceLanguage::zh_tw, pool()).value().at(0).open_items; };
  EXPECT_EQ(open_items(), 3u);
  // Replaces an earlier mark on the same item. Plain SQL lets the test store a status word that is
  // not valid.
  auto mark = [&](const char* id, const char* status) {
    exec(
        "INSERT OR REPLACE INTO project_item_overrides (project_id, item_id, status, updated_at) VALUES (?, ?, ?, 'x')",
        p, id, status);
  };
  mark("i1", "resolved");
  mark("i4", "resolved");
  // If the capitalised word were read as a status, i5 would reopen and the count below would be 3.
  // The expected 2 comes from i1 alone leaving the count, as decisions are not counted whatever
  // their mark.
  mark("i5", "Open");  // not a mark
  EXPECT_EQ(open_items(), 2u);
  auto entry = list_projects_with_meetings(InterfaceLanguage::zh_tw, pool()).value().at(0);
  EXPECT_EQ(entry.meeting_ids, std::vector<std::string>{"m1"});
  EXPECT_EQ(entry.version_count, 1);
}

TEST_F(ProjectStore, sync_plan_compares_versions_with_summarised_meetings_position_by_position) {
  add_meeting("m1", "2026-01-01T10:00:00+00:00", R"({"markdown":"# A\none"})");
  add_meeting("m2", "2026-01-02T10:00:00+00:00", R"({"markdown":"# B\ntwo"})");
  add_meeting("m0", "2025-12-01T10:00:00+00:00");  // no summary: holds no position
  auto p = project("P");
  for (const char* id : {"m0", "m1", "m2"}) ASSERT_TRUE(set_meeting_project(InterfaceLanguage::zh_tw, pool(), id, p).has_value());
  auto plan = [&] { return project_meetings_pending_sync(InterfaceLanguage::zh_tw, pool(), p).value(); };
  // With no versions stored there is nothing to contradict, so both summarised meetings are simply
  // waiting to be added.
  EXPECT_EQ(plan().reason, SyncReason::append);
  EXPECT_EQ(plan().meetings.size(), 3u);
  // Ordered by date, so m0 stands at index 0 although it has no summary, and indexes 1 and 2 are
  // m1 and m2. The stored versions take over the fingerprints found here, which is what makes the
  // next plan up to date.
  auto meetings = plan().meetings;
  ASSERT_TRUE(meetings[1].summary_text.has_value());
  EXPECT_EQ(meetings[1].fingerprint.size(), 16u);
  store_version(p, meetings[1], 1, {});
  store_version(p, meetings[2], 2, {});
  EXPECT_EQ(plan().reason, SyncReason::up_to_date);
  // Only m2's text changes. Its version still carries the old fingerprint, so position one matches
  // and position two is stale.
  exec("UPDATE summary_processes SET result = '{\"markdown\":\"# B\\nedited\"}' WHERE meeting_id = 'm2'");
  auto edited = plan();
  EXPECT_EQ(edited.reason, SyncReason::summary_edited);
  EXPECT_EQ(edited.matched, 1u);
  EXPECT_EQ(edited.stale, 1u);
  // m9 is dated before all the others and has a summary, so it takes the first position, where the
  // stored version names m1. The mismatch is in the meeting itself, not its text, hence structure
  // and no matched position.
  add_meeting("m9", "2025-01-01T10:00:00+00:00", R"({"markdown":"# C\nearly"})");
  ASSERT_TRUE(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m9", p).has_value());
  EXPECT_EQ(plan().reason, SyncReason::structure);
  EXPECT_EQ(plan().matched, 0u);
}

// A meeting's enriched notes join its summary in the project only while they were made from the
// notes as they read now; after the user rewrites a line, the project's input changes and no
// longer carries the old line.
TEST_F(ProjectStore, enriched_notes_join_the_summary_only_while_they_were_made_from_the_notes_as_they_read) {
  add_meeting("m1", "2026-01-01T10:00:00+00:00", R"({"markdown":"# A\none"})");
  auto p = project("P");
  ASSERT_TRUE(set_meeting_project(InterfaceLanguage::zh_tw, pool(), "m1", p).has_value());
  exec("INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES ('m1', "
       "'Price\nDelivery', '[{\"text\":\"Price\",\"time_sec\":10},{\"text\":\"Delivery\",\"time_sec\":null}]', 'c', 'u')");
  // The items repeat the notes' lines and times, Price at 10 and Delivery without one. The stored
  // notes_fingerprint is just 'x', so this join must come from comparing the lines.
  exec("INSERT INTO meeting_notes_enrichment (meeting_id, status, data_json, markdown, updated_at) VALUES ('m1', "
       "'completed', '{\"version\":1,\"notes_fingerprint\":\"x\",\"items\":[{\"text\":\"Price\",\"timeSec\":10,"
       "\"heading\":false,\"additions\":[],\"status\":\"ok\"},{\"text\":\"Delivery\",\"timeSec\":null,"
       "\"heading\":false,\"additions\":[],\"status\":\"ok\"}]}', "
       "'## My notes + AI details\n- [00:10] Price\n  - (AI) 100 a piece\n- Delivery', 'u')");
  auto summary = [&] { return list_project_meeting_summaries(InterfaceLanguage::zh_tw, pool(), p).value().at(0); };
  auto made_from_them = summary();
  EXPECT_EQ(made_from_them.summary_text.value_or(""),
            "# A\none\n\n## My notes + AI details\n- [00:10] Price\n  - (AI) 100 a piece\n- Delivery");

  // Only the notes change; the enrichment row still says Price and no longer agrees with them. Its
  // whole text drops out, including the part on Delivery, which was not edited.
  exec("UPDATE meeting_notes SET notes_markdown = 'Price with tax\nDelivery', notes_json = "
       "'[{\"text\":\"Price with tax\",\"time_sec\":10},{\"text\":\"Delivery\",\"time_sec\":null}]'");
  auto edited = summary();
  EXPECT_EQ(edited.summary_text.value_or(""), "# A\none");
  EXPECT_NE(edited.fingerprint, made_from_them.fingerprint) << "the project sees that its input changed";
}

}  // namespace
}  // namespace tovrinax::projects
