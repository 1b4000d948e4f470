#include "meeting_search/index.hpp"

#include "database/embedded_migrations.hpp"
#include "database/sqlite/sqlite.hpp"
#include "testing/migrated_library.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The status's totals are those the index holds after meetings are added, grown, emptied and
// deleted, and are read without counting the chunks, which grow with the library.
TEST(IndexStatus, the_totals_follow_the_meetings_written_and_are_read_without_counting_the_chunks) {
  testing::MigratedLibrary library;
  auto counted = [&] {
    return library.rows("SELECT count(DISTINCT meeting_id) FROM search_chunks") + "|" +
           library.rows("SELECT count(*) FROM search_chunks") + "|" + library.rows("SELECT count(*) FROM search_dirty");
  };
  auto status = [&] {
    auto found = search_index_status(library.pool);
    EXPECT_TRUE(found) << found.error();
    return found ? fmt::format("{}|{}|{}", found->indexed_meetings, found->chunks, found->pending) : std::string();
  };
  add_meeting(library, "a", "the budget");
  add_meeting(library, "b", "the forecast");
  add_meeting(library, "c", "the plan");
  EXPECT_EQ(status(), "0|0|3");
  ASSERT_TRUE(sync_index(library.pool));
  EXPECT_EQ(status(), counted());
  EXPECT_EQ(status().substr(0, 2), "3|");

  // "a" grows by many lines, "b" loses its only line, "c" is deleted.
  for (int i = 1; i < 400; ++i)
    library.run(fmt::format("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('a-{0}', 'a', "
                            "'line {0} of a long talk about the budget and the hiring plan', '00:00')",
                            i));
  library.run("DELETE FROM transcripts WHERE meeting_id = 'b'; DELETE FROM meetings WHERE id = 'c'");
  ASSERT_TRUE(sync_index(library.pool));
  EXPECT_EQ(status(), counted());
  EXPECT_GT(std::stoi(library.rows("SELECT count(*) FROM search_chunks WHERE meeting_id = 'a'")), 1);

  std::string steps;
  auto connection = library.pool.acquire();
  auto rows = connection->query("EXPLAIN QUERY PLAN " + std::string(search_index_status_query));
  while (rows.step()) steps += rows.get<std::string>(3) + "; ";
  EXPECT_EQ(steps.find("search_chunks"), std::string::npos) << steps;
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

// Every idle connection of the pool has the page cache and checkpoints of a connection just
// opened: a run's writing connection went back with the settings of any other.
void expect_idle_connections_as_opened(testing::MigratedLibrary& library) {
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

  expect_idle_connections_as_opened(library);
}

// A run that cannot begin writing (another writer holds the database when the run sets the
// tables to merge in bulk) fails, and leaves its writing connection as it found it: a connection
// that kept the run's hook would, at its next commit, call into the run's freed checkpointer.
TEST(IndexSync, a_run_that_cannot_begin_writing_gives_its_connection_back_as_it_was) {
  testing::MigratedLibrary library;
  add_meeting(library, "a", "the budget");
  library.pool.set_busy_timeout(std::chrono::milliseconds(0));
  auto other = database::Connection::open(library.pool.path());
  // Taken once the batch is off the queue, while the one worker prepares it.
  auto counts = sync_index(library.pool, {.workers = 1,
                                          .on_thread_start = [&] { other.execute_script("BEGIN IMMEDIATE"); },
                                          .bulk_from = 1});
  EXPECT_FALSE(counts);
  other.execute_script("ROLLBACK");
  library.pool.set_busy_timeout(std::chrono::milliseconds(30000));
  expect_idle_connections_as_opened(library);
  auto again = sync_index(library.pool);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(meetings_found(library.pool, "budget"), (std::vector<std::string>{"a"}));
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

// Meetings of lines drawn from a small vocabulary (English words and Chinese ones), so that some
// words are in most chunks and others in a few, each meeting with a title and a summary.
void add_drawn_meetings(testing::MigratedLibrary& library, int meetings) {
  static const char* const words[] = {"budget", "forecast", "hiring", "roadmap", "vendor", "launch", "audit",
                                      "預算", "會議", "招聘", "季度", "供應商", "Straße", "naïve"};
  std::uint32_t draw = 7;
  auto next = [&] { return (draw = draw * 1103515245u + 12345u) >> 8; };
  auto connection = library.pool.acquire();
  database::Transaction transaction(*connection);
  for (int m = 0; m < meetings; ++m) {
    const auto id = fmt::format("m{:04}", m);
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, 'c', 'u')", id,
                        fmt::format("{} review {}", words[next() % 7], m));
    for (int s = 0; s < 20; ++s) {
      std::string line;
      for (int w = 0, count = 3 + static_cast<int>(next() % 6); w < count; ++w)
        line += std::string(w ? " " : "") + words[(next() % 5 == 0) ? next() % 14 : next() % 3];
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
          "VALUES (?, ?, ?, '00:00', ?, ?)",
          fmt::format("{}-{}", id, s), id, line, s * 10.0, s * 10.0 + 8);
    }
    connection->execute(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'completed', 'c', 'u', ?)",
        id, fmt::format(R"({{"markdown":"We agreed on the {} and the {}."}})", words[next() % 14], words[next() % 14]));
  }
  transaction.commit();
}

// Every hit of a search as the pages see it.
std::string hits_seen(testing::MigratedLibrary& library, const std::string& query) {
  auto result = query_meetings(InterfaceLanguage::en, library.pool, query, {.infer_dates = false}, local_today());
  EXPECT_TRUE(result) << result.error();
  std::string out;
  if (result)
    for (const auto& hit : result->hits)
      out += fmt::format("{} {} {} {:.12g} {}\n", hit.meeting_id, hit.kind, hit.seq, hit.score, hit.snippet);
  return out;
}

std::string merge_settings(testing::MigratedLibrary& library) {
  return library.rows(
      "SELECT coalesce(group_concat(t || ':' || k || '=' || v, ' '), '') FROM (SELECT * FROM (SELECT 'words' AS t, k, v "
      "FROM search_fts_config UNION ALL SELECT 'characters', k, v FROM search_chars_config) WHERE k <> 'version' "
      "ORDER BY t, k)");
}

// merge_settings of tables set to merge as usual again (FTS5's own defaults, written out).
constexpr std::string_view usual_merge_settings =
    "characters:automerge=4 characters:crisismerge=16 characters:hashsize=1048576 "
    "words:automerge=4 words:crisismerge=16 words:hashsize=1048576";

TEST(IndexSync, an_upgrade_that_makes_the_words_index_anew_has_every_meeting_indexed_again_in_one_run) {
  // A library indexed by an earlier build, then the upgrade that makes the words' full-text table
  // anew and queues every meeting, its chunks and the characters' table left as they were.
  constexpr int meetings = 1200;
  testing::MigratedLibrary library;
  add_drawn_meetings(library, meetings);
  ASSERT_TRUE(sync_index(library.pool, {.workers = 3, .on_thread_start = {}}));
  const auto before = hits_seen(library, "forecast") + hits_seen(library, "預算");
  const auto upgrade = std::ranges::find(database::embedded_migrations(), 20270102210000, &database::EmbeddedMigration::version);
  ASSERT_NE(upgrade, database::embedded_migrations().end());
  {
    auto connection = library.pool.acquire();
    connection->execute_script(std::string(upgrade->sql));
  }
  auto counts = sync_index(library.pool, {.workers = 3, .on_thread_start = {}});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->indexed, static_cast<std::size_t>(meetings));
  EXPECT_EQ(library.rows("SELECT (SELECT count(*) FROM search_dirty) || '|' || (SELECT count(*) FROM search_taken) || '|' || "
                         "(SELECT count(DISTINCT meeting_id) FROM search_chunks)"),
            fmt::format("0|0|{}", meetings));
  EXPECT_EQ(hits_seen(library, "forecast") + hits_seen(library, "預算"), before);
}

// A library indexed by a build that joined one speaker's Korean lines without a space, then the
// upgrade that queues the meetings whose transcripts hold Korean: they alone are indexed again,
// their lines now apart, and nothing is left queued.
TEST(IndexSync, the_upgrade_that_spaces_korean_lines_indexes_the_korean_meetings_again) {
  testing::MigratedLibrary library;
  add_meeting(library, "ko", "안녕하세요");
  add_meeting(library, "zh", "預算報告");
  add_meeting(library, "en", "the budget");
  library.run("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
              "('ko-1', 'ko', '반갑습니다', '00:01', 1, 2), ('zh-1', 'zh', '已經通過', '00:01', 1, 2); "
              "UPDATE transcripts SET audio_start_time = 0, audio_end_time = 1 WHERE id IN ('ko-0', 'zh-0')");
  ASSERT_TRUE(sync_index(library.pool, {.workers = 2, .on_thread_start = {}}));
  library.run("UPDATE search_chunks SET text = replace(text, '안녕하세요 반갑습니다', '안녕하세요반갑습니다')");
  ASSERT_EQ(library.rows("SELECT text FROM search_chunks WHERE meeting_id = 'ko' AND kind = 'transcript'"), "안녕하세요반갑습니다");
  const auto upgrade = std::ranges::find(database::embedded_migrations(), 20270103170000, &database::EmbeddedMigration::version);
  ASSERT_NE(upgrade, database::embedded_migrations().end());
  {
    auto connection = library.pool.acquire();
    connection->execute_script(std::string(upgrade->sql));
  }
  EXPECT_EQ(library.rows("SELECT group_concat(meeting_id) FROM search_dirty"), "ko");
  auto counts = sync_index(library.pool, {.workers = 2, .on_thread_start = {}});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->indexed, 1u);
  EXPECT_EQ(library.rows("SELECT (SELECT count(*) FROM search_dirty) || '|' || (SELECT count(*) FROM search_taken)"), "0|0");
  EXPECT_EQ(library.rows("SELECT group_concat(text, '/') FROM search_chunks WHERE meeting_id = 'ko' AND kind = 'transcript'"),
            "안녕하세요 반갑습니다");
  EXPECT_EQ(meetings_found(library.pool, "반갑습니다"), (std::vector<std::string>{"ko"}));
}

TEST(IndexSync, a_run_of_many_meetings_merges_its_segments_once_and_finds_and_ranks_as_a_run_of_a_few) {
  constexpr int meetings = 700;  // four batches: four segments a table before the merge
  testing::MigratedLibrary bulk, usual;
  add_drawn_meetings(bulk, meetings);
  add_drawn_meetings(usual, meetings);
  auto bulk_counts = sync_index(bulk.pool, {.workers = 3, .on_thread_start = {}, .bulk_from = 1});
  ASSERT_TRUE(bulk_counts) << bulk_counts.error();
  auto usual_counts = sync_index(usual.pool, {.workers = 3, .on_thread_start = {}, .bulk_from = meetings + 1});
  ASSERT_TRUE(usual_counts) << usual_counts.error();
  EXPECT_EQ(bulk_counts->indexed, static_cast<std::size_t>(meetings));

  for (const char* query : {"budget", "audit", "vendor launch", "預算", "招聘會議", "季", "strasse", "naive review"}) {
    const auto seen = hits_seen(usual, query);
    EXPECT_NE(seen, "") << query;
    EXPECT_EQ(hits_seen(bulk, query), seen) << query;
  }
  for (const char* table : {"search_fts", "search_chars"})
    EXPECT_NO_THROW(bulk.run(fmt::format("INSERT INTO {0} ({0}) VALUES ('integrity-check')", table))) << table;
  EXPECT_EQ(merge_settings(bulk), usual_merge_settings)
      << "the tables merge as usual again";
  EXPECT_EQ(merge_settings(usual), "") << "a run of a few meetings leaves the tables as they were";

  // A later run of a few meetings adds to the merged index as usual.
  add_meeting(bulk, "late", "the budget audit");
  add_meeting(usual, "late", "the budget audit");
  ASSERT_TRUE(sync_index(bulk.pool));
  ASSERT_TRUE(sync_index(usual.pool));
  EXPECT_EQ(hits_seen(bulk, "audit budget"), hits_seen(usual, "audit budget"));
}

// Every chunk a full-text table matches, with its score, in an order of its own.
std::string chunks_matching(testing::MigratedLibrary& library, const std::string& table, const std::string& match) {
  return library.rows(fmt::format(
      "SELECT group_concat(line, char(10)) FROM (SELECT c.meeting_id || ' ' || c.kind || ' ' || c.seq || ' ' || "
      "printf('%.9g', bm25({0}, 1.0, 0.3)) AS line FROM {0} JOIN search_chunks c ON c.id = {0}.rowid "
      "WHERE {0} MATCH '{1}' ORDER BY 1)",
      table, match));
}

// A bulk run killed in the child, at the writer's start of a batch (`at_thread` counts the threads
// started: the one worker first, then a writer for each batch) or after `after_ms` wherever it is
// then (writing, or merging at the end).
void kill_bulk_run(testing::MigratedLibrary& library, int at_thread, int after_ms) {
  const auto path = library.pool.path();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = database::ConnectionPool::create({.path = path});
    std::atomic<int> started = 0;
    (void)sync_index(*own, {.workers = 1,
                            .on_thread_start = [&] {
                              if (++started == at_thread) ::kill(::getpid(), SIGKILL);
                            },
                            .bulk_from = 1});
    ::_exit(0);
  }
  if (after_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(IndexSync, the_next_run_finishes_a_run_of_many_meetings_killed_anywhere_as_one_run_of_a_few_would_index) {
  constexpr int meetings = 700;
  testing::MigratedLibrary usual;
  add_drawn_meetings(usual, meetings);
  ASSERT_TRUE(sync_index(usual.pool, {.workers = 3, .on_thread_start = {}, .bulk_from = meetings + 1}));
  // Chunk ids follow the order meetings are written in, which a kill changes: the chunks that
  // match are compared by what they are, with their scores.
  const std::pair<const char*, const char*> matches[] = {
      {"search_fts", "budget"}, {"search_fts", "audit OR vendor"}, {"search_fts", "strasse"},
      {"search_fts", "review"}, {"search_chars", "季"},             {"search_chars", "供 AND 商"}};

  struct Case {
    int at_thread, after_ms;
  } cases[] = {{3, 0}, {5, 0}, {0, 1}, {0, 150}, {0, 600}, {0, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("killed at thread {} or after {} ms", c.at_thread, c.after_ms));
    testing::MigratedLibrary killed;
    add_drawn_meetings(killed, meetings);
    kill_bulk_run(killed, c.at_thread, c.after_ms);
    for (const char* table : {"search_fts", "search_chars"})
      EXPECT_NO_THROW(killed.run(fmt::format("INSERT INTO {0} ({0}) VALUES ('integrity-check')", table))) << table;

    auto counts = sync_index(killed.pool);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(killed.rows("SELECT count(DISTINCT meeting_id) || '|' || (SELECT count(*) FROM search_dirty) || '|' || "
                          "(SELECT count(*) FROM search_taken) FROM search_chunks"),
              fmt::format("{}|0|0", meetings));
    for (const auto& [table, match] : matches)
      EXPECT_EQ(chunks_matching(killed, table, match), chunks_matching(usual, table, match)) << match;
    // The tables merge as usual again: set back to the usual values, or never set at all (FTS5's
    // defaults, the same values) where the kill came before the run had set them for its bulk
    // writing, as it does on a busy machine.
    const auto settings = merge_settings(killed);
    EXPECT_TRUE(settings.empty() || settings == usual_merge_settings) << settings;
  }
}

TEST(IndexSync, a_run_with_nothing_queued_merges_the_segments_a_run_killed_in_its_merge_left) {
  testing::MigratedLibrary library;
  add_meeting(library, "a", "the budget");
  add_meeting(library, "b", "the budget forecast");
  ASSERT_TRUE(sync_index(library.pool, {.workers = 1, .on_thread_start = {}, .bulk_from = 1}));
  // As a bulk run killed once every meeting was written, before its merge ended, leaves the tables.
  library.run(
      "INSERT INTO search_fts (search_fts, rank) VALUES ('automerge', 0);"
      "INSERT INTO search_chars (search_chars, rank) VALUES ('automerge', 0)");
  ASSERT_EQ(library.rows("SELECT count(*) FROM search_dirty"), "0");
  ASSERT_TRUE(sync_index(library.pool));
  EXPECT_EQ(merge_settings(library), usual_merge_settings);
  EXPECT_EQ(meetings_found(library.pool, "budget"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tovrinax::meeting_search
