// Database figures: the full migration of an empty file, and the delete of one meeting with all it
// cascades into, in a library of 10,000 meetings of 100 transcript segments each. Each reports,
// as "x_baseline", the median over the iterations of its time over a baseline's measured in the
// same iteration, the two taking turns (the first alternating from iteration to iteration): for
// the migration a file that receives one small table, for the delete a meeting with nothing hung
// on it.
#include "goals.hpp"

#include "database/database.hpp"
#include "database/migrator.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace tovrinax::database;
using Clock = std::chrono::steady_clock;

constexpr int library_meetings = 10'000;
constexpr int segments_per_meeting = 100;

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name)
      : path_(fs::temp_directory_path() / fmt::format("tovrinax-bench-{}-{}", name, ::getpid())) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<ConnectionPool> empty_database(const fs::path& file) {
  fs::remove(file);
  Connection::open(file, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
  return ConnectionPool::create(PoolOptions{.path = file});
}

// The pairs' ratios of every iteration, their median reported.
void report_ratio(benchmark::State& state, const std::vector<double>& measured, const std::vector<double>& baseline) {
  state.counters["x_baseline"] = bench::median(bench::pair_ratios(measured, baseline));
}

void BM_full_migration(benchmark::State& state) {
  ScratchFolder folder("migration");
  const auto baseline_list = std::vector<Migration>{make_migration(1, "one table", "CREATE TABLE t (id TEXT PRIMARY KEY);")};
  std::vector<double> measured, baseline;
  int iteration = 0;
  auto migrate = [&](bool full) {
    auto pool = empty_database(folder.path() / (full ? "full.sqlite" : "baseline.sqlite"));
    auto start = Clock::now();
    run_migrations(*pool, full ? migrations() : baseline_list);
    (full ? measured : baseline).push_back(seconds_since(start));
    pool->close();
  };
  for (auto _ : state) {
    const bool full_first = iteration++ % 2 == 0;
    migrate(full_first);
    migrate(!full_first);
    state.SetIterationTime(measured.back());
  }
  report_ratio(state, measured, baseline);
}
BENCHMARK(BM_full_migration)->UseManualTime()->Unit(benchmark::kMillisecond);

void insert_meeting(Connection& connection, const std::string& id, int segments) {
  connection.execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", id,
                     "Weekly sync", "2026-12-01T09:30:00+00:00");
  for (int i = 0; i < segments; ++i) {
    connection.execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
        "speaker) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 3.0, 'mic')",
        fmt::format("transcript-{}-{}", id, i), id,
        "We agreed to ship the release on Friday after the last review of the open issues.",
        fmt::format("00:{:02}:{:02}", i * 3 / 60, i * 3 % 60), i * 3.0, i * 3.0 + 3.0);
  }
}

// The library is built once per run and shared by every iteration.
struct Library {
  ScratchFolder folder{"library"};
  std::shared_ptr<DatabaseManager> manager =
      create_database_manager(folder.path() / "meeting_minutes.sqlite", folder.path() / "meeting_minutes.db");

  Library() {
    auto connection = manager->pool()->acquire();
    Transaction transaction(*connection);
    for (int m = 0; m < library_meetings; ++m) insert_meeting(*connection, fmt::format("meeting-{}", m), segments_per_meeting);
    connection->execute("DELETE FROM search_dirty");  // as after the indexer's sync
    transaction.commit();
  }
  ~Library() { manager->cleanup_database(); }
};

void BM_meeting_delete_with_cascades(benchmark::State& state) {
  static Library library;
  auto connection = library.manager->pool()->acquire();
  std::vector<double> measured, baseline;
  int next = 0;
  for (auto _ : state) {
    auto id = fmt::format("meeting-{}", next % library_meetings);
    insert_meeting(*connection, "meeting-bare", 0);
    auto remove = [&](bool full) {
      auto start = Clock::now();
      connection->execute("DELETE FROM meetings WHERE id = ?1", full ? id : std::string("meeting-bare"));
      (full ? measured : baseline).push_back(seconds_since(start));
    };
    const bool full_first = next++ % 2 == 0;
    remove(full_first);
    remove(!full_first);
    state.SetIterationTime(measured.back());

    Transaction refill(*connection);  // the library keeps its size
    insert_meeting(*connection, id, segments_per_meeting);
    connection->execute("DELETE FROM search_dirty");
    refill.commit();
  }
  report_ratio(state, measured, baseline);
}
BENCHMARK(BM_meeting_delete_with_cascades)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
