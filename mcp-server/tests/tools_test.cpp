/*
 * Calls the server's tools by name against a small library built for each test and compares the
 * answers, often as whole compact JSON, so that a renamed or added member fails too. A test fills
 * a Library with meetings, lines, summaries and projects, then reads an answer through `call` or a
 * failure's sentence through `error`. Times are stored in UTC and shown in the zone a ZoneScope
 * sets, by default eight hours east, so 02:00 reads 10:00. Sentences are expected in traditional
 * Chinese unless a test sets another language, and such a test has to put the old one back.
 */
#include "library_fixture.hpp"
#include "records/utf8.hpp"
#include "tools/answer.hpp"
#include "tools/catalogue.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tovrinax::mcp {
namespace {

using testing::Library;
using testing::ZoneScope;

// Keeps the order of the list, so comparing the result checks the sorting as well. Each entry must
// hold `key` as a string, because indexing a const Json does not add a missing member. Hits are
// read by "meetingId" and tools by "name".
std::vector<std::string> ids_of(const Json& list, const char* key = "id") {
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry[key].get<std::string>());
  return ids;
}

// ---- list_meetings ---------------------------------------------------------------------------

TEST(ListMeetingsTool, pages_through_the_newest_first_with_the_total) {
  ZoneScope zone;
  Library library;
  // Integer division puts two meetings on each day: m43 and m44 fall on the 22nd, and m45 is alone
  // on the 23rd. The newest is thus decided by its date, and the second place by the id.
  for (int i = 1; i <= 45; ++i) library.meeting(fmt::format("m{:02}", i), "Meeting", fmt::format("2024-04-{:02}T00:00:00+00:00", (i + 1) / 2));
  auto page = [&](Json arguments) { return library.call("list_meetings", arguments); };
  auto first = page(Json::object());
  EXPECT_EQ(first["returned"], 20);
  EXPECT_EQ(first["total"], 45);
  EXPECT_EQ(first["offset"], 0);
  // The next offset is the offset plus the number returned. It is there only while more meetings
  // follow, so its absence on the last page (40 + 5 = 45) is the sign to stop.
  EXPECT_EQ(first["nextOffset"], 20);
  // Equal dates fall back to the id, descending.
  EXPECT_EQ(ids_of(first["meetings"])[0], "m45");
  EXPECT_EQ(ids_of(first["meetings"])[1], "m44");
  EXPECT_EQ(page({{"offset", 20}})["nextOffset"], 40);
  auto last = page({{"offset", 40}});
  EXPECT_EQ(last["returned"], 5);
  EXPECT_FALSE(last.contains("nextOffset"));
  // An offset beyond the end is no error: the page is empty and the total is still the full count.
  auto beyond = page({{"offset", 60}});
  EXPECT_EQ(beyond["returned"], 0);
  EXPECT_EQ(beyond["total"], 45);
  EXPECT_FALSE(beyond.contains("nextOffset"));
  // Numbers out of range are moved into it and not refused: a limit of 0 or -5 becomes 1, and a
  // negative offset becomes 0.
  EXPECT_EQ(page({{"limit", 0}})["returned"], 1);
  EXPECT_EQ(page({{"limit", -5}})["returned"], 1);
  EXPECT_EQ(page({{"limit", 1000}})["returned"], 45);
  EXPECT_EQ(page({{"offset", -3}})["offset"], 0);
}

TEST(ListMeetingsTool, describes_each_meeting_with_its_project_summary_and_length) {
  ZoneScope zone;
  Library library;
  library.project("p1", "Launch");
  library.meeting("m1", "Kickoff", "2024-05-01T02:00:00+00:00");
  library.in_project("m1", "p1");
  // The status is stored in mixed case and reported in lower case, so a client has one spelling to
  // compare with.
  library.summary("m1", "Completed", "done");
  // 3725.5 seconds are 1 hour, 2 minutes and 5 seconds, with the fraction dropped.
  library.segment("m1", "hello", 0, 3725.5);
  // A line without an end adds to the segment count but not to the length; counting its start of
  // 4000 seconds would give 01:06:40.
  library.segment("m1", "again", 4000, std::nullopt);
  library.meeting("m2", "Orphan", "2024-05-01T01:00:00+00:00");
  // No project has this id. The meeting keeps the id it was stored with and the name is null, so
  // the answer does not pass it off as unassigned.
  library.in_project("m2", "gone-project");
  library.segment("m2", "untimed", std::nullopt, std::nullopt);
  // The last argument is the time the meeting went to the trash. It would be the newest of the
  // three, so the first entry would show it if the trash were not left out; the total leaves it
  // out as well.
  library.meeting("m3", "Trashed", "2024-05-01T03:00:00+00:00", "2024-05-02T00:00:00+00:00");

  auto answer = library.call("list_meetings");
  EXPECT_EQ(write_compact(answer["meetings"][0]),
            R"({"createdAt":"2024-05-01T02:00:00+00:00","date":"2024-05-01 10:00","hasSummary":true,"id":"m1",)"
            R"("length":"01:02:05","project":{"id":"p1","name":"Launch"},"segments":2,"summaryStatus":"completed",)"
            R"("title":"Kickoff"})");
  EXPECT_EQ(write_compact(answer["meetings"][1]),
            R"({"createdAt":"2024-05-01T01:00:00+00:00","date":"2024-05-01 09:00","hasSummary":false,"id":"m2",)"
            R"("length":null,"project":{"id":"gone-project","name":null},"segments":1,"summaryStatus":null,)"
            R"("title":"Orphan"})");
  EXPECT_EQ(answer["total"], 2);
}

// The page is picked before its meetings are described, and a project's meetings are walked from
// the project: each page of each filter, with and without the desktop program's index of the list
// order, holds the meetings of that filter in list order (equal times by id, the trash left out),
// each with its own details, and the pages together hold every one of them once.
TEST(ListMeetingsTool, every_filter_pages_in_list_order_with_each_meetings_own_details) {
  ZoneScope zone;
  for (bool list_index : {false, true}) {
    Library library;
    // With an index SQLite may read the rows by another plan and in another order. Running every
    // filter both ways shows that the order comes from the query and not from the way the rows
    // happen to be read.
    if (list_index) library.sql("CREATE INDEX idx_meetings_listed ON meetings(deleted_at, created_at, id)");
    library.project("p1", "Launch");
    library.project("p2", "Other");
    struct Listed {
      std::string id, created_at, project;
      int segments;
    };
    // What the tool should list, kept in plain C++ beside the database and filtered and sorted
    // below without SQL.
    std::vector<Listed> kept;
    for (int i = 1; i <= 23; ++i) {
      auto id = fmt::format("m{:02}", i);
      auto created = fmt::format("2024-04-{:02}T08:00:00+00:00", 1 + i / 3);  // three meetings a day
      // m07, m14 and m21 go to the trash, which leaves twenty meetings.
      library.meeting(id, "Meeting", created, i % 7 == 0 ? std::optional<std::string>("2024-05-01T00:00:00+00:00") : std::nullopt);
      // A multiple of both 3 and 5 goes to p1, as m15 does. Of the meetings outside the trash p1
      // has six, p2 three (m05, m10, m20), and eleven have no project.
      std::string project = i % 3 == 0 ? "p1" : i % 5 == 0 ? "p2" : "";
      if (!project.empty()) library.in_project(id, project);
      // Between zero and three lines each, so neighbours in the list have different counts and
      // details attached to the wrong meeting are noticed.
      for (int s = 0; s < i % 4; ++s) library.segment(id, "line", s, s + 1.0);
      if (i % 7 != 0) kept.push_back({id, created, project, i % 4});
    }
    // Newest first and equal times by the id, descending. Comparing the times as text is enough
    // because all of them are written in the same form with the same offset.
    std::sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) {
      return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
    });
    // The second member names the project wanted. The empty text already means a meeting without a
    // project, so "*" stands for every meeting.
    for (const auto& [filter, wanted] : std::vector<std::pair<Json, std::string>>{
             {Json::object(), "*"}, {{{"project_id", "p1"}}, "p1"}, {{{"unassigned", true}}, ""}}) {
      std::vector<std::string> expected;
      for (const auto& meeting : kept)
        if (wanted == "*" || meeting.project == wanted) expected.push_back(meeting.id);
      std::vector<std::string> paged;
      for (std::int64_t offset = 0;;) {
        auto arguments = filter;
        // Pages of four cut through groups of meetings with the same time. The eleven unassigned
        // ones, for example, come as 4, 4 and 3.
        arguments["limit"] = 4;
        arguments["offset"] = offset;
        auto answer = library.call("list_meetings", arguments);
        EXPECT_EQ(answer["total"], expected.size()) << filter << list_index;
        for (const auto& entry : answer["meetings"]) {
          auto id = entry["id"].get<std::string>();
          paged.push_back(id);
          auto own = std::find_if(kept.begin(), kept.end(), [&](const Listed& m) { return m.id == id; });
          // An ASSERT, because `own` is read below and must not be the end of the list. A meeting
          // from the trash would stop the test here, as it is not in `kept`.
          ASSERT_NE(own, kept.end()) << id;
          EXPECT_EQ(entry["createdAt"], own->created_at) << id;
          EXPECT_EQ(entry["segments"], own->segments) << id;
          // A null project is read as the empty text, the way `Listed` stores it.
          EXPECT_EQ(entry["project"].is_null() ? "" : entry["project"]["id"].get<std::string>(), own->project) << id;
        }
        if (!answer.contains("nextOffset")) break;
        offset = answer["nextOffset"].get<std::int64_t>();
      }
      // Comparing the joined pages with the whole list finds a meeting that is missing, repeated
      // or out of place.
      EXPECT_EQ(paged, expected) << filter << list_index;
    }
  }
}

// A meeting with recorded audio is as long as its audio, in the list and alone, as in the program's
// own lists and exports; without audio (or without a folder column at all) as long as its lines.
TEST(MeetingLength, is_the_recorded_audio_when_there_is_audio_else_the_last_line) {
  for (bool folders : {true, false}) {
    ZoneScope zone;
    Library library({.folders = folders});
    library.meeting("audio", "Recorded", "2024-05-01T02:00:00+00:00");
    // The last line ends at 69.4 seconds (00:01:09) while the audio below lasts 92.3 (00:01:32),
    // so the answer tells which of the two was used.
    library.segment("audio", "last words", 60, 69.4);
    if (folders) library.recorded("audio", R"({"duration_seconds":92.3})");
    library.meeting("lines", "Typed", "2024-05-01T01:00:00+00:00");
    library.segment("lines", "only line", 0, 41);
    // This recording's data has no duration, so the length falls back to the end of the last line,
    // 41 seconds, even though the library has folders.
    if (folders) library.recorded("lines", R"({"status":"completed"})");
    std::string expected = folders ? "00:01:32" : "00:01:09";
    // The recorded meeting is an hour newer, so it comes first.
    auto listed = library.call("list_meetings")["meetings"];
    EXPECT_EQ(listed[0]["length"], expected) << folders;
    EXPECT_EQ(listed[1]["length"], "00:00:41") << folders;
    EXPECT_EQ(library.call("get_meeting", {{"meeting_id", "audio"}})["length"], expected) << folders;
    EXPECT_EQ(library.call("get_meeting", {{"meeting_id", "lines"}})["length"], "00:00:41") << folders;
  }
}

TEST(ListMeetingsTool, filters_by_title_project_and_dates) {
  ZoneScope zone;
  Library library;
  library.project("p1", "Launch");
  library.meeting("a", "Budget REVIEW", "2024-04-30T16:00:00+00:00");  // 2024-05-01 00:00 local
  library.meeting("b", "預算會議", "2024-05-01T15:59:59+00:00");        // 2024-05-01 23:59 local
  library.meeting("c", "Other", "2024-05-01T16:00:00+00:00");           // 2024-05-02 local
  library.meeting("d", "Undated", "someday");
  library.meeting("e", "Café à Zürich, Straße", "2023-01-01T00:00:00+00:00");
  library.in_project("a", "p1");
  auto ids = [&](Json arguments) { return ids_of(library.call("list_meetings", arguments)["meetings"]); };
  using Ids = std::vector<std::string>;
  // Blanks around the filter are dropped and letter case is ignored.
  EXPECT_EQ(ids({{"title_contains", " review "}}), Ids{"a"});
  // Letter case and accents aside, as the library page's filter finds titles; accents typed
  // apart (NFD) are the same letters as typed whole.
  for (const auto* query : {"CAFÉ", "ZÜRICH", "strasse", "STRASSE", "CAFE\u0301", "zu\u0308rich", "cafe", "cafe a zurich",
                            "ZURICH", "Cafè"})
    EXPECT_EQ(ids({{"title_contains", query}}), Ids{"e"}) << query;
  // Setting accents and case aside does not make the search loose: the title has "Café" but
  // nowhere "cafes".
  EXPECT_EQ(ids({{"title_contains", "cafes"}}), Ids{});
  EXPECT_EQ(ids({{"title_contains", "預算"}}), Ids{"b"});
  // A filter of blanks alone counts as no filter, so all five meetings are listed, the undated one
  // included.
  EXPECT_EQ(ids({{"title_contains", "  "}}).size(), 5u);
  // A project id wins over `unassigned` when both are given.
  EXPECT_EQ(ids({{"project_id", "p1"}, {"unassigned", true}}), Ids{"a"});
  // An empty project id counts as not given, so `unassigned` applies and only "a" is left out. The
  // meeting whose date cannot be read comes first.
  EXPECT_EQ(ids({{"project_id", ""}, {"unassigned", true}}), (Ids{"d", "c", "b", "e"}));
  // A blank id is not the same as an empty one: it is looked up, and no meeting has it.
  EXPECT_EQ(ids({{"project_id", " "}}), Ids{});
  // Both days are whole local days and both belong to the range. "a" starts at its first minute
  // and "b" lies in its last one, while "c" is already on the next day.
  EXPECT_EQ(ids({{"date_from", "2024-05-01"}, {"date_to", "2024-05-01"}}), (Ids{"b", "a"}));
  // A range that ends before it starts is empty, not an error.
  EXPECT_EQ(ids({{"date_from", "2024-05-02"}, {"date_to", "2024-05-01"}}), Ids{});
  // The whole library, as an assistant asks for it: from the first day there is to the last one.
  EXPECT_EQ(ids({{"date_from", "0001-01-01"}, {"date_to", "9999-12-31"}}), ids(Json::object()));
  EXPECT_EQ(ids({{"date_from", "0001-01-01"}}).size(), 5u);
  EXPECT_EQ(library.call("search_meetings", {{"query", "budget"}, {"date_from", "0001-01-01"}, {"date_to", "9999-12-31"}})["terms"],
            Json::array({"budget"}));
  EXPECT_EQ(library.error("list_meetings", {{"date_to", "May 1"}}), "看不懂的日期：May 1（請用 YYYY-MM-DD）");

  Library old({.trash = false, .projects = false});
  old.meeting("x", "Old", "2024-05-01T00:00:00+00:00");
  // Without projects every meeting is unassigned, so this filter is answered normally. Asking for
  // one project cannot be, and is refused with a sentence below.
  EXPECT_EQ(old.call("list_meetings", {{"unassigned", true}})["meetings"][0]["project"], nullptr);
  EXPECT_EQ(old.error("list_meetings", {{"project_id", "p1"}}), "這個 Mirola 版本還沒有專案功能");
}

// "Up to the last moment there is", written as a time: west of UTC, or with an offset west of it,
// that moment lies in the year 10000, which the library's dates cannot be compared with.
TEST(ListMeetingsTool, lists_everything_up_to_the_last_moment_there_is_in_any_zone) {
  // The sign in these zone names runs the POSIX way: "XST-8" is eight hours east of UTC and
  // "EST5EDT" five hours west in winter.
  for (const char* zone_name : {"XST-8", "EST5EDT,M3.2.0,M11.1.0"}) {
    ZoneScope zone(zone_name);
    Library library;
    library.meeting("a", "Budget review", "2024-05-01T10:00:00+00:00");
    library.indexed("a", "transcript", "budget talk");
    // At -05:00, 23:59:59 on the last day is 04:59:59 on 1 January 10000 in UTC. Written as text,
    // "10000" sorts before "2024", so a limit compared that way would shut out every meeting.
    for (const char* to : {"9999-12-31", "9999-12-31T23:59:59", "9999-12-31T23:59", "9999-12-31T23:59:59-05:00",
                           "9999-12-31T22:00:00.5-12:00"}) {
      EXPECT_EQ(ids_of(library.call("list_meetings", {{"date_to", to}})["meetings"]), std::vector<std::string>{"a"})
          << zone_name << ", up to " << to;
      // The search takes the same limits, so it has to treat the last moment as the list does.
      EXPECT_EQ(library.call("search_meetings", {{"query", "budget"}, {"date_to", to}})["hits"].size(), 1u)
          << zone_name << ", up to " << to;
    }
  }
}

// ---- get_meeting -----------------------------------------------------------------------------

TEST(GetMeetingTool, shows_the_meeting_its_speakers_summary_and_notes) {
  ZoneScope zone;
  Library library;
  library.project("p1", "Launch");
  library.meeting("m1", "Kickoff", "2024-05-01T02:00:00+00:00");
  library.in_project("m1", "p1");
  library.speaker_name("m1", "system", "  Ann ");
  // A name of blanks counts as no name, so this speaker gets the numbered label made from the key
  // "system:2".
  library.speaker_name("m1", "system:2", "   ");
  library.segment("m1", " Hello ", 65, 70, "system");
  library.segment("m1", "Hi", 71, 72.5, "mic");
  library.segment("m1", "Who?", 80, 81, "system:2");
  // With neither a time nor a speaker the line appears in the transcript as its bare text, without
  // brackets or label.
  library.segment("m1", "note", std::nullopt, std::nullopt);
  // The stored result is JSON, and the answer shows the text of its "markdown" member.
  library.summary("m1", "COMPLETED", R"({"markdown":"## Summary\nAll good"})");
  library.notes("m1", "  my notes  ");

  auto answer = library.call("get_meeting", {{"meeting_id", " m1 "}, {"include_transcript", true}});
  // Speakers come in the order they first speak. The length is the latest end, 81 seconds. A Latin
  // name is followed by ": " and a Chinese label by the full-width colon. Notes, names and the
  // text of each line lose the blanks around them.
  EXPECT_EQ(write_compact(answer),
            R"({"createdAt":"2024-05-01T02:00:00+00:00","date":"2024-05-01 10:00","id":"m1","length":"00:01:21",)"
            R"("notes":"my notes","project":{"id":"p1","name":"Launch"},"segments":4,)"
            R"("speakers":[{"key":"system","name":"Ann"},{"key":"mic","name":"我"},{"key":"system:2","name":"說話者 2"}],)"
            R"("summary":"## Summary\nAll good","summaryStatus":"completed","title":"Kickoff",)"
            R"("transcript":"[00:01:05] Ann: Hello\n[00:01:11] 我：Hi\n[00:01:20] 說話者 2：Who?\nnote",)"
            R"("transcriptSegments":{"inRange":4,"offset":0,"returned":4},"updatedAt":"2024-05-01T02:00:00+00:00"})");

  // A part switched off is left out altogether and not given as null, so null keeps its own
  // meaning of nothing to show. The transcript is absent unless asked for, but its segment count
  // is still there.
  auto bare = library.call("get_meeting", {{"meeting_id", "m1"}, {"include_summary", false}, {"include_notes", false}});
  EXPECT_FALSE(bare.contains("summary"));
  EXPECT_FALSE(bare.contains("summaryStatus"));
  EXPECT_FALSE(bare.contains("notes"));
  EXPECT_FALSE(bare.contains("transcript"));
  EXPECT_EQ(bare["segments"], 4);

  // The id is trimmed for the lookup, as " m1 " above shows, but quoted with the blanks it was
  // sent with.
  EXPECT_EQ(library.error("get_meeting", {{"meeting_id", " nope "}}),
            "找不到會議： nope （請先用 list_meetings 或 search_meetings 取得 id）");
  // A missing id is treated like an empty one: the same sentence with nothing quoted.
  EXPECT_EQ(library.error("get_meeting"), "找不到會議：（請先用 list_meetings 或 search_meetings 取得 id）");
  // An id holding a NUL character, as a client's escape "\u0000" gives, is quoted whole and the
  // sentence keeps its next step.
  using namespace std::string_literals;
  // The `s` suffix makes a std::string of the full length. As plain C strings both texts would end
  // at the NUL character, and the test would no longer cover what follows it.
  EXPECT_EQ(library.error("get_meeting", {{"meeting_id", "m\0x"s}}),
            "找不到會議：m\0x（請先用 list_meetings 或 search_meetings 取得 id）"s);
}

TEST(GetMeetingTool, summary_and_notes_are_cut_and_labels_follow_the_speaker_keys) {
  Library library;
  library.meeting("m1", "Long", "2024-05-01T02:00:00+00:00");
  // One character over the limit of 20000; "m2" below has exactly 20000 and must come through
  // uncut and without the flag.
  library.summary("m1", "completed", std::string(20001, 's'));
  // The notes are trimmed before they are measured: 8001 letters remain and one of them is cut.
  library.notes("m1", " " + std::string(8001, 'n') + " ");
  // A key with no number after the colon gives the label without a number. The speaker list names
  // this one voice, yet its line in the transcript carries no label.
  library.segment("m1", "only one voice", 1, 2, "mic:unknown");
  library.meeting("m2", "Exact", "2024-05-01T02:00:00+00:00");
  library.summary("m2", "completed", std::string(20000, 's'));
  library.meeting("m3", "Failed", "2024-05-01T02:00:00+00:00");
  // The text stored with a failed summary is not shown: the status says "failed" and the summary
  // is null.
  library.summary("m3", "Failed", "partial");
  library.meeting("m4", "Pending", "2024-05-01T02:00:00+00:00");
  // Marked as completed but with no result stored: the summary is null and the call does not fail.
  library.summary("m4", "completed", std::nullopt);

  auto cut = library.call("get_meeting", {{"meeting_id", "m1"}, {"include_transcript", true}});
  EXPECT_EQ(cut["summary"], std::string(20000, 's') + "…");
  EXPECT_EQ(cut["summaryTruncated"], true);
  EXPECT_EQ(cut["notes"], std::string(8000, 'n') + "…");
  EXPECT_EQ(write_compact(cut["speakers"]), R"([{"key":"mic:unknown","name":"說話者"}])");
  EXPECT_EQ(cut["transcript"], "[00:00:01] only one voice");
  auto whole = library.call("get_meeting", {{"meeting_id", "m2"}});
  EXPECT_FALSE(whole.contains("summaryTruncated"));
  auto failed = library.call("get_meeting", {{"meeting_id", "m3"}});
  EXPECT_EQ(failed["summaryStatus"], "failed");
  EXPECT_EQ(failed["summary"], nullptr);
  EXPECT_EQ(library.call("get_meeting", {{"meeting_id", "m4"}})["summary"], nullptr);
}

TEST(GetMeetingTool, pages_the_transcript_within_its_budget_and_time_window) {
  Library library;
  library.meeting("m1", "Talk", "2024-05-01T02:00:00+00:00");
  // Lines of 99 characters: "[00:00:0N] " (11) and 88 letters.
  for (int i = 0; i < 8; ++i) library.segment("m1", std::string(88, static_cast<char>('a' + i)), i, i + 0.5);
  library.segment("m1", "no time", std::nullopt, std::nullopt);
  // Adds `extra` to the two arguments every call needs; a member given in both takes the value
  // from `extra`.
  auto page = [&](Json extra) {
    Json arguments{{"meeting_id", "m1"}, {"include_transcript", true}};
    arguments.update(extra);
    return library.call("get_meeting", arguments);
  };
  // A budget of 100 is raised to 500. Five lines of 99 characters and the four line breaks between
  // them make 499; a sixth line would bring it to 599.
  auto first = page({{"max_transcript_chars", 100}});
  EXPECT_EQ(first["transcriptSegments"], (Json{{"inRange", 9}, {"offset", 0}, {"returned", 5}}));
  EXPECT_EQ(first["transcriptNextOffset"], 5);
  EXPECT_EQ(first["_note"], "逐字稿超過 500 字元，只回傳第 1–5 句（共 9 句）。要繼續請用 transcript_offset=5（相同的時間範圍）。");
  auto rest = page({{"max_transcript_chars", 100}, {"transcript_offset", 5}});
  // Three timed lines and the untimed one are left, well within the budget.
  EXPECT_EQ(rest["transcriptSegments"]["returned"], 4);
  EXPECT_FALSE(rest.contains("transcriptNextOffset"));
  EXPECT_TRUE(rest["transcript"].get<std::string>().ends_with("\nno time"));
  auto past = page({{"transcript_offset", 50}});
  // An offset past the end is brought back to the number of lines, 9, and the transcript is an
  // empty text.
  EXPECT_EQ(past["transcriptSegments"], (Json{{"inRange", 9}, {"offset", 9}, {"returned", 0}}));
  EXPECT_EQ(past["transcript"], "");

  // Overlap counts: 0.5 s segments from 2 to 3 lie in [2.4, 3]; untimed segments never do.
  auto window = page({{"transcript_from_seconds", 2.4}, {"transcript_to_seconds", 3}});
  EXPECT_EQ(window["transcriptSegments"]["inRange"], 2);
  EXPECT_TRUE(window["transcript"].get<std::string>().starts_with("[00:00:02] ccc"));

  // An over-long first line comes as far as the budget goes; the next page starts after it.
  library.meeting("m2", "Monologue", "2024-05-01T02:00:00+00:00");
  library.segment("m2", std::string(600, 'x'), 0, 1);
  library.segment("m2", "after", 1, 2);
  auto long_first = library.call("get_meeting", {{"meeting_id", "m2"}, {"include_transcript", true}, {"max_transcript_chars", 500}});
  EXPECT_EQ(long_first["transcriptSegments"]["returned"], 1);
  EXPECT_EQ(long_first["transcriptNextOffset"], 1);
  EXPECT_EQ(long_first["transcript"], "[00:00:00] " + std::string(487, 'x') + "…");
  EXPECT_EQ(long_first["transcriptLineTruncated"], true);
  // The flag means a line was cut in the middle. A page that ends between two lines does not have
  // it.
  EXPECT_FALSE(page({{"max_transcript_chars", 500}}).contains("transcriptLineTruncated"));
}

// A line cut at its budget keeps each character it shows whole: a letter with its accent written
// after it, a flag's two letters, a family joined of five code points.
TEST(GetMeetingTool, an_over_long_line_is_cut_between_the_characters_it_shows) {
  Library library;
  struct Case {
    std::string character;
    std::size_t code_points;
  };
  for (const auto& [character, code_points] : std::vector<Case>{{"e\u0301", 2},
                                                                 {"\U0001F1E9\U0001F1EA", 2},
                                                                 {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 5}}) {
    // The character serves as the meeting's id too, so the three cases can share one library.
    library.meeting(character, "Cut", "2024-05-01T02:00:00+00:00");
    std::string line;
    // Three hundred repeats are at least 600 code points, so the line is too long in every case.
    for (int i = 0; i < 300; ++i) line += character;
    library.segment(character, line, 0, 1);
    auto answer =
        library.call("get_meeting", {{"meeting_id", character}, {"include_transcript", true}, {"max_transcript_chars", 500}});
    // 487 code points of the line fit beside its time and the "…" within 500.
    std::string kept;
    // Integer division leaves out the character that would not fit whole: 243 pairs use 486 of the
    // 487 code points, and 97 families use 485.
    for (std::size_t i = 0; i < 487 / code_points; ++i) kept += character;
    EXPECT_EQ(answer["transcript"], "[00:00:00] " + kept + "…") << character;
    EXPECT_EQ(answer["transcriptLineTruncated"], true) << character;
  }
}

// A text pasted into a meeting as one line of 70000 characters with no sentence end, beside a full
// summary: the assistant still reads a whole JSON answer with its paging and its last members.
TEST(GetMeetingTool, a_pasted_line_longer_than_an_answer_keeps_the_answer_whole) {
  Library library;
  library.meeting("m1", "Pasted", "2024-05-01T02:00:00+00:00");
  std::string pasted;
  while (pasted.size() < 70000) pasted += "a \"quoted\" 詞 ";
  // The quotation marks matter: each one becomes two characters when the answer is written as
  // JSON, so the written answer is longer than the transcript it holds.
  library.segment("m1", pasted, 0, 1);
  library.segment("m1", "after", 1, 2);
  // Just under the limit of 20000, so the summary takes its full room beside the transcript.
  library.summary("m1", "completed", R"({"markdown":")" + std::string(19000, 's') + R"("})");
  // Null stands for leaving the argument out, which tries the tool's own default budget; 40000 is
  // the caller's choice.
  for (Json budget : {Json(nullptr), Json(40000)}) {
    Json arguments{{"meeting_id", "m1"}, {"include_transcript", true}};
    if (!budget.is_null()) arguments["max_transcript_chars"] = budget;
    auto text = tool_answer_text(library.call("get_meeting", arguments));
    // Parsing without exceptions gives a discarded value on bad JSON, so the failure can print the
    // end of the text. An answer cut at the limit of 60000 characters would no longer parse.
    auto answer = Json::parse(text, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << budget << ": " << text.substr(text.size() - 200);
    EXPECT_EQ(answer["transcriptNextOffset"], 1) << budget;
    // Members are written in alphabetical order, so this one is the last, and finding it shows the
    // answer reached its end.
    EXPECT_EQ(answer["updatedAt"], "2024-05-01T02:00:00+00:00") << budget;
    EXPECT_TRUE(answer["transcript"].get<std::string>().starts_with("[00:00:00] a \"quoted\" 詞 a")) << budget;
  }
}

TEST(GetMeetingTool, serves_databases_of_older_versions) {
  Library library({.trash = false, .speaker_column = false, .speakers = false, .notes = false, .projects = false});
  library.meeting("m1", "Old", "2024-05-01T02:00:00+00:00");
  library.segment("m1", "plain", 1, 2);
  auto answer = library.call("get_meeting", {{"meeting_id", "m1"}, {"include_transcript", true}});
  // Without the tables behind them, project and notes are left out of the answer. The speakers are
  // still given, as an empty list.
  EXPECT_FALSE(answer.contains("project"));
  EXPECT_FALSE(answer.contains("notes"));
  EXPECT_EQ(answer["speakers"], Json::array());
  EXPECT_EQ(answer["transcript"], "[00:00:01] plain");
}

// The first versions kept no recording times on a transcript's lines: every tool reads their
// meetings, the lines without times and the meetings without a length.
TEST(ToolsOnOldLibraries, read_meetings_whose_lines_have_no_recording_times) {
  ZoneScope zone;
  Library library({.trash = false, .speaker_column = false, .speakers = false, .notes = false, .search_index = false,
                   .projects = false, .folders = false, .times = false});
  // A time without "T" or an offset is read as UTC, so 02:00 is shown as 10:00 local, while
  // createdAt repeats the stored text unchanged.
  library.meeting("m1", "Budget review", "2024-05-01 02:00:00");
  library.segment("m1", "the budget is approved", std::nullopt, std::nullopt);
  library.segment("m1", "see you next week", std::nullopt, std::nullopt);

  auto listed = library.call("list_meetings", {{"title_contains", "budget"}});
  EXPECT_EQ(write_compact(listed["meetings"]),
            R"([{"createdAt":"2024-05-01 02:00:00","date":"2024-05-01 10:00","hasSummary":false,"id":"m1",)"
            R"("length":null,"project":null,"segments":2,"summaryStatus":null,"title":"Budget review"}])");
  auto meeting = library.call("get_meeting", {{"meeting_id", "m1"}, {"include_transcript", true}});
  EXPECT_EQ(meeting["length"], nullptr);
  EXPECT_EQ(meeting["transcript"], "the budget is approved\nsee you next week");
  auto within = library.call("get_meeting", {{"meeting_id", "m1"}, {"include_transcript", true}, {"transcript_from_seconds", 0}});
  EXPECT_EQ(within["transcriptSegments"]["inRange"], 0) << "a line without a time is in no time window";
  // This library has no search index, so the hit comes from reading the lines themselves; having
  // no time, it gives a null start.
  auto found = library.call("search_meetings", {{"query", "approved"}});
  ASSERT_EQ(found["hits"].size(), 1u) << found.dump();
  EXPECT_EQ(found["hits"][0]["meetingId"], "m1");
  EXPECT_EQ(found["hits"][0]["startSeconds"], nullptr);
}

// ---- search_meetings -------------------------------------------------------------------------

TEST(SearchMeetingsTool, finds_a_chinese_phrase_and_reports_the_live_scan) {
  ZoneScope zone;
  Library library;
  library.meeting("m1", "週會", "2024-05-01T02:00:00+00:00");
  library.segment("m1", "我們要在月底前完成預算報告", 3725.9, 3730);
  // Marks the index as behind the meeting's latest change. The search then reads the meeting's
  // lines directly and counts it under searchedLive.
  library.stale("m1");
  auto answer = library.call("search_meetings", {{"query", "預算報告"}});
  // A Chinese phrase has no spaces to split at, so it is searched as overlapping pairs: four
  // characters give three terms. The time drops the fraction of 3725.9 seconds, while startSeconds
  // keeps it.
  EXPECT_EQ(write_compact(answer),
            R"({"hits":[{"endSeconds":3730.0,"kind":"transcript","meetingDate":"2024-05-01 10:00","meetingId":"m1","meetingTitle":"週會",)"
            R"("score":4.0,"snippet":"我們要在月底前完成預算報告","startSeconds":3725.9,"time":"01:02:05"}],)"
            R"("indexPending":{"notSearched":0,)"
            R"("note":"有會議的最新變更還沒被 App 建入索引，這些會議改用即時比對（排序可能略有差異）。開啟 App 一下即可更新索引。",)"
            R"("searchedLive":1},"query":"預算報告","terms":["預算","算報","報告"]})");
}

TEST(SearchMeetingsTool, relaxes_an_inferred_range_that_finds_nothing) {
  ZoneScope zone;
  Library library({.search_index = false});
  library.meeting("old", "Old", "2024-03-01T02:00:00+00:00");
  library.segment("old", "budget numbers", 1, 2);
  // "yesterday" comes out as 2024-05-05 in the answers, so the tool's today is 2024-05-06 and this
  // meeting is the only one in that range.
  library.meeting("new", "New", "2024-05-05T02:00:00+00:00");
  library.segment("new", "holiday plans", 1, 2);
  // The word "yesterday" is taken from the query as a range. Only the March meeting mentions a
  // budget, so the range finds nothing, the search runs again over all dates, and the answer says
  // so by `relaxed` and the note.
  auto relaxed = library.call("search_meetings", {{"query", "budget yesterday"}});
  EXPECT_EQ(ids_of(relaxed["hits"], "meetingId"), std::vector<std::string>{"old"});
  EXPECT_EQ(write_compact(relaxed["dateRange"]), R"({"from":"2024-05-05","label":"yesterday","relaxed":true,"to":"2024-05-05"})");
  EXPECT_EQ(relaxed["_note"], "「yesterday」範圍內沒有結果，已改搜全部日期。");
  EXPECT_EQ(relaxed["indexPending"]["note"],
            "資料庫還沒有搜尋索引（舊版 App 的資料），已逐場即時比對最近的會議。開啟新版 Mirola 澄岫一次即會建立索引。");

  // The same range finds something this time, so it stands and no note is needed.
  auto narrowed = library.call("search_meetings", {{"query", "holiday yesterday"}});
  EXPECT_EQ(narrowed["dateRange"]["relaxed"], false);
  EXPECT_FALSE(narrowed.contains("_note"));

  // Either switching the guess off or giving a date oneself stops the query from being read for
  // dates. The January date still lets the March meeting in, so both calls find it.
  for (auto arguments : {Json{{"query", "budget yesterday"}, {"infer_dates", false}},
                         Json{{"query", "budget yesterday"}, {"date_from", "2024-01-01"}}}) {
    auto plain = library.call("search_meetings", arguments);
    EXPECT_FALSE(plain.contains("dateRange")) << arguments.dump();
    EXPECT_EQ(plain["hits"].size(), 1u);
  }
  auto nothing = library.call("search_meetings", {{"query", "zebra"}});
  EXPECT_EQ(nothing["_note"], "沒有找到相關內容。可以換個說法、用更短的關鍵字，或用 list_meetings 依日期瀏覽。");
}

TEST(SearchMeetingsTool, narrows_to_a_project_and_checks_its_arguments) {
  Library library;
  library.project("p1", "Launch");
  library.project("p2", "Empty");
  library.meeting("a", "A", "2024-05-01T02:00:00+00:00");
  library.meeting("b", "B", "2024-05-01T03:00:00+00:00");
  library.in_project("a", "p1");
  // Both meetings have the same text in the index, so nothing but the project can tell them apart
  // below.
  for (auto id : {"a", "b"}) {
    library.indexed(id, "transcript", "budget talk");
  }
  auto in_project = library.call("search_meetings", {{"query", "budget"}, {"project_id", "p1"}});
  EXPECT_EQ(ids_of(in_project["hits"], "meetingId"), std::vector<std::string>{"a"});
  EXPECT_FALSE(in_project.contains("indexPending"));
  auto three_keys = R"({"_note":"這個專案沒有符合的會議","hits":[],"query":"budget"})";
  // No meeting is left to search in p2, so the answer ends there with three members. The
  // unreadable date is not complained about, which shows that the project is looked at before the
  // dates.
  EXPECT_EQ(write_compact(library.call("search_meetings", {{"query", "budget"}, {"project_id", "p2"}, {"date_to", "bad"}})),
            three_keys);
  // Project and meeting ids must both hold. "b" is not in p1, so nothing is left to search.
  EXPECT_EQ(write_compact(library.call("search_meetings", {{"query", "budget"}, {"project_id", "p1"}, {"meeting_ids", {"b"}}})),
            three_keys);
  // An empty project id means no filter, while a blank one below is looked up and reported as
  // unknown.
  EXPECT_EQ(library.call("search_meetings", {{"query", "budget"}, {"project_id", ""}})["hits"].size(), 2u);
  EXPECT_EQ(library.error("search_meetings", {{"query", "budget"}, {"project_id", " "}}),
            "找不到專案： （請先用 list_projects 取得 id）");
  EXPECT_EQ(library.error("search_meetings", {{"query", "  "}}), "請提供 query");
  EXPECT_EQ(library.error("search_meetings"), "請提供 query");
  EXPECT_EQ(library.error("search_meetings", {{"query", "x"}, {"date_from", "soon"}}), "看不懂的日期：soon（請用 YYYY-MM-DD）");
  // A query of punctuation alone is not empty, so it is accepted, but it yields no terms and
  // nothing is searched live.
  auto no_terms = library.call("search_meetings", {{"query", "!!!"}});
  EXPECT_EQ(no_terms["terms"], Json::array());
  EXPECT_FALSE(no_terms.contains("indexPending"));
}

TEST(SearchMeetingsTool, never_lists_a_meeting_in_the_trash) {
  Library library({.search_index = false});
  library.meeting("kept", "Kept", "2024-05-01T02:00:00+00:00");
  // It is newer and holds the same word, so only the trash keeps it out. The count of meetings
  // searched live shows it was not even read.
  library.meeting("trashed", "Trashed", "2024-05-02T02:00:00+00:00", "2024-05-03T00:00:00+00:00");
  for (auto id : {"kept", "trashed"}) library.segment(id, "budget", 1, 2);
  auto answer = library.call("search_meetings", {{"query", "budget"}});
  EXPECT_EQ(ids_of(answer["hits"], "meetingId"), std::vector<std::string>{"kept"});
  EXPECT_EQ(answer["indexPending"]["searchedLive"], 1);
}

// ---- projects --------------------------------------------------------------------------------

class ProjectToolsTest : public ::testing::Test {
 protected:
  // One project with three meetings, each with a finished summary. Versions exist for m1 and m2
  // only, so m3 is the one still waiting to be merged.
  void SetUp() override {
    library_.project("p1", "Launch", "2024-01-01T00:00:00+00:00", "quota exceeded");
    library_.meeting("m1", "Kickoff", "2024-05-01T02:00:00+00:00");
    library_.meeting("m2", "Review", "2024-05-02T02:00:00+00:00");
    library_.meeting("m3", "Retro", "2024-05-03T02:00:00+00:00");
    for (auto id : {"m1", "m2", "m3"}) library_.in_project(id, "p1");
    library_.summary("m1", "completed", "s");
    library_.summary("m2", "completed", "s");
    library_.summary("m3", "completed", "s");
    library_.version("p1", 1, "m1", "[]", "{}", "2024-05-02T00:00:00+00:00");
    // Saved under the same number as the one before, this version supersedes it: three versions
    // are stored but two count.
    library_.version("p1", 1, "m1", items_v1);
    // The changes name "zz", which is no item of this version, to see how an unknown id is
    // answered.
    library_.version("p1", 2, "m2", items_v2, R"({"added":["t2","zz"],"followUp":["i1"],"resolved":["t1"],)"
                                             R"("changed":[{"itemId":"d1","before":"old","after":"new"}],"warnings":["w"]})");
    // The user's marks go against the stored status on purpose: t2 is open and i1 is resolved in
    // the summary. A mark on the decision d1 is there to show it leaves the status alone.
    library_.mark("p1", "t2", "resolved");
    library_.mark("p1", "i1", "open");
    library_.mark("p1", "d1", "resolved");
  }

  // Writes one summary item as JSON. `extra` lands inside the list of sources after the first one,
  // so it must start with a comma and be a complete source. Nothing is escaped, so the arguments
  // must be fit to stand in JSON as they are.
  static std::string item(const std::string& id, const std::string& kind, const std::string& status,
                          const std::string& origin_date, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","text":"Text )" + id + R"(","status":")" + status +
           R"(","originMeetingId":"m1","originMeetingTitle":"Kickoff","originMeetingDate":")" + origin_date +
           R"(","sources":[{"meetingId":"m1","meetingTitle":"Kickoff","meetingDate":"2024-05-01T02:00:00+00:00",)"
           R"("section":"Decisions","sectionIndex":2,"startTime":12})" + extra + "]}";
  }

  const std::string items_v1 = "[" + item("t1", "todo", "open", "2024-05-01T02:00:00+00:00") + "]";
  // One version with every kind of item. i1 carries the odd values: an empty origin date, and a
  // second source with an unreadable date and a negative start.
  const std::string items_v2 = "[" + item("d1", "decision", "open", "2024-05-01T02:00:00+00:00") + "," +
                               item("t1", "todo", "resolved", "2024-05-01T02:00:00+00:00") + "," +
                               item("t2", "todo", "open", "2024-05-02T02:00:00+00:00") + "," +
                               item("i1", "issue", "resolved", "", R"(,{"meetingId":"m2","meetingTitle":"Review",)"
                                                                   R"("meetingDate":"x","quote":"q","startTime":-5})") +
                               "," + item("f1", "info", "noted", "2024-05-01T02:00:00+00:00") + "]";
  Library library_;
  ZoneScope zone_;
};

TEST_F(ProjectToolsTest, list_projects_counts_meetings_open_items_and_what_the_summary_lacks) {
  library_.project("p0", "alpha", "2024-02-01T00:00:00+00:00");
  // This tool has no arguments, so even a text in their place does no harm.
  auto answer = library_.call("list_projects", "ignored");
  // For p1 the one open item is i1: t1 is resolved, t2 is marked so, and the open decision d1 does
  // not count. The superseded version is left out of summaryVersions, which gives 2.
  EXPECT_EQ(write_compact(answer),
            R"({"projects":[{"id":"p0","lastError":null,"latestMeetingDate":null,"meetingCount":0,)"
            R"("meetingsNotInSummaryYet":0,"name":"alpha","openItems":0,"summaryVersions":0,"updatedAt":"2024-02-01T00:00:00+00:00"},)"
            R"({"id":"p1","lastError":"quota exceeded","latestMeetingDate":"2024-05-03 10:00","meetingCount":3,)"
            R"("meetingsNotInSummaryYet":1,"name":"Launch","openItems":1,"summaryVersions":2,"updatedAt":"2024-01-01T00:00:00+00:00"}]})");

  Library old({.projects = false});
  // A library without projects gets an empty list and a note, not an error, since nothing in
  // particular was asked for.
  EXPECT_EQ(write_compact(old.call("list_projects")), R"({"_note":"這個 Mirola 版本還沒有專案功能","projects":[]})");
}

TEST_F(ProjectToolsTest, get_project_summary_applies_the_marks_and_explains_what_is_missing) {
  auto answer = library_.call("get_project_summary", {{"project_id", " p1 "}, {"include_progress_updates", true},
                                                      {"max_updates", 1}, {"include_history", true}});
  EXPECT_EQ(answer["_note"], "有 1 場會議的摘要還沒併入專案總摘要（在 App 開啟專案頁會更新）：Retro");
  EXPECT_EQ(write_compact(answer["project"]),
            R"({"id":"p1","lastError":"quota exceeded","name":"Launch","updatedAt":"2024-01-01T00:00:00+00:00"})");
  EXPECT_EQ(ids_of(answer["meetings"]), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(answer["meetings"][2]["inProjectSummary"], false);
  const auto& summary = answer["summary"];
  // The meeting itself is called "Review" and took place on 2 May. The title and date shown here
  // differ, so they come from the stored version and not from the meeting.
  EXPECT_EQ(write_compact(summary["basedOnMeeting"]), R"({"date":"2024-05-01 10:00","id":"m2","title":"Meeting m2"})");
  // Counts i1, reopened by the user. The decision is listed as open but is not something to follow
  // up.
  EXPECT_EQ(summary["openCount"], 1);
  EXPECT_EQ(summary["model"], "m1");
  // The mark on d1 is reported by markedByUser, yet the status stays "open": resolving applies to
  // to-dos and issues.
  EXPECT_EQ(write_compact(summary["decisions"]),
            R"([{"id":"d1","kind":"decision","kindLabel":"決定","markedByUser":true,)"
            R"("origin":{"meetingDate":"2024-05-01 10:00","meetingId":"m1","meetingTitle":"Kickoff"},)"
            R"("sources":[{"meetingDate":"2024-05-01 10:00","meetingId":"m1","meetingTitle":"Kickoff","quote":null,)"
            R"("section":"Decisions","sectionIndex":2,"startSeconds":12.0,"time":"00:00:12"}],"status":"open","text":"Text d1"}])");
  EXPECT_EQ(ids_of(summary["todos"]), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(summary["todos"][1]["status"], "resolved");
  EXPECT_EQ(summary["issues"][0]["status"], "open");
  // A negative start is shown as the beginning of the recording, while startSeconds below keeps
  // the stored number.
  EXPECT_EQ(summary["issues"][0]["sources"][1]["time"], "00:00:00");
  EXPECT_EQ(summary["issues"][0]["sources"][1]["startSeconds"], -5.0);
  EXPECT_EQ(summary["info"][0]["status"], "noted");
  // An id found in the summary is filled in with its kind and text, and the unknown "zz" stays a
  // bare id. The update tells what the meeting changed, so t1 is listed as resolved whatever the
  // user marked later. The stored warnings are not passed on.
  EXPECT_EQ(write_compact(summary["latestUpdate"]),
            R"({"added":[{"id":"t2","kind":"待辦","text":"Text t2"},{"id":"zz"}],)"
            R"("changed":[{"after":"new","before":"old","id":"d1"}],"followUp":[{"id":"i1","kind":"問題","text":"Text i1"}],)"
            R"("meetingDate":"2024-05-01 10:00","meetingId":"m2","meetingTitle":"Meeting m2",)"
            R"("resolved":[{"id":"t1","kind":"待辦","text":"Text t1"}]})");
  // One update was asked for and the newest is given. The note counts two, because the superseded
  // version is no update of its own.
  EXPECT_EQ(answer["progressUpdates"].size(), 1u);
  EXPECT_EQ(answer["progressUpdates"][0], summary["latestUpdate"]);
  EXPECT_EQ(answer["progressUpdatesNote"], "只列最近 1 場（共 2 場）");
  // The history, unlike the counts above, lists all three stored versions, newest first, with the
  // replaced one marked as superseded.
  ASSERT_EQ(answer["versions"].size(), 3u);
  // The changes are given as counts only; the two added include "zz", which has no item.
  EXPECT_EQ(write_compact(answer["versions"][0]),
            R"({"added":2,"changed":1,"createdAt":"2024-05-02T00:00:00+00:00","followUp":1,"id":3,)"
            R"("meetingDate":"2024-05-01 10:00","meetingId":"m2","meetingTitle":"Meeting m2","model":"m1","resolved":1,)"
            R"("seq":2,"superseded":false})");
  EXPECT_EQ(answer["versions"][2]["superseded"], true);

  auto open_only = library_.call("get_project_summary", {{"project_id", "p1"}, {"include_resolved", false}});
  // Both to-dos are resolved (t1 in the summary, t2 by the user's mark); the noted fact stays.
  EXPECT_EQ(open_only["summary"]["todos"], Json::array());
  EXPECT_EQ(ids_of(open_only["summary"]["issues"]), std::vector<std::string>{"i1"});
  EXPECT_EQ(open_only["summary"]["info"].size(), 1u);
  EXPECT_EQ(open_only["summary"]["openCount"], 1);
  EXPECT_FALSE(open_only.contains("versions"));
  EXPECT_FALSE(open_only.contains("progressUpdates"));
}

TEST_F(ProjectToolsTest, get_project_summary_without_a_version_says_so) {
  library_.project("p2", "Fresh");
  auto empty = library_.call("get_project_summary", {{"project_id", "p2"}, {"include_history", true}});
  // History was asked for, but without a version there is nothing to list and the member is left
  // out. The summary is null and the note says what is needed.
  EXPECT_EQ(write_compact(empty),
            R"({"_note":"這個專案還沒有總摘要（需要至少一場有摘要的會議）。","meetings":[],)"
            R"("project":{"id":"p2","lastError":null,"name":"Fresh","updatedAt":"2024-01-01T00:00:00+00:00"},"summary":null})");
  // The id is trimmed before it is quoted, so blanks leave the sentence without an id.
  EXPECT_EQ(library_.error("get_project_summary", {{"project_id", "  "}}), "找不到專案：（請先用 list_projects 取得 id）");
}

TEST_F(ProjectToolsTest, list_open_items_lists_the_oldest_first_with_the_full_count) {
  library_.project("p2", "Beta");
  // No meeting m9 exists in this library. The items are read from the version itself and are
  // listed all the same. One origin date is a plain day and the other a full time, so the order
  // has to compare the two forms.
  library_.version("p2", 1, "m9", "[" + item("b1", "todo", "open", "2024-04-01") + "," +
                                      item("b2", "issue", "open", "2024-05-01T01:00:00+00:00") + "]");
  auto answer = library_.call("list_open_items");
  // t2 is open in the summary but marked resolved; i1 is resolved but marked open.
  EXPECT_EQ(answer["total"], 3);
  EXPECT_FALSE(answer.contains("_note"));
  // The empty origin date sorts first, then by the instant: 2024-04-01 local, then 2024-05-01 01:00.
  EXPECT_EQ(ids_of(answer["items"]), (std::vector<std::string>{"i1", "b1", "b2"}));
  // lastMentioned is the last of the item's sources and `mentions` is their number. Dates that
  // cannot be read, "x" and the empty one, are passed on as they are.
  EXPECT_EQ(write_compact(answer["items"][0]),
            R"({"id":"i1","kind":"issue","kindLabel":"問題","lastMentioned":{"meetingDate":"x","meetingId":"m2",)"
            R"("meetingTitle":"Review","quote":"q","section":null,"sectionIndex":null,"startSeconds":-5.0,"time":"00:00:00"},)"
            R"("markedOpenByUser":true,"mentions":2,"project":{"id":"p1","name":"Launch"},)"
            R"("since":{"meetingDate":"","meetingId":"m1","meetingTitle":"Kickoff"},"text":"Text i1"})");
  EXPECT_EQ(answer["items"][1]["markedOpenByUser"], false);

  // The limit is raised from 0 to 1. The cut shortens the list and adds a note, and the note still
  // gives the full count of 3.
  auto cut = library_.call("list_open_items", {{"limit", 0}});
  EXPECT_EQ(cut["items"].size(), 1u);
  EXPECT_EQ(cut["_note"], "共 3 項，只列最舊的 1 項；可用 project_id 只看單一專案。");
  EXPECT_EQ(library_.call("list_open_items", {{"project_id", " p2 "}})["total"], 2);
  // The id is quoted without its blanks here, while get_meeting quotes it as sent.
  EXPECT_EQ(library_.error("list_open_items", {{"project_id", " p9 "}}), "找不到專案：p9（請先用 list_projects 取得 id）");

  Library old({.projects = false});
  // The note tells a library without projects apart from one that merely has no open items, which
  // gives an empty list and a total of 0 below.
  EXPECT_EQ(write_compact(old.call("list_open_items")), R"({"_note":"這個 Mirola 版本還沒有專案功能","items":[]})");
  Library none;
  EXPECT_EQ(write_compact(none.call("list_open_items")), R"({"items":[],"total":0})");
}

// ---- dispatch and answers --------------------------------------------------------------------

TEST(ToolDispatch, reads_arguments_before_touching_the_database) {
  Library library;
  library.pool()->close();  // any query would fail
  // The sentence is about the argument and not about the closed database, which shows that an
  // unknown field is refused before any query.
  EXPECT_EQ(library.error("list_open_items", {{"foo", 1}}),
            "參數錯誤：unknown field `foo`, expected `project_id` or `limit`");
  EXPECT_EQ(library.error("list_meetings", {{"date_from", "May 1"}}), "看不懂的日期：May 1（請用 YYYY-MM-DD）");
  // With nothing wrong in the arguments the call goes on to the database and reports the closed
  // pool.
  EXPECT_TRUE(library.error("list_meetings").starts_with("無法讀取資料庫：attempted to acquire a connection on a closed pool"));
  EXPECT_EQ(library.error("no_such_tool"), "沒有這個工具：no_such_tool");
}

// A library whose tables a failed upgrade or another program left short of one: the query's failure
// is said in the interface language as the server's other messages are, SQLite's text after it.
TEST(ToolDispatch, a_failed_query_is_said_in_the_interface_language) {
  Library library;
  library.meeting("m1", "Weekly", "2024-05-01T02:00:00+00:00");
  library.sql("DROP TABLE summary_processes");
  // Remembered so that the last line can put it back; the tests around this one expect Chinese
  // sentences.
  auto before = answer_language();
  struct Case {
    AnswerLanguage language;
    std::string lead;
  };
  for (const auto& [language, lead] : std::vector<Case>{{AnswerLanguage::zh_tw, "無法讀取資料庫："},
                                                        {AnswerLanguage::en, "The database could not be read: "},
                                                        {AnswerLanguage::fr, "La base de données n’a pas pu être lue : "}}) {
    set_answer_language(language);
    auto error = library.error("get_meeting", {{"meeting_id", "m1"}});
    EXPECT_TRUE(error.starts_with(lead)) << error;
    // The cause names the missing table in every language, as it is SQLite's own text and is not
    // translated.
    EXPECT_NE(error.find("summary_processes"), std::string::npos) << error;
  }
  // The checks in the loop are EXPECT and not ASSERT, so a failed one still gets to this line and
  // the language is restored.
  set_answer_language(before);
}

TEST(ToolAnswers, fall_back_to_compact_text_and_then_cut_at_60000_characters) {
  // Repeats a piece `chars` times. The character used takes three bytes in UTF-8, so a limit
  // counted in bytes would show at once.
  auto text_of = [](std::size_t chars, const char* piece) {
    std::string text;
    for (std::size_t i = 0; i < chars; ++i) text += piece;
    return text;
  };
  // Around the text, the pretty form {\n  "a": "…"\n} adds 13 characters and the compact one 8.
  auto pretty_exact = Json{{"a", text_of(60000 - 13, "字")}};
  EXPECT_EQ(utf8_char_count(tool_answer_text(pretty_exact)), 60000u);
  EXPECT_TRUE(tool_answer_text(pretty_exact).starts_with("{\n"));
  // One more character makes the indented form 60001, so the compact one is used: 59988 and 8 are
  // 59996.
  auto compact = Json{{"a", text_of(60000 - 12, "字")}};
  EXPECT_TRUE(tool_answer_text(compact).starts_with("{\"a\":\""));
  auto cut = tool_answer_text(Json{{"a", text_of(70000, "字")}});
  // Too long in either form: 60000 characters are kept and the closing notice adds 35. The limit
  // holds for the answer's own text, not for the notice.
  EXPECT_EQ(utf8_char_count(cut), 60035u);
  EXPECT_TRUE(cut.ends_with("\n…[回應超過 60000 字元，已截斷。請縮小範圍或使用分頁參數。]"));
}

TEST(ToolCatalogue, lists_the_six_tools_with_their_schemas) {
  auto tools = build_tools_list();
  EXPECT_EQ(ids_of(tools, "name"), (std::vector<std::string>{"list_meetings", "get_meeting", "search_meetings", "list_projects",
                                                             "get_project_summary", "list_open_items"}));
  // The name must match in letter case too, and a value that is no list holds no names.
  EXPECT_TRUE(json_list_has_name(tools, "list_meetings"));
  EXPECT_FALSE(json_list_has_name(tools, "List_meetings"));
  EXPECT_FALSE(json_list_has_name(Json::object(), "list_meetings"));
  // A tool without arguments still has a full schema: an object with no properties that allows no
  // others.
  EXPECT_EQ(write_compact(tools[3]),
            R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
            R"("description":"列出專案（相關會議的群組），附會議數、要繼續追的事項數和最近一場會議的日期。",)"
            R"("inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},)"
            R"("name":"list_projects","title":"列出專案"})");
  EXPECT_EQ(write_compact(tools[1]["inputSchema"]["properties"]["transcript_from_seconds"]),
            R"({"description":"逐字稿起點（錄音秒數）","minimum":0,"type":"number"})");
  EXPECT_EQ(write_compact(tools[2]["inputSchema"]["properties"]["kinds"]),
            R"({"description":"只搜逐字稿 / 摘要 / 筆記","items":{"enum":["transcript","summary","notes"],"type":"string"},"type":"array"})");
  // Two tools take the same date argument, and their descriptions of it must not drift apart.
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["date_to"], tools[2]["inputSchema"]["properties"]["date_to"]);
  EXPECT_EQ(write_compact(tools[0]["inputSchema"]["properties"]["limit"]), R"({"default":20,"maximum":100,"minimum":1,"type":"integer"})");
  // With nothing required the member is left out and not given as an empty list.
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[4]["inputSchema"]["required"], Json::array({"project_id"}));
  EXPECT_NE(tools[5]["description"].get<std::string>().find("\U0001F501"), std::string::npos);
}

}  // namespace
}  // namespace tovrinax::mcp
