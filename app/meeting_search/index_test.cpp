#include "meeting_search/index.hpp"

#include "database/sqlite/sqlite.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovrinax::meeting_search {
namespace {

TEST(LiveNotesSearchText, renders_the_four_lists_and_nothing_when_they_are_empty_or_unreadable) {
  struct Case {
    const char* data;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"notes":{"keyPoints":["Budget approved"],"decisions":[],"numbers":[{"text":"3 hires"}],"todos":["Ann: send deck"],"notes":"x"}})",
       "## 重點\n- Budget approved\n\n## 數字\n- 3 hires\n\n## 待辦\n- Ann: send deck"},
      {R"({"notes":{"keyPoints":[],"decisions":[],"numbers":[],"todos":[],"notes":"only the free text"}})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(live_notes_search_text(c.data), c.text) << c.data;
}

std::vector<std::string> meetings_found(database::ConnectionPool& pool, const std::string& query) {
  auto result = query_meetings(pool, query, {.infer_dates = false}, local_today());
  EXPECT_TRUE(result) << result.error();
  std::vector<std::string> ids;
  if (result)
    for (const auto& hit : result->hits) ids.push_back(hit.meeting_id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(IndexSync, a_search_during_a_long_run_answers_from_what_is_indexed_so_far) {
  testing::MigratedLibrary library;
  auto add = [&](const std::string& id) {
    library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('" + id + "', 'T', 'c', 'u');"
                "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('" + id + "-0', '" + id +
                "', 'the budget', '00:00')");
  };
  add("a");
  ASSERT_TRUE(sync_index(library.pool));
  add("b");

  // Another writer holds the database, so the run that takes up "b" cannot go on.
  auto writer = database::Connection::open(library.pool.path());
  writer.execute_script("BEGIN IMMEDIATE");
  std::atomic<bool> ended = false;
  std::thread run([&] {
    EXPECT_TRUE(sync_index(library.pool));
    ended = true;
  });
  while (library.pool.stats().open == library.pool.stats().idle) std::this_thread::yield();  // the run is going

  EXPECT_EQ(meetings_found(library.pool, "budget"), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(ended) << "the search waited for the run";
  writer.execute_script("ROLLBACK");
  run.join();
  EXPECT_EQ(meetings_found(library.pool, "budget"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tovrinax::meeting_search
