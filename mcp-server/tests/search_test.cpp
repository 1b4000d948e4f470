#include "search/search.hpp"

#include "library_fixture.hpp"
#include "meeting_search/text_analysis.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax::mcp {
namespace {

using meeting_search::extract_query_terms;

std::vector<std::string> meetings_of(const SearchOutcome& outcome) {
  std::vector<std::string> ids;
  for (const auto& hit : outcome.hits) ids.push_back(hit.meeting_id);
  return ids;
}

std::string day(int n) { return fmt::format("2024-04-{:02}T10:00:00+00:00", n); }

TEST(MeetingSearch, without_the_index_scans_the_newest_300_meetings_live) {
  testing::Library library({.search_index = false});
  for (int i = 1; i <= 302; ++i) {
    auto id = fmt::format("m{:03}", i);
    library.meeting(id, "Meeting", fmt::format("2024-01-01T00:00:00+00:00 {:03}", i));
  }
  library.segment("m302", "the budget is approved", 0, 3, "mic");
  library.segment("m001", "budget of the oldest", 0, 3);  // beyond the cap
  auto outcome = search_meeting_index(*library.pool(), {"budget"}, {});
  EXPECT_FALSE(outcome.used_index);
  EXPECT_EQ(outcome.searched_live, 300u);
  EXPECT_EQ(outcome.not_searched, 2u);
  ASSERT_EQ(meetings_of(outcome), (std::vector<std::string>{"m302"}));
  const auto& hit = outcome.hits[0];
  EXPECT_EQ(hit.chunk_id, 0);
  EXPECT_EQ(hit.kind, "transcript");
  EXPECT_EQ(hit.start_time, 0.0);
  EXPECT_EQ(hit.end_time, 3.0);
  EXPECT_DOUBLE_EQ(hit.score, 4.0);
  EXPECT_EQ(hit.segment_ids, (std::vector<std::string>{"m302-t1"}));
}

TEST(MeetingSearch, live_hits_need_a_term_in_the_chunk_and_count_the_title_toward_the_score) {
  testing::Library library({.speakers = false, .notes = true, .search_index = false});
  library.meeting("a", "Budget review", day(1));
  library.segment("a", "we approved the plan", 0, 2);  // "budget" only in the title: no hit
  library.segment("a", "the plan is final", 30, 32);   // a new chunk after the pause
  library.summary("a", "completed", R"({"markdown":"The plan and the budget."})");
  library.notes("a", "   ");
  auto outcome = search_meeting_index(*library.pool(), {"budget", "plan"}, {});
  ASSERT_EQ(outcome.hits.size(), 3u);
  // The summary holds both terms (c = 1); the transcript chunks hold "plan" and the title "budget".
  for (const auto& hit : outcome.hits) EXPECT_DOUBLE_EQ(hit.score, 4.0) << hit.text;
  EXPECT_EQ(outcome.hits[0].kind, "transcript");
  EXPECT_EQ(outcome.hits[1].seq, 1);
  EXPECT_EQ(outcome.hits[2].kind, "summary");
  EXPECT_FALSE(outcome.hits[2].start_time);

  auto one_term = search_meeting_index(*library.pool(), {"approved", "missing"}, {});
  ASSERT_EQ(one_term.hits.size(), 1u);
  EXPECT_DOUBLE_EQ(one_term.hits[0].score, 1.5);
  EXPECT_TRUE(search_meeting_index(*library.pool(), {"review"}, {}).hits.empty());
}

TEST(MeetingSearch, stale_meetings_replace_their_index_hits_with_live_ones_and_trashed_ones_give_none) {
  testing::Library library;
  library.meeting("fresh", "Fresh", day(1));
  library.indexed("fresh", "summary", "budget summary of the fresh meeting");
  library.meeting("stale", "Stale", day(2));
  library.indexed("stale", "transcript", "budget from an old transcript");
  library.segment("stale", "the budget moved", 0, 2);
  library.stale("stale");
  // Moved to the trash after they were indexed: one still queued for the indexer, one that the
  // indexer had taken off its queue when the desktop program stopped.
  library.meeting("gone", "Gone", day(3), day(4));
  library.indexed("gone", "notes", "budget in the trash");
  library.stale("gone");
  library.meeting("taken", "Taken", day(3), day(4));
  library.indexed("taken", "notes", "budget in the trash as well");

  auto outcome = search_meeting_index(*library.pool(), {"budget"}, {});
  EXPECT_TRUE(outcome.used_index);
  EXPECT_EQ(outcome.searched_live, 1u);
  EXPECT_EQ(outcome.not_searched, 0u);
  std::vector<std::string> texts;
  for (const auto& hit : outcome.hits) texts.push_back(hit.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"budget summary of the fresh meeting", "the budget moved"}));

  // Kinds narrow the index query only.
  SearchFilters summaries;
  summaries.kinds = std::vector<std::string>{"summary"};
  auto kinds = search_meeting_index(*library.pool(), {"budget"}, summaries);
  ASSERT_EQ(kinds.hits.size(), 2u);
}

TEST(MeetingSearch, index_hits_of_trashed_meetings_leave_room_for_as_many_live_ones) {
  testing::Library library;
  // The trashed meetings' entries rank first (the term three times), the live ones after them.
  for (int i = 1; i <= 8; ++i) {
    auto id = fmt::format("t{}", i);
    library.meeting(id, "Trashed", day(i), day(20));
    library.indexed(id, "notes", "budget budget budget in the trash");
  }
  for (int i = 1; i <= 6; ++i) {
    auto id = fmt::format("l{}", i);
    library.meeting(id, "Live", day(i + 8));
    library.indexed(id, "notes", "budget once");
  }
  SearchFilters filters;
  filters.limit = 5;
  auto outcome = search_meeting_index(*library.pool(), {"budget"}, filters);
  auto ids = meetings_of(outcome);
  ASSERT_EQ(ids.size(), 5u);
  for (const auto& id : ids) EXPECT_EQ(id.front(), 'l') << id;
}

TEST(MeetingSearch, scans_at_most_30_stale_meetings_and_widens_the_index_query_for_them) {
  testing::Library library;
  for (int i = 1; i <= 45; ++i) {
    auto id = fmt::format("s{:02}", i);
    library.meeting(id, "Stale", fmt::format("2024-03-{:02}T10:00:00+00:00", (i % 28) + 1) + std::to_string(i));
    library.segment(id, "budget line", 0, 1);
    library.stale(id);
  }
  for (int i = 1; i <= 25; ++i) {
    auto id = fmt::format("i{:02}", i);
    library.meeting(id, "Indexed", day(i));
    library.indexed(id, "transcript", "budget indexed");
  }
  SearchFilters filters;
  filters.limit = 100;
  auto outcome = search_meeting_index(*library.pool(), {"budget"}, filters);
  EXPECT_EQ(outcome.searched_live, 30u);
  EXPECT_EQ(outcome.not_searched, 15u);
  // min(100 + 20, 100) index rows, of which all 25 indexed meetings count, then 30 live hits.
  EXPECT_EQ(outcome.hits.size(), 55u);

  filters.limit = 0;
  EXPECT_EQ(search_meeting_index(*library.pool(), {"budget"}, filters).hits.size(), 1u);
  filters.limit = std::nullopt;
  EXPECT_EQ(search_meeting_index(*library.pool(), {"budget"}, filters).hits.size(), 20u);
}

// The index of an earlier version, in a library the program has not opened since (it makes the
// index anew then): words cut at their vowel signs and keyed without them. The words of Hindi and
// Thai meetings are found all the same, matched live, as in a library the program has indexed.
TEST(MeetingSearch, an_index_that_cut_words_at_their_combining_marks_is_matched_live) {
  for (bool current : {true, false}) {
    testing::Library library({.index_keeps_marks = current});
    library.meeting("hi", "बैठक", day(1));
    library.segment("hi", "आज काम की बात", 0, 2);
    library.meeting("th", "งาน", day(2));
    library.segment("th", "วันนี้เราประชุมกัน", 0, 2);
    if (current) {
      library.indexed("hi", "transcript", "आज काम की बात");
      library.indexed("th", "transcript", "วันนี้เราประชุมกัน");
    } else {
      library.sql(
          "INSERT INTO search_chunks (id, meeting_id, kind, seq, text) VALUES (1, 'hi', 'transcript', 0, 'आज काम की बात'),"
          " (2, 'th', 'transcript', 0, 'วันนี้เราประชุมกัน');"
          "INSERT INTO search_fts (rowid, body, title) VALUES (1, 'आज कम क बत', 'बठक'), (2, 'วนน เรา ประชม กน', 'งาน');");
    }
    for (auto [query, meeting] : {std::pair{"काम", "hi"}, {"ประชุม", "th"}}) {
      auto outcome = search_meeting_index(*library.pool(), extract_query_terms(query), {});
      EXPECT_EQ(meetings_of(outcome), (std::vector<std::string>{meeting})) << query << (current ? "" : " (earlier index)");
      EXPECT_EQ(outcome.used_index, current);
    }
  }
}

// A question of one Chinese, Japanese or Korean character finds every chunk that holds it, inside
// a longer run or not, as the index's table of single characters does: also in the meetings that
// are matched live.
TEST(MeetingSearch, a_single_cjk_character_is_found_inside_longer_runs_when_matched_live) {
  for (bool index : {false, true}) {
    testing::Library library({.search_index = index});
    library.meeting("zh", "週會", day(1));
    library.segment("zh", "我們討論了預算", 0, 2);
    library.meeting("ko", "회의", day(2));
    library.segment("ko", "예산 검토", 0, 2);
    if (index) {
      library.stale("zh");
      library.stale("ko");
    }
    for (auto [query, meeting] : {std::pair{"預", "zh"}, {"討", "zh"}, {"산", "ko"}}) {
      auto outcome = search_meeting_index(*library.pool(), extract_query_terms(query), {});
      EXPECT_EQ(meetings_of(outcome), (std::vector<std::string>{meeting})) << query << (index ? " (stale)" : "");
      for (const auto& hit : outcome.hits) EXPECT_DOUBLE_EQ(hit.score, 4.0) << query;
    }
    // A character of the title alone is no hit, as for words.
    EXPECT_TRUE(search_meeting_index(*library.pool(), extract_query_terms("週"), {}).hits.empty());
  }
}

TEST(MeetingSearch, candidates_follow_the_meeting_and_date_filters) {
  testing::ZoneScope zone("UTC0");
  testing::Library library({.search_index = false});
  library.meeting("a", "A", "2024-05-01T10:00:00+00:00");
  library.meeting("b", "B", "2024-05-02T10:00:00+00:00");
  library.meeting("c", "C", "not a date");
  for (auto id : {"a", "b", "c"}) library.segment(id, "budget", 0, 1);

  auto search = [&](SearchFilters filters) { return meetings_of(search_meeting_index(*library.pool(), {"budget"}, filters)); };
  EXPECT_EQ(search({}).size(), 3u);
  EXPECT_EQ(search({.meeting_ids = {"", "a"}}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(search({.date_from = "2024-05-02T10:00:00+00:00"}), (std::vector<std::string>{"b"}));
  EXPECT_EQ(search({.date_to = "2024-05-02T10:00:00+00:00"}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(search({.date_from = "unreadable"}).size(), 3u);
}

TEST(MeetingSearch, no_terms_run_nothing_and_failures_carry_their_lead_in) {
  testing::Library library;
  auto empty = search_meeting_index(*library.pool(), {""}, {});
  EXPECT_TRUE(empty.used_index);
  EXPECT_EQ(empty.terms, (std::vector<std::string>{""}));
  EXPECT_EQ(empty.searched_live + empty.not_searched, 0u);

  testing::Library broken;
  broken.sql(
      "DROP TABLE search_chunks; CREATE TABLE search_chunks (id INTEGER PRIMARY KEY);"
      "INSERT INTO search_fts (rowid, body, title) VALUES (1, 'budget', '');");
  try {
    search_meeting_index(*broken.pool(), {"budget"}, {});
    ADD_FAILURE();
  } catch (const ToolError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("搜尋失敗：")) << error.what();
  }
  testing::Library no_meetings_column;
  no_meetings_column.sql("DROP TABLE search_dirty; CREATE TABLE search_dirty (other TEXT);");
  try {
    search_meeting_index(*no_meetings_column.pool(), {"budget"}, {});
    ADD_FAILURE();
  } catch (const ToolError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("讀取會議清單失敗：")) << error.what();
  }
}

}  // namespace
}  // namespace tovrinax::mcp
