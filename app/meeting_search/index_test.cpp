#include "meeting_search/index.hpp"

#include "database/sqlite/sqlite.hpp"
#include "testing/migrated_library.hpp"

#include <fmt/format.h>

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
  auto result = query_meetings(InterfaceLanguage::zh_tw, pool, query, {.infer_dates = false}, local_today());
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

void add_meeting(testing::MigratedLibrary& library, const std::string& id, const std::string& line) {
  library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('" + id + "', 'T', 'c', 'u');"
              "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('" + id + "-0', '" + id +
              "', '" + line + "', '00:00')");
}

TEST(IndexSync, meetings_a_killed_run_had_taken_off_the_queue_are_indexed_by_the_next_run) {
  testing::MigratedLibrary library;
  add_meeting(library, "a", "the budget");
  add_meeting(library, "b", "the budget");
  ASSERT_TRUE(sync_index(library.pool));
  // As a run killed between taking its batch and writing it leaves the database: "b" changed
  // and "c" new, both off the queue, neither written.
  add_meeting(library, "c", "the forecast");
  library.run("UPDATE transcripts SET transcript = 'the forecast' WHERE meeting_id = 'b';"
              "DELETE FROM search_dirty; INSERT INTO search_taken (meeting_id) VALUES ('b'), ('c')");

  EXPECT_EQ(meetings_found(library.pool, "forecast"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(meetings_found(library.pool, "budget"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(library.rows("SELECT count(*) FROM search_dirty") + "|" + library.rows("SELECT count(*) FROM search_taken"),
            "0|0");
}

TEST(IndexSync, a_meeting_changed_while_its_batch_is_written_stays_marked_taken_until_it_is_written_again) {
  testing::MigratedLibrary library;
  add_meeting(library, "a", "the budget");
  add_meeting(library, "b", "the budget");
  // With one worker, the first thread to start is the worker, once the batch is taken; the
  // second writes that batch, the third the next one.
  std::atomic<int> started = 0;
  std::string marked_when_written_again;
  auto on_thread_start = [&] {
    switch (++started) {
      case 1: library.run("UPDATE transcripts SET transcript = 'the forecast' WHERE meeting_id = 'b'"); break;
      case 3: marked_when_written_again = library.rows("SELECT count(*) FROM search_taken WHERE meeting_id = 'b'"); break;
      default: break;
    }
  };
  auto counts = sync_index(library.pool, {.workers = 1, .on_thread_start = on_thread_start});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(started, 3);
  EXPECT_EQ(marked_when_written_again, "1") << "a kill now would leave the change unsearchable";
  EXPECT_EQ(meetings_found(library.pool, "forecast"), (std::vector<std::string>{"b"}));
}

TEST(IndexSync, workers_index_every_meeting_as_one_at_a_time_would_and_a_meeting_that_fails_costs_no_other) {
  testing::MigratedLibrary library;
  {
    auto connection = library.pool.acquire();
    database::Transaction transaction(*connection);
    for (int m = 0; m < 130; ++m) {
      const auto id = fmt::format("m{:03}", m);
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES (?, ?, 'c', 'u', ?)",
                          id, fmt::format("Meeting {} 預算", m),
                          m == 5 ? std::optional<std::string>("2026-01-01") : std::nullopt);
      for (int s = 0; s < 1 + m % 4; ++s)
        connection->execute(
            "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
            "VALUES (?, ?, ?, '00:00', ?, ?)",
            fmt::format("{}-{}", id, s), id, fmt::format("line {} of meeting {}: the budget 第{}季", s, m, s), s * 30.0,
            s * 30.0 + 25);
    }
    transaction.commit();
  }
  // Every meeting as it should be stored: its chunks as collected, the analysed texts beside them.
  auto expected = [&] {
    std::string out;
    for (int m = 0; m < 130; ++m) {
      auto collected = collect_meeting_chunks(library.pool, fmt::format("m{:03}", m));
      EXPECT_TRUE(collected);
      if (!collected || !*collected || m == 77) continue;
      for (const auto& chunk : (*collected)->chunks)
        out += fmt::format("m{:03}|{}|{}|{}|{}\n", m, chunk.kind, chunk.text, analyze_search_text(chunk.text),
                           analyze_search_text((*collected)->title));
    }
    return out;
  }();
  // One meeting's chunks cannot be written.
  library.run(
      "CREATE TRIGGER refuse BEFORE INSERT ON search_chunks WHEN NEW.meeting_id = 'm077' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto counts = sync_index(library.pool, {.workers = 3, .on_thread_start = {}});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->indexed, 128u);
  EXPECT_EQ(counts->removed, 1u);
  EXPECT_EQ(library.rows("SELECT group_concat(meeting_id) FROM search_dirty"), "m077");
  EXPECT_EQ(library.rows("SELECT count(*) FROM search_taken"), "0") << "written or queued again, none left taken";
  EXPECT_EQ(library.rows("SELECT group_concat(line, char(10)) || char(10) FROM (SELECT c.meeting_id || '|' || c.kind || "
                         "'|' || c.text || '|' || f.body || '|' || f.title AS line FROM search_chunks c "
                         "JOIN search_fts f ON f.rowid = c.id ORDER BY c.meeting_id, c.id)"),
            expected);
  EXPECT_EQ(meetings_found(library.pool, "第2季").size(), 20u) << "the meetings with a third line";
}

TEST(IndexSync, a_batch_of_more_chunks_than_a_transaction_takes_is_written_whole_and_a_failure_stays_in_its_own_part) {
  testing::MigratedLibrary library;
  // Twelve meetings of notes of 1,000 paragraphs, each paragraph a chunk of its own: the batch
  // is written in more than one transaction.
  constexpr int meetings = 12, paragraphs = 1000;
  {
    auto connection = library.pool.acquire();
    database::Transaction transaction(*connection);
    for (int m = 0; m < meetings; ++m) {
      const auto id = fmt::format("m{:02}", m);
      std::string notes;
      for (int p = 0; p < paragraphs; ++p)
        notes += fmt::format("{}Paragraph {} of meeting {} about the budget, {}", p ? "\n\n" : "", p, m,
                             std::string(250, 'x'));
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, 'c', 'u')", id,
                          "Meeting " + id);
      connection->execute(
          "INSERT INTO meeting_notes (meeting_id, notes_markdown, created_at, updated_at) VALUES (?, ?, 'c', 'u')", id,
          notes);
    }
    transaction.commit();
  }
  // A meeting near the end cannot be written.
  library.run(
      "CREATE TRIGGER refuse BEFORE INSERT ON search_chunks WHEN NEW.meeting_id = 'm10' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto counts = sync_index(library.pool, {.workers = 2, .on_thread_start = {}});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->indexed, static_cast<std::size_t>(meetings - 1));
  EXPECT_EQ(library.rows("SELECT group_concat(meeting_id) FROM search_dirty"), "m10");
  EXPECT_EQ(library.rows("SELECT count(*) FROM search_taken"), "0") << "written or queued again, none left taken";
  std::string every_other;
  for (int m = 0; m < meetings; ++m)
    if (m != 10) every_other += fmt::format("{}m{:02}:{}", every_other.empty() ? "" : ",", m, paragraphs);
  EXPECT_EQ(library.rows("SELECT group_concat(meeting_id || ':' || n) FROM (SELECT c.meeting_id, count(*) AS n FROM "
                         "search_chunks c JOIN search_fts f ON f.rowid = c.id GROUP BY c.meeting_id ORDER BY c.meeting_id)"),
            every_other);

  // The run's writing connection went back to the pool with the settings of any other.
  auto setting = [](database::Connection& connection, const char* pragma) {
    auto row = connection.query(pragma);
    row.step();
    return row.get<std::int64_t>(0);
  };
  auto fresh = database::Connection::open(library.pool.path());
  const auto idle = library.pool.stats().idle;
  ASSERT_GT(idle, 0u);
  std::vector<database::PooledConnection> held;
  for (std::size_t i = 0; i < idle; ++i) held.push_back(library.pool.acquire());
  for (auto& connection : held)
    for (const char* pragma : {"PRAGMA cache_size", "PRAGMA wal_autocheckpoint"})
      EXPECT_EQ(setting(*connection, pragma), setting(fresh, pragma)) << pragma;
}

TEST(IndexSync, a_run_of_many_batches_indexes_every_meeting_once_while_the_next_batch_is_prepared) {
  testing::MigratedLibrary library;
  constexpr int meetings = 1200;  // six batches, each prepared while the one before is written
  {
    auto connection = library.pool.acquire();
    database::Transaction transaction(*connection);
    for (int m = 0; m < meetings; ++m) {
      const auto id = fmt::format("m{:04}", m);
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, 'T', 'c', 'u')", id);
      connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, '00:00')",
                          id + "-0", id, m % 100 == 7 ? "the forecast 預算" : "the budget");
    }
    transaction.commit();
  }
  auto counts = sync_index(library.pool, {.workers = 3, .on_thread_start = {}});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->indexed, static_cast<std::size_t>(meetings));
  EXPECT_EQ(library.rows("SELECT count(*) || '|' || count(DISTINCT meeting_id) FROM search_chunks"),
            fmt::format("{0}|{0}", meetings));
  EXPECT_EQ(library.rows("SELECT (SELECT count(*) FROM search_dirty) || '|' || (SELECT count(*) FROM search_taken)"),
            "0|0");
  EXPECT_EQ(meetings_found(library.pool, "forecast").size(), 12u);
  EXPECT_EQ(meetings_found(library.pool, "預算").size(), 12u);
}

}  // namespace
}  // namespace tovrinax::meeting_search
