// tovrinax-mcp on a small and a large library: the same tool calls to a server on each, in turns,
// and how much longer the large library makes them. A page of meetings and a search answer are the
// same size whatever the library holds, so their time should hardly grow with it.
//
//   mcp_bench PATH_TO_TOVRINAX_MCP [SMALL (1000) [LARGE (100000) [SEGMENTS (100)]]]
//
// The libraries are those of meeting_search_bench (generated, indexed by the program's own index
// writer, term lists made), so with BENCH_LIBRARY=DIR the two benchmarks share them; without, they
// are made in the temporary folder and removed. Pin it (`taskset`) on a shared machine.
#include "database/embedded_migrations.hpp"
#include "database/migrator.hpp"
#include "goals.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/term_lists.hpp"
#include "search_library.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace db = tovrinax::database;
namespace ms = tovrinax::meeting_search;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int pairs = 15;
constexpr double growth_goal = 2.0;

using bench::ms_since;

// The library of this size in `folder`, made unless a complete one is there; migrated to this
// build's schema either way (a kept library may come from an older build). A kept library whose
// upgrade queued its meetings (a change of the index's words makes the index anew) is indexed
// first, and its term lists made where they are due (meeting_search_bench keeps the library of a
// tenth of its meetings without them), as the program does in the background: the server would
// otherwise answer from its look at the newest queued meetings alone, the same few whatever the
// library holds, or score every chunk of a common word.
fs::path ready_library(const fs::path& folder, int meetings, int segments, bench::Goals& goals) {
  auto file = bench::search_library_file(folder, meetings, segments);
  const auto mark = bench::ready_mark_of(file);
  const bool reuse = fs::exists(file) && fs::exists(mark);
  if (!reuse) {
    fs::remove(file);
    fs::remove(file.string() + "-wal");
    db::Connection::open(file, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
  }
  auto pool = db::ConnectionPool::create({.path = file});
  db::run_migrations(*pool, db::migrations());
  bool queued = !reuse;
  if (reuse) {
    auto connection = pool->acquire();
    auto rows = connection->query("SELECT EXISTS (SELECT 1 FROM search_dirty)");
    queued = rows.step() && rows.get<std::int64_t>(0) != 0;
  }
  const bool lists_due = queued || ms::term_lists_due(*pool).value_or(true);
  auto start = Clock::now();
  if (!reuse) bench::generate_search_library(*pool, meetings, segments);
  if (queued) {
    const std::size_t workers = std::min<std::size_t>(std::max<std::size_t>(1, bench::processors() - 1), 6);
    if (auto synced = ms::sync_index(*pool, {.workers = workers, .on_thread_start = {}}); !synced) {
      std::fprintf(stderr, "indexing failed: %s\n", synced.error().c_str());
      std::exit(2);
    }
  }
  if (lists_due) {
    if (auto lists = ms::make_term_lists(*pool, {}); !lists) {
      std::fprintf(stderr, "term lists failed: %s\n", lists.error().c_str());
      std::exit(2);
    }
    goals.show(fmt::format("library of {} meetings", meetings).c_str(),
               fmt::format("{} in {:.1f} s",
                           !reuse   ? "generated and indexed"
                           : queued ? "kept, its meetings queued by its upgrade indexed and term lists made"
                                    : "kept, term lists made",
                           ms_since(start) / 1000));
  }
  if (!reuse) {
    if (std::FILE* made = std::fopen(mark.c_str(), "w")) std::fclose(made);
  }
  pool->close();
  return file;
}

// A server on one library, spoken to as an assistant's client does: a JSON-RPC message a line on
// its standard input, its answer a line on its standard output.
class Server {
 public:
  Server(const char* program, const fs::path& library) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addclose(&actions, to[1]);
    posix_spawn_file_actions_addclose(&actions, from[0]);
    std::string db = library.string();
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("--db"), db.data(), nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "could not start %s\n", program);
      std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
    exchange({{"method", "initialize"},
              {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                          {"clientInfo", {{"name", "mcp_bench"}, {"version", "1"}}}}}});
    send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
  ~Server() {
    ::close(in_);
    ::close(out_);
    waitpid(pid_, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The tool's answer object; a failed call ends the benchmark.
  Json call(const std::string& tool, const Json& arguments) {
    auto reply = exchange({{"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}});
    const auto& result = reply["result"];
    if (!result.is_object() || result.value("isError", true)) {
      std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), reply.dump().substr(0, 300).c_str());
      std::exit(2);
    }
    return Json::parse(result["content"][0]["text"].get<std::string>());
  }

 private:
  void send(const Json& message) {
    auto line = message.dump() + "\n";
    for (std::string_view left = line; !left.empty();) {
      auto n = ::write(in_, left.data(), left.size());
      if (n <= 0) std::abort();
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  Json exchange(Json request) {
    request["jsonrpc"] = "2.0";
    request["id"] = ++id_;
    send(request);
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        auto line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return Json::parse(line);
      }
      char buffer[1 << 16];
      auto n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        std::fprintf(stderr, "the server ended\n");
        std::exit(2);
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::int64_t id_ = 0;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcp_bench PATH_TO_TOVRINAX_MCP [SMALL [LARGE [SEGMENTS]]]\n");
    return 2;
  }
  const char* program = argv[1];
  const int small = argc > 2 ? std::atoi(argv[2]) : 1'000;
  const int large = argc > 3 ? std::atoi(argv[3]) : 100'000;
  const int segments = argc > 4 ? std::atoi(argv[4]) : 100;
  const char* kept = std::getenv("BENCH_LIBRARY");
  auto folder = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("tovrinax-mcp-bench-{}", ::getpid());
  fs::create_directories(folder);
  bench::Goals goals;
  const auto small_file = ready_library(folder, small, segments, goals);
  const auto large_file = ready_library(folder, large, segments, goals);

  // A question of a word in most chunks and one in a few hundred, as an assistant asks it.
  std::mt19937 random(bench::library_seed);
  const bench::Vocabulary vocabulary(random);
  const std::string question = vocabulary.ranked(3) + " " + vocabulary.ranked(400);
  struct Call {
    const char* what;
    std::string tool;
    Json arguments;
  };
  const std::vector<Call> calls = {
      {"list_meetings, the first page", "list_meetings", Json::object()},
      {"list_meetings, offset 900", "list_meetings", {{"offset", 900}}},
      {"search_meetings, two words", "search_meetings", {{"query", question}}},
  };
  std::printf("libraries: %d and %d meetings x %d lines; question \"%s\"\n", small, large, segments, question.c_str());
  {
    Server on_small(program, small_file), on_large(program, large_file);
    for (const auto& call : calls) {
      // Both answer the same way first: a full page (the offset within the small library too), hits.
      for (auto* server : {&on_small, &on_large}) {
        auto answer = server->call(call.tool, call.arguments);
        const bool full = call.tool == "list_meetings" ? answer["returned"] == 20 : !answer["hits"].empty();
        if (!full) {
          std::fprintf(stderr, "%s: an answer without rows: %s\n", call.what, answer.dump().substr(0, 300).c_str());
          return 2;
        }
        for (int warm = 0; warm < 2; ++warm) (void)server->call(call.tool, call.arguments);
      }
      std::vector<double> on_large_ms, on_small_ms;
      bench::take_turns(pairs, [&](int, bool large_side) {
        auto& server = large_side ? on_large : on_small;
        auto start = Clock::now();
        (void)server.call(call.tool, call.arguments);
        (large_side ? on_large_ms : on_small_ms).push_back(ms_since(start));
        return true;
      });
      const auto ratios = bench::pair_ratios(on_large_ms, on_small_ms);
      const double growth = bench::median(ratios);
      goals.judge(call.what,
                  fmt::format("{:.2f} ms at {}, {:.2f} ms at {}: {:.2f}x", bench::median(on_large_ms), large,
                              bench::median(on_small_ms), small, growth),
                  "<= 2x the small library's", growth <= growth_goal);
      goals.show("  pairs", bench::pairs_spread(ratios));
    }
  }
  if (!kept) fs::remove_all(folder);
  return goals.exit_status();
}
