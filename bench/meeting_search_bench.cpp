// Meeting search over a large library: a generated library (MEETINGS × SEGMENTS transcript lines,
// 100,000 × 100 by default) is indexed by the program's own index writer (the catch-up after an
// upgrade, timed), then each query runs through `query_meetings` (the command's body: queue check,
// terms, ranked FTS5 query, rescoring, snippets) and, as the baseline, as the bare FTS5 query on
// the same file straight through libsqlite3. Goals: p50 at most 1.5 × the baseline's p50 and at most
// 50 ms. Prints each figure with its goal and "met" or "NOT MET"; exits 1 when a goal is missed.
//
//   meeting_search_bench [MEETINGS [SEGMENTS]]     (BENCH_LIBRARY: folder for the library file)
#include "database/database.hpp"
#include "database/pool.hpp"
#include "database/sqlite.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/text_analysis.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ms = tovrinax::meeting_search;
using Clock = std::chrono::steady_clock;

constexpr int runs_per_query = 21;
constexpr double ratio_goal = 1.5;
constexpr double time_goal_ms = 50;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const std::vector<std::string> words = {"budget", "review", "customer", "release", "schedule", "design", "risk",
                                        "deadline", "contract", "pricing", "預算", "會議", "客戶", "下週", "產品",
                                        "市場", "銷售", "計畫", "團隊", "審核"};

void generate(tovrinax::database::ConnectionPool& pool, int meetings, int segments) {
  auto connection = pool.acquire();
  std::mt19937 random(46);
  tovrinax::database::Transaction transaction(*connection);
  auto meeting = connection->prepare("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
  auto segment = connection->prepare(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  for (int m = 0; m < meetings; ++m) {
    auto id = fmt::format("meeting-{:06}", m);
    auto day = fmt::format("20{:02}-{:02}-{:02}T10:00:00+00:00", 20 + m * 6 / std::max(meetings, 1),
                           1 + m / 500 % 12, 1 + m % 28);
    meeting.reset();
    meeting.bind_all(id, fmt::format("Meeting {}", m), day, day);
    meeting.run();
    for (int s = 0; s < segments; ++s) {
      std::string text;
      for (int w = 0; w < 8; ++w) text += (w ? " " : "") + words[random() % words.size()];
      // One line in a thousand meetings holds a rare word: a query with few hits.
      if (s == 7) text += fmt::format(" marker{}", m % 1000);
      segment.reset();
      segment.bind_all(fmt::format("{}-{:03}", id, s), id, text, "00:00", s * 6.0, s * 6.0 + 5.5);
      segment.run();
    }
    if (m % 10000 == 9999) std::fprintf(stderr, "generated %d meetings\n", m + 1);
  }
  transaction.commit();
}

// The bare FTS5 query of the same match expression, stepping every row.
double bare_query_ms(sqlite3* db, const std::string& match) {
  auto start = Clock::now();
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT c.id, c.meeting_id, m.title, m.created_at, c.kind, c.seq, c.text, c.start_time, c.end_time, "
      "c.segment_ids, bm25(search_fts, 1.0, 0.3) AS rank FROM search_fts JOIN search_chunks c ON c.id = "
      "search_fts.rowid JOIN meetings m ON m.id = c.meeting_id WHERE search_fts MATCH ? ORDER BY rank LIMIT 80";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(statement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int c = 0; c < 11; ++c) (void)sqlite3_column_text(statement, c);
  sqlite3_finalize(statement);
  return ms_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int meetings = argc > 1 ? std::atoi(argv[1]) : 100'000;
  int segments = argc > 2 ? std::atoi(argv[2]) : 100;
  const char* base = std::getenv("BENCH_LIBRARY");
  auto folder = (base ? fs::path(base) : fs::temp_directory_path()) / fmt::format("tovrinax-search-bench-{}", ::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto file = folder / "meeting_minutes.sqlite";
  bool all_met = true;
  {
    auto manager = tovrinax::database::create_database_manager(file, folder / "none.db");
    auto& pool = *manager->pool();
    auto start = Clock::now();
    generate(pool, meetings, segments);
    std::printf("generated %d meetings x %d segments in %.1f s\n", meetings, segments, ms_since(start) / 1000);
    start = Clock::now();
    auto synced = ms::sync_index(pool);
    if (!synced) {
      std::fprintf(stderr, "indexing failed: %s\n", synced.error().c_str());
      return 2;
    }
    std::printf("index catch-up: %zu meetings in %.1f s\n", synced->indexed, ms_since(start) / 1000);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;
    std::printf("%-18s %10s %10s %8s  %s\n", "query", "p50 ms", "FTS5 ms", "ratio", "goal (<= 1.5x, <= 50 ms)");
    for (const char* query : {"marker42", "budget deadline", "預算", "預算 審核", "what did the customer say about pricing"}) {
      auto terms = ms::extract_query_terms(query);
      auto match = ms::join_terms_or(terms);
      std::vector<double> ours, bare;
      for (int run = 0; run < runs_per_query; ++run) {
        auto at = Clock::now();
        auto result = ms::query_meetings(pool, query, {.infer_dates = false}, ms::local_today());
        ours.push_back(ms_since(at));
        if (!result) return 2;
        bare.push_back(bare_query_ms(db, *match));
      }
      double p50 = median(ours), base_p50 = median(bare);
      bool met = p50 <= ratio_goal * base_p50 && p50 <= time_goal_ms;
      all_met = all_met && met;
      std::printf("%-18.18s %10.2f %10.2f %7.2fx  %s\n", query, p50, base_p50, p50 / base_p50, met ? "met" : "NOT MET");
    }
    sqlite3_close(db);
  }
  fs::remove_all(folder);
  return all_met ? 0 : 1;
}
