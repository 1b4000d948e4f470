// Meeting search over a large library. A generated library (MEETINGS × SEGMENTS transcript lines,
// 100,000 × 100 by default, with a summary per meeting; a vocabulary in which a few words are in
// most chunks and most words in few, English-like and Chinese) is indexed by the program's own
// index writer, as after an upgrade, and its term lists are made. Then 200 words drawn from the
// library, 100 common and 100 rare, are searched through `query_meetings` (the command's body:
// queue check, terms, ranked search, rescoring, snippets and the moments of the words), and 100
// questions answered through `answer_with_citations` up to the model, whose call is left out (no
// model is set up, so the answer ends with its excerpts). A few of the words also run as the
// bare FTS5 query that scores every matching chunk, for comparison.
//
//   meeting_search_bench [MEETINGS [SEGMENTS]]
//
// BENCH_LIBRARY=DIR keeps the generated and indexed library in DIR for the next run of the same
// size (delete it when done); otherwise it is made in the temporary folder and removed.
// BENCH_REINDEX=1 makes a kept library's index again from nothing, timed. BENCH_SCALING=1 also
// indexes a library of a tenth of the meetings from nothing first and judges how much longer the
// whole one takes. BENCH_UPGRADE=1 queues every meeting of a kept library as an upgrade that
// changes the index's words does and times the rebuild, as a library kept from an older build is.
#include "ask/ask.hpp"
#include "ask/commands.hpp"
#include "database/embedded_migrations.hpp"
#include "database/migrator.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "goals.hpp"
#include "search_library.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/term_lists.hpp"
#include "meeting_search/text_analysis.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace db = tovrinax::database;
namespace ms = tovrinax::meeting_search;
using Clock = std::chrono::steady_clock;

constexpr int runs_per_search = 3;
constexpr double p50_goal_ms = 20;
constexpr double p95_goal_ms = 50;

using bench::ms_since;

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The words of the index that many chunks hold and that few do, each group evenly spread over the
// index's own order of its terms.
struct DrawnWords {
  std::vector<std::string> common;
  std::vector<std::string> rare;
};

DrawnWords draw_words(db::ConnectionPool& pool, std::size_t each) {
  auto connection = pool.acquire();
  connection->execute_script("CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_vocabulary USING fts5vocab(main, search_fts, row)");
  auto total = connection->query("SELECT count(*) FROM search_chunks");
  total.step();
  auto chunks = total.get<std::int64_t>(0);
  std::vector<std::string> common, rare;
  auto rows = connection->query("SELECT term, doc FROM temp.bench_vocabulary");
  while (rows.step()) {
    auto doc = rows.get<std::int64_t>(1);
    auto term = rows.get<std::string>(0);
    // Words a search keeps as they are (a Chinese filler character such as 吧 is left out of a query).
    if (ms::extract_query_terms(term) != std::vector<std::string>{term}) continue;
    if (doc * 100 >= chunks) common.push_back(std::move(term));
    else if (doc <= 50) rare.push_back(std::move(term));
  }
  auto spread = [each](const std::vector<std::string>& from) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < each && !from.empty(); ++i) out.push_back(from[i * from.size() / each]);
    return out;
  };
  return {spread(common), spread(rare)};
}

// Single CJK characters of the characters' index, common and rare, spread over its terms.
std::vector<std::string> draw_characters(db::ConnectionPool& pool, std::size_t each) {
  auto connection = pool.acquire();
  connection->execute_script("CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_characters USING fts5vocab(main, search_chars, row)");
  std::vector<std::pair<std::int64_t, std::string>> all;
  auto rows = connection->query("SELECT term, doc FROM temp.bench_characters");
  while (rows.step()) {
    auto term = rows.get<std::string>(0);
    if (ms::extract_query_terms(term) == std::vector<std::string>{term}) all.emplace_back(rows.get<std::int64_t>(1), term);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < each && !all.empty(); ++i) out.push_back(all[i * all.size() / each].second);
  return out;
}

// The query's terms over the table the search uses for them, every matching chunk scored the
// program's way by SQLite's bm25 and the share of the terms each holds: the scores best first.
std::vector<std::pair<std::int64_t, double>> every_chunk_scored(db::ConnectionPool& pool, const std::string& query) {
  auto terms = ms::extract_query_terms(query);
  const bool characters =
      std::all_of(terms.begin(), terms.end(), [](const std::string& term) { return ms::is_cjk_character(term); });
  const std::string table = characters ? "search_chars" : "search_fts";
  auto connection = pool.acquire();
  auto rows = connection->query(fmt::format("SELECT rowid, bm25({0}, 1.0, 0.3), body, title FROM {0} WHERE {0} MATCH ?", table),
                                *ms::join_terms_or(terms));
  std::vector<std::pair<std::int64_t, double>> out;
  while (rows.step()) {
    auto tokens = ms::split_tokens(std::string(rows.text_view(2)) + " " + std::string(rows.text_view(3)));
    std::set<std::string> present(tokens.begin(), tokens.end());
    double found = 0;
    for (const auto& term : terms) found += present.contains(term) ? 1 : 0;
    out.emplace_back(rows.get<std::int64_t>(0), (found / static_cast<double>(terms.size()) + 1) * -rows.get<double>(1));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// How many of the hits are among the best 20 (a hit that ties the 20th counts), and how many the
// best are (fewer than 20 when fewer chunks match).
std::pair<std::size_t, std::size_t> best_hits_found(db::ConnectionPool& pool, const std::string& query,
                                                    const std::vector<ms::SearchHit>& hits) {
  auto everything = every_chunk_scored(pool, query);
  if (everything.empty()) return {0, 0};
  const double last = everything[std::min<std::size_t>(20, everything.size()) - 1].second;
  std::size_t found = 0;
  for (const auto& hit : hits) {
    auto at = std::find_if(everything.begin(), everything.end(), [&](const auto& row) { return row.first == hit.chunk_id; });
    if (at != everything.end() && at->second >= last * (1 - 1e-9) && std::abs(at->second - hit.score) <= 1e-9 * at->second)
      ++found;
  }
  return {found, std::min<std::size_t>(20, everything.size())};
}

// The bare FTS5 query of the same match expression, stepping every row: every matching chunk
// scored and sorted.
double bare_query_ms(sqlite3* handle, const std::string& match) {
  auto start = Clock::now();
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT c.id, c.meeting_id, m.title, m.created_at, c.kind, c.seq, c.text, c.start_time, c.end_time, "
      "c.segment_ids, bm25(search_fts, 1.0, 0.3) AS rank FROM search_fts JOIN search_chunks c ON c.id = "
      "search_fts.rowid JOIN meetings m ON m.id = c.meeting_id WHERE search_fts MATCH ? ORDER BY rank LIMIT 80";
  if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(statement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int c = 0; c < 11; ++c) (void)sqlite3_column_text(statement, c);
  sqlite3_finalize(statement);
  return ms_since(start);
}

// One run of the index over every queued meeting.
struct IndexRun {
  double seconds = 0;
  std::size_t indexed = 0;
  std::uintmax_t log_bytes = 0;  // the database's log at its largest during the run
};

// Every queued meeting indexed as the program's indexing task does it (its workers one fewer than
// the processors, the writer beside them); none when it failed. The log is emptied first (the
// bench's own clearing of a kept index leaves it large), so its size after the run is the most
// the run made it hold: a log is reused from its start, never shortened, while it is open.
std::optional<IndexRun> index_run(db::ConnectionPool& pool) {
  {
    auto connection = pool.acquire();
    connection->query("PRAGMA wal_checkpoint(TRUNCATE)").step();
  }
  const std::size_t workers = std::max<std::size_t>(1, bench::processors() - 1);
  auto start = Clock::now();
  auto synced = ms::sync_index(pool, {.workers = std::min<std::size_t>(workers, 6), .on_thread_start = {}});
  if (!synced) {
    std::fprintf(stderr, "indexing failed: %s\n", synced.error().c_str());
    return std::nullopt;
  }
  const double seconds = ms_since(start) / 1000;
  std::error_code unknown;
  const auto log_bytes = fs::file_size(pool.path().string() + "-wal", unknown);
  return IndexRun{seconds, synced->indexed, unknown ? 0 : log_bytes};
}

// The same, timed against the goal: the index from nothing, or (`upgrade`) its rebuild after an
// upgrade, which queues every meeting and keeps its chunks until it is written again.
std::optional<IndexRun> index_from_nothing(db::ConnectionPool& pool, bench::Goals& goals, bool upgrade = false) {
  auto run = index_run(pool);
  if (!run) return std::nullopt;
  goals.judge(upgrade ? "index rebuilt after an upgrade (chunks kept)" : "index built from nothing",
              fmt::format("{} meetings in {:.1f} s on {} processors", run->indexed, run->seconds, bench::processors()),
              "<= 150 s", run->seconds <= 150);
  goals.show("the database's log at its largest", fmt::format("{:.0f} MB while the index was written",
                                                               static_cast<double>(run->log_bytes) / (1 << 20)));
  return run;
}

bool flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

// Marks a kept library as made in full, so that the next run of its size takes it as it is.
void mark_ready(const fs::path& file) {
  if (std::FILE* mark = std::fopen(bench::ready_mark_of(file).c_str(), "w")) std::fclose(mark);
}

// Empties a kept library's index and queues every meeting, as an upgrade that rebuilds it does.
void clear_index(db::ConnectionPool& pool) {
  auto connection = pool.acquire();
  // The two full-text tables are made anew: a DELETE of their rows leaves a deletion mark for
  // every term of every chunk, which the new index's inserts then merge through.
  for (std::string name : {"search_fts", "search_chars"}) {
    std::string made;
    {
      auto row = connection->query("SELECT sql FROM sqlite_master WHERE name = ?", name);
      if (row.step()) made = row.get<std::string>(0);
    }
    connection->execute("DROP TABLE " + name);
    connection->execute(made);
  }
  connection->execute_script(
      "DELETE FROM search_chunks;"
      "DELETE FROM search_term_postings; DELETE FROM search_char_postings; DELETE FROM search_removed_chunks;"
      "UPDATE search_list_state SET built_through = NULL, removed_since = 0, chunk_count = 0, meeting_count = 0;"
      "INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT id FROM meetings;");
}

// Queues every meeting of a kept library as an upgrade that changes the index's words does: the
// words' full-text table made anew, the term lists due, the chunks kept until each meeting is
// written again.
void queue_as_an_upgrade(db::ConnectionPool& pool) {
  auto connection = pool.acquire();
  std::string made;
  {
    auto row = connection->query("SELECT sql FROM sqlite_master WHERE name = 'search_fts'");
    if (row.step()) made = row.get<std::string>(0);
  }
  connection->execute("DROP TABLE search_fts");
  connection->execute(made);
  connection->execute_script(
      "UPDATE search_list_state SET built_through = NULL, removed_since = 0;"
      "INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT id FROM meetings;");
}

// A library of the given size in the folder, made unless an earlier run kept it (`kept`), with
// nothing indexed yet.
std::shared_ptr<db::ConnectionPool> unindexed_library(const fs::path& folder, const char* kept, int meetings, int segments,
                                                      bench::Goals& goals) {
  auto file = bench::search_library_file(folder, meetings, segments);
  const bool reuse = kept != nullptr && fs::exists(file) && fs::exists(bench::ready_mark_of(file));
  if (!reuse) {
    fs::remove(file);
    fs::remove(file.string() + "-wal");
    fs::remove(bench::ready_mark_of(file));
    db::Connection::open(file, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
  }
  auto pool = db::ConnectionPool::create({.path = file});
  db::run_migrations(*pool, db::migrations());
  if (reuse) {
    clear_index(*pool);
  } else {
    auto start = Clock::now();
    bench::generate_search_library(*pool, meetings, segments);
    goals.show("generated", fmt::format("{} meetings x {} lines in {:.1f} s", meetings, segments, ms_since(start) / 1000));
  }
  return pool;
}

std::string timing(const std::vector<double>& values) {
  return fmt::format("p50 {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms", percentile(values, 0.5), percentile(values, 0.95),
                     percentile(values, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  int meetings = argc > 1 ? std::atoi(argv[1]) : 100'000;
  int segments = argc > 2 ? std::atoi(argv[2]) : 100;
  const char* kept = std::getenv("BENCH_LIBRARY");
  auto folder = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("tovrinax-search-bench-{}", ::getpid());
  fs::create_directories(folder);
  auto file = bench::search_library_file(folder, meetings, segments);
  auto ready_mark = bench::ready_mark_of(file);
  bench::Goals goals;
  {
    // BENCH_SCALING=1: a library a tenth the size is indexed from nothing first, and the two
    // times compared; BENCH_REINDEX=1: a kept library's index is made again from nothing, timed.
    const bool scaling = flag("BENCH_SCALING");
    const bool reindex = scaling || flag("BENCH_REINDEX");
    std::optional<IndexRun> tenth;
    if (scaling) {
      const int tenth_meetings = std::max(1, meetings / 10);
      auto small = unindexed_library(folder, kept, tenth_meetings, segments, goals);
      tenth = index_run(*small);
      if (!tenth) return 2;
      goals.show("index of a tenth of the library built",
                 fmt::format("{} meetings in {:.1f} s", tenth->indexed, tenth->seconds));
      if (kept) mark_ready(bench::search_library_file(folder, tenth_meetings, segments));
    }
    const bool reuse = kept && fs::exists(file) && fs::exists(ready_mark);
    std::shared_ptr<db::ConnectionPool> pool;
    if (!reuse || reindex) {
      pool = unindexed_library(folder, kept, meetings, segments, goals);
      auto whole = index_from_nothing(*pool, goals);
      if (!whole) return 2;
      if (tenth) {
        const double times = whole->seconds / tenth->seconds;
        goals.judge("index from nothing, ten times the meetings",
                    fmt::format("{:.1f}x the time of a tenth ({:.1f} s against {:.1f} s)", times, whole->seconds,
                                tenth->seconds),
                    "<= 10.5x", times <= 10.5);
      }
      auto start = Clock::now();
      auto lists = ms::make_term_lists(*pool, {});
      if (!lists) {
        std::fprintf(stderr, "term lists failed: %s\n", lists.error().c_str());
        return 2;
      }
      goals.show("term lists made", fmt::format("{} common terms of {} chunks in {:.1f} s", lists->terms, lists->chunks,
                                                ms_since(start) / 1000));
      if (kept) mark_ready(file);
    } else {
      pool = db::ConnectionPool::create({.path = file});
      db::run_migrations(*pool, db::migrations());
      goals.show("library", "kept from an earlier run: " + file.string());
      if (flag("BENCH_UPGRADE")) queue_as_an_upgrade(*pool);
      // A library kept from an older program has every meeting queued by the upgrade: indexed here, timed.
      bool queued = false;
      {
        auto connection = pool->acquire();
        auto rows = connection->query("SELECT EXISTS (SELECT 1 FROM search_dirty)");
        queued = rows.step() && rows.get<std::int64_t>(0) != 0;
      }
      if (queued) {
        if (!index_from_nothing(*pool, goals, true)) return 2;
        auto start = Clock::now();
        auto lists = ms::make_term_lists(*pool, {});
        if (!lists) return 2;
        goals.show("term lists made", fmt::format("{} common terms of {} chunks in {:.1f} s", lists->terms,
                                                  lists->chunks, ms_since(start) / 1000));
      }
      if (ms::term_lists_due(*pool).value_or(false)) {
        auto start = Clock::now();
        auto lists = ms::make_term_lists(*pool, {});
        if (!lists) return 2;
        goals.show("term lists made again", fmt::format("{} common terms of {} chunks in {:.1f} s", lists->terms,
                                                       lists->chunks, ms_since(start) / 1000));
      }
    }

    auto words = draw_words(*pool, 100);
    auto today = ms::local_today();
    ms::SearchFilters no_dates{.infer_dates = false};
    // One pass first, so that every search finds the file in the page cache as a used library does.
    for (const auto* group : {&words.common, &words.rare})
      for (const auto& word : *group) (void)ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, word, no_dates, today);
    std::size_t without_hits = 0;
    auto measure = [&](const std::vector<std::string>& group) {
      std::vector<double> out;
      for (const auto& word : group) {
        std::vector<double> runs;
        for (int run = 0; run < runs_per_search; ++run) {
          auto at = Clock::now();
          auto result = ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, word, no_dates, today);
          runs.push_back(ms_since(at));
          if (!result) {
            std::fprintf(stderr, "search failed: %s\n", result.error().c_str());
            std::exit(2);
          }
          if (run == 0 && result->hits.empty()) {
            ++without_hits;
            std::fprintf(stderr, "no hit for \"%s\"\n", word.c_str());
          }
        }
        out.push_back(median(runs));
      }
      return out;
    };
    auto common = measure(words.common);
    auto rare = measure(words.rare);
    if (without_hits > 0) {
      std::fprintf(stderr, "%zu of the words drawn from the library found nothing\n", without_hits);
      return 2;
    }
    // Questions of several common words (where the best chunks hold several of them, however
    // low each ranks alone), of two common Chinese pairs, and single Chinese characters.
    std::vector<std::string> cjk_common, characters = draw_characters(*pool, 20);
    for (const auto& word : words.common)
      if (ms::is_mostly_cjk(word)) cjk_common.push_back(word);
    std::vector<std::string> several;
    std::mt19937 draw(5);
    auto pick = [&](const std::vector<std::string>& from) { return from[draw() % from.size()]; };
    for (int q = 0; q < 30; ++q) {
      std::string question;
      for (int w = 0, count = q < 20 ? 4 : 8; w < count; ++w) question += (w ? " " : "") + pick(words.common);
      several.push_back(question);
    }
    for (int q = 0; q < 10 && !cjk_common.empty(); ++q) several.push_back(pick(cjk_common) + " " + pick(cjk_common));
    for (const auto& question : several) (void)ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, question, no_dates, today);
    for (const auto& character : characters) (void)ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, character, no_dates, today);
    auto multi = measure(several);
    auto single = measure(characters);
    if (without_hits > 0) return 2;

    std::vector<double> all = common;
    all.insert(all.end(), rare.begin(), rare.end());
    all.insert(all.end(), multi.begin(), multi.end());
    all.insert(all.end(), single.begin(), single.end());
    goals.show(fmt::format("search, {} common words", common.size()).c_str(), timing(common));
    goals.show(fmt::format("search, {} rare words", rare.size()).c_str(), timing(rare));
    goals.show(fmt::format("search, {} questions of 4 or 8 common words or 2 Chinese pairs", multi.size()).c_str(),
               timing(multi));
    goals.show(fmt::format("search, {} single Chinese characters", single.size()).c_str(), timing(single));
    goals.judge(fmt::format("search, all {} queries, p50", all.size()).c_str(), fmt::format("{:.1f} ms", percentile(all, 0.5)),
                "<= 20 ms", percentile(all, 0.5) <= p50_goal_ms);
    goals.judge(fmt::format("search, all {} queries, p95", all.size()).c_str(), fmt::format("{:.1f} ms", percentile(all, 0.95)),
                "<= 50 ms", percentile(all, 0.95) <= p95_goal_ms);

    // The hits against every matching chunk scored by SQLite (the program's score over all of
    // them): 20 of 20 among the best, equal scores counting alike.
    {
      std::vector<std::string> checked(several.begin(), several.end());
      for (std::size_t i = 0; i < 10 && i < words.common.size(); ++i) checked.push_back(words.common[i * words.common.size() / 10]);
      for (std::size_t i = 0; i < 10 && i < words.rare.size(); ++i) checked.push_back(words.rare[i * words.rare.size() / 10]);
      checked.insert(checked.end(), characters.begin(), characters.end());
      std::size_t exact = 0;
      for (const auto& query : checked) {
        auto result = ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, query, no_dates, today);
        if (!result) return 2;
        auto [found, best] = best_hits_found(*pool, query, result->hits);
        if (found == result->hits.size() && found == best)
          ++exact;
        else
          std::fprintf(stderr, "\"%s\": %zu of %zu hits among the best\n", query.c_str(), found, result->hits.size());
      }
      goals.judge("hits among the 20 best of every matching chunk",
                  fmt::format("{} of {} queries with all 20", exact, checked.size()), "every query", exact == checked.size());
    }

    // Questions of a common and a rare word, overview questions and Chinese ones.
    std::vector<std::string> questions;
    for (std::size_t i = 0; i < 100; ++i) {
      const auto& often = words.common[i % words.common.size()];
      const auto& seldom = words.rare[(i * 7) % words.rare.size()];
      if (i % 4 == 1) questions.push_back("Give me a recap of " + often);
      else if (i % 5 == 2) questions.push_back("上次討論" + often + "的結果");
      else questions.push_back("What did we decide about " + often + " and " + seldom + "?");
    }
    std::expected<ms::LlmTarget, std::string> no_model = std::unexpected(std::string("no model in the benchmark"));
    for (const auto& question : questions)
      (void)ms::answer_with_citations(tovrinax::InterfaceLanguage::en, no_model, *pool, question, {}, today);
    std::vector<double> answers;
    for (const auto& question : questions) {
      auto at = Clock::now();
      auto answer = ms::answer_with_citations(tovrinax::InterfaceLanguage::en, no_model, *pool, question, {}, today);
      answers.push_back(ms_since(at));
      if (!answer) {
        std::fprintf(stderr, "answer failed: %s\n", answer.error().c_str());
        return 2;
      }
    }
    goals.judge("cited answers (100 questions), p50", fmt::format("{:.1f} ms", percentile(answers, 0.5)), "<= 20 ms",
                percentile(answers, 0.5) <= p50_goal_ms);
    goals.judge("cited answers (100 questions), p95", fmt::format("{:.1f} ms", percentile(answers, 0.95)), "<= 50 ms",
                percentile(answers, 0.95) <= p95_goal_ms);

    // A meeting saved now, as the indexing task that follows the library takes it up: the moment
    // it waits after a write, then one run of the queue; timed from the write to its first hit.
    {
      const std::string id = fmt::format("meeting-new-{}", ::getpid());
      const std::string word = "quorvelant";
      auto start = Clock::now();
      {
        auto connection = pool->acquire();
        db::Transaction transaction(*connection);
        connection->prepare("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, 'Saved now', ?, ?)")
            .bind_all(id, "2026-12-01T10:00:00+00:00", "2026-12-01T10:00:00+00:00")
            .run();
        auto segment = connection->prepare(
            "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
            "VALUES (?, ?, ?, '00:00', ?, ?)");
        for (int s = 0; s < segments; ++s) {
          segment.reset();
          segment.bind_all(fmt::format("{}-{:03}", id, s), id, fmt::format("line {} of the {} plan", s, word), s * 6.0,
                           s * 6.0 + 5.5);
          segment.run();
        }
        transaction.commit();
      }
      std::this_thread::sleep_for(ms::IndexFollower::follow_delay);
      auto synced = ms::sync_index(*pool, {.workers = std::min<std::size_t>(std::max<std::size_t>(1, bench::processors() - 1), 6),
                                          .on_thread_start = {}});
      auto found = ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, word, no_dates, today);
      const double seconds = ms_since(start) / 1000;
      const bool searchable = synced && found && !found->hits.empty() && found->hits[0].meeting_id == id;
      goals.judge("a meeting saved now, searchable", fmt::format("{:.2f} s from the write{}", seconds, searchable ? "" : ", not found"),
                  "<= 10 s", searchable && seconds <= 10);
      {
        auto connection = pool->acquire();
        connection->prepare("DELETE FROM transcripts WHERE meeting_id = ?").bind_all(id).run();
        connection->prepare("DELETE FROM meetings WHERE id = ?").bind_all(id).run();
      }
      (void)ms::sync_index(*pool, {.workers = 1, .on_thread_start = {}});
    }

    // For comparison: every matching chunk scored by SQLite, for five words of either group.
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;
    for (const auto* group : {&words.common, &words.rare}) {
      // A pair for each word, the two taking turns, the first of each pair alternating.
      std::vector<double> bare, ours;
      bench::take_turns(static_cast<int>(std::min<std::size_t>(5, group->size())), [&](int i, bool ranked) {
        const auto& word = (*group)[static_cast<std::size_t>(i) * group->size() / 5];
        if (!ranked) {
          bare.push_back(bare_query_ms(handle, *ms::join_terms_or(ms::extract_query_terms(word))));
          return true;
        }
        auto at = Clock::now();
        (void)ms::query_meetings(tovrinax::InterfaceLanguage::en, *pool, word, no_dates, today);
        ours.push_back(ms_since(at));
        return true;
      });
      const auto ratios = bench::pair_ratios(ours, bare);
      goals.show(group == &words.common ? "5 common words: every chunk scored / ours" : "5 rare words: every chunk scored / ours",
                 fmt::format("median {:.1f} ms / {:.1f} ms; ours / every chunk scored, median of pairs {:.2f}x ({})",
                             median(bare), median(ours), bench::median(ratios), bench::pairs_spread(ratios)));
    }
    sqlite3_close(handle);
    pool->close();
  }
  if (!kept) fs::remove_all(folder);
  return goals.exit_status();
}
