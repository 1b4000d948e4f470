// Round trips over the loopback bridge beside a bare HTTP server, and the time from process start
// to the first answer.
//   bridge_bench [PATH_TO_TOVRINAX [MEETINGS (100000) [SEGMENTS (100)]]]
// The bare server is the bench's own: one thread on the loopback that accepts a connection, reads
// each request's head and its small JSON body and answers a small JSON in one write, keeping the
// connection. The same client (keep-alive, no delay, the same token and body) calls it, the
// bridge with a command that runs at once, the bridge with a command that runs as a task, and the
// bridge with a request that reaches no command (a missing file), in rounds of blocks whose order
// turns each round. Judged: the median of the rounds' ratios of the at-once call's p50 to the bare
// server's, and with a program path the start to the first answered command, with an empty library
// and with one of MEETINGS (100,000) meetings of SEGMENTS (100) lines, the two taking turns.
//   BENCH_LIBRARY=FOLDER keeps the generated library there for the next run of the same size.
#include "goals.hpp"
#include "search_library.hpp"

#include "core/app.hpp"
#include "core/http_bridge.hpp"
#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "database/database.hpp"
#include "database/library_index.hpp"
#include "meeting_search/index.hpp"
#include "platform/desktop/windows.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <string_view>
#include <thread>

using namespace tovrinax;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median_us;
  double p99_us;
};

// Times `count` calls of `once` into `samples`.
void measure(int count, const std::function<void()>& once, std::vector<double>& samples) {
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    once();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

Stats stats_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// What a user would write for the same exchange with no framework: a blocking loop on one thread,
// a connection at a time, the request's head and Content-Length body read, the answer sent in one
// write, the connection kept for the next request.
class BareServer {
 public:
  BareServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error(std::string("bare server: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~BareServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void run() {
    for (;;) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int on = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      serve(connection);
      ::close(connection);
    }
  }

  static void serve(int connection) {
    static constexpr std::string_view answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n{\"ok\":true,\"value\":4}";
    std::string buffer;
    std::array<char, 16 * 1024> chunk;
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!receive(connection, buffer, chunk)) return;
      std::size_t body = 0;
      std::string head = buffer.substr(0, head_end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto field = head.find("\r\ncontent-length:"); field != std::string::npos)
        body = std::strtoul(head.c_str() + field + 17, nullptr, 10);
      while (buffer.size() < head_end + 4 + body)
        if (!receive(connection, buffer, chunk)) return;
      buffer.erase(0, head_end + 4 + body);
      if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    }
  }

  static bool receive(int connection, std::string& buffer, std::array<char, 16 * 1024>& chunk) {
    for (;;) {
      auto got = ::recv(connection, chunk.data(), chunk.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
      return true;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A client as the pages' calls have it: one kept-alive connection that shows the token.
std::unique_ptr<httplib::Client> client_of(int port, const std::string& token) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  client->set_default_headers({{"Authorization", "Bearer " + token}});
  return client;
}

namespace fs = std::filesystem;

// A data folder below `root` holding a library of `meetings` meetings of `segments` lines, with
// every index and stored figure the program keeps already built, so that a start finds nothing
// left to catch up on; kept when `root` is, and made again only when no complete one is there.
fs::path ready_library_root(const fs::path& root, int meetings, int segments) {
  auto folder = root / fmt::format("program-library-{}x{}", meetings, segments);
  auto database_path = folder / "data" / "com.tovrinax.app" / database::database_file_name;
  const auto mark = bench::ready_mark_of(database_path);
  if (fs::exists(database_path) && fs::exists(mark)) return folder;
  fs::remove_all(folder);
  auto start = Clock::now();
  {
    auto manager = database::create_database_manager(database_path, folder / "none.db");
    manager->cleanup_database();  // the indexes are built below, on every processor given
  }
  auto pool = database::ConnectionPool::create({.path = database_path});
  bench::generate_search_library(*pool, meetings, segments);
  database::build_transcript_index(*pool, {});
  database::prepare_meeting_durations(*pool);
  database::build_kept_meeting_ends(*pool, {});
  const std::size_t workers = std::min<std::size_t>(std::max<std::size_t>(1, bench::processors() - 1), 6);
  if (auto synced = meeting_search::sync_index(*pool, {.workers = workers, .on_thread_start = {}}); !synced) {
    std::fprintf(stderr, "indexing failed: %s\n", synced.error().c_str());
    std::exit(2);
  }
  pool->close();
  std::printf("library of %d meetings x %d lines generated and indexed in %.1f s\n", meetings, segments,
              bench::ms_since(start) / 1000);
  if (std::FILE* made = std::fopen(mark.c_str(), "w")) std::fclose(made);
  return folder;
}

struct Started {
  double first_answer_ms = -1;
  double idle_mb = 0;  // resident memory two seconds after the first answer (when asked)
  int idle_threads = 0;
};

void read_idle_figures(pid_t pid, Started& started) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) started.idle_mb = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("Threads:")) started.idle_threads = std::stoi(line.substr(8));
  }
}

// Starts the program headless on the data folder below `library` (an empty one when not given),
// times it to its first answered command and stops it.
Started start_program(const char* program, const std::optional<fs::path>& library, bool idle_figures) {
  char folder[] = "/tmp/tovrinax-bench-XXXXXX";
  fs::path root = ::mkdtemp(folder);
  fs::path data = library ? *library / "data" : root / "data";
  fs::create_directories(data);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  std::string data_variable = "XDG_DATA_HOME=" + data.string();
  std::string run = "XDG_RUNTIME_DIR=" + (root / "run").string();
  std::string home = "HOME=" + root.string();
  char* env[] = {data_variable.data(), run.data(), home.data(), nullptr};
  char headless[] = "--headless";
  char* argv[] = {const_cast<char*>(program), headless, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  Started started;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, env) != 0) return started;
  posix_spawn_file_actions_destroy(&actions);
  auto bridge_file = root / "run" / "com.tovrinax.app" / "bridge.json";
  while (Clock::now() - start < std::chrono::seconds(20)) {
    std::ifstream in(bridge_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!text.empty()) {
      auto info = Json::parse(text);
      httplib::Client client("127.0.0.1", info["port"].get<int>());
      client.set_default_headers({{"Authorization", "Bearer " + info["token"].get<std::string>()}});
      auto answer = client.Post("/ipc/invoke", R"({"cmd":"plugin:app|version","args":{}})", "application/json");
      if (answer && answer->status == 200) {
        started.first_answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (idle_figures && started.first_answer_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    read_idle_figures(pid, started);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  return started;
}

std::string starts_text(std::vector<double> starts) {
  std::sort(starts.begin(), starts.end());
  return fmt::format("{:.1f} ms median ({} starts, min {:.1f}, max {:.1f})", bench::median(starts), starts.size(),
                     starts.front(), starts.back());
}

}  // namespace

int main(int argc, char** argv) {
  auto app = std::make_shared<App>(build_app_config(), std::vector<std::string>{"bench"},
                                   std::shared_ptr<platform::WindowSystem>(platform::make_headless_window_system()),
                                   std::make_shared<Runtime>());
  app->commands().add("cpu_physical_cores", RunMode::at_once, [](CommandContext&) -> Json { return 4; });
  app->commands().add("cpu_physical_cores_task", RunMode::task, [](CommandContext&) -> Json { return 4; });
  auto bridge = HttpBridge::start(app, nullptr);
  const auto& info = bridge->info();
  BareServer bare;

  struct Side {
    const char* name;
    std::unique_ptr<httplib::Client> client;
    std::function<void(httplib::Client&)> once;
    std::vector<double> samples;  // every call's time, µs
    std::vector<double> block_p50;
  };
  auto post = [](const char* body) {
    return [body](httplib::Client& client) {
      auto answer = client.Post("/ipc/invoke", body, "application/json");
      if (!answer || answer->status != 200) std::abort();
    };
  };
  std::vector<Side> sides;
  sides.push_back({"bare server", client_of(bare.port(), info.token), post(R"({"cmd":"cpu_physical_cores","args":{}})")});
  sides.push_back({"bridge, a command run at once", client_of(info.port, info.token),
                   post(R"({"cmd":"cpu_physical_cores","args":{}})")});
  sides.push_back({"bridge, a command run as a task", client_of(info.port, info.token),
                   post(R"({"cmd":"cpu_physical_cores_task","args":{}})")});
  sides.push_back({"bridge, a request for a missing file", client_of(info.port, info.token), [](httplib::Client& client) {
                     auto answer = client.Get("/no-such-file");
                     if (!answer || answer->status != 404) std::abort();
                   }});

  const int calls = std::getenv("BENCH_CALLS") ? std::max(1, std::atoi(std::getenv("BENCH_CALLS"))) : 10'000;
  constexpr int rounds = 10;
  // One untimed block a side first: the connections, the server threads and the caches warm.
  for (auto& side : sides) {
    std::vector<double> ignored;
    measure(std::max(1, calls / rounds / 10), [&] { side.once(*side.client); }, ignored);
  }
  for (int round = 0; round < rounds; ++round) {
    const int count = calls / rounds + (round < calls % rounds ? 1 : 0);
    for (std::size_t turn = 0; turn < sides.size(); ++turn) {
      Side& side = sides[(turn + static_cast<std::size_t>(round)) % sides.size()];
      std::vector<double> block;
      measure(count, [&] { side.once(*side.client); }, block);
      side.block_p50.push_back(bench::median(block));
      side.samples.insert(side.samples.end(), block.begin(), block.end());
    }
  }

  bench::Goals goals;
  std::printf("%d calls a side in %d rounds of a block each, the order turning each round\n", calls, rounds);
  for (const auto& side : sides) {
    const Stats stats = stats_of(side.samples);
    goals.show(side.name, fmt::format("p50 {:.1f} us, p99 {:.1f} us", stats.median_us, stats.p99_us));
  }
  auto ratios_to_bare = [&](const Side& side) { return bench::pair_ratios(side.block_p50, sides[0].block_p50); };
  const auto at_once = ratios_to_bare(sides[1]);
  goals.judge("bridge call beside the bare server, p50",
              fmt::format("{:.2f}x ({})", bench::median(at_once), bench::pairs_spread(at_once)), "<= 2.0x",
              bench::median(at_once) <= 2.0);
  for (std::size_t i = 2; i < sides.size(); ++i) {
    const auto ratios = ratios_to_bare(sides[i]);
    goals.show(fmt::format("  {}", sides[i].name).c_str(),
               fmt::format("{:.2f}x the bare server ({})", bench::median(ratios), bench::pairs_spread(ratios)));
  }
  sides.clear();
  bridge->stop();
  if (argc > 1) {
    const int meetings = argc > 2 ? std::atoi(argv[2]) : 100'000;
    const int segments = argc > 3 ? std::atoi(argv[3]) : 100;
    const char* kept = std::getenv("BENCH_LIBRARY");
    fs::path root = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("tovrinax-bridge-bench-{}", ::getpid());
    fs::create_directories(root);
    const auto library = ready_library_root(root, meetings, segments);
    // The two libraries take turns, the first of each pair alternating, after one start of each
    // that warms the page cache.
    (void)start_program(argv[1], std::nullopt, false);
    (void)start_program(argv[1], library, false);
    std::vector<double> empty, large;
    bench::take_turns(7, [&](int, bool large_side) {
      auto started = start_program(argv[1], large_side ? std::optional(library) : std::nullopt, false);
      (large_side ? large : empty).push_back(started.first_answer_ms);
      return started.first_answer_ms >= 0;
    });
    auto idle = start_program(argv[1], library, true);
    if (empty.size() < 7 || large.size() < 7 || idle.first_answer_ms < 0) {
      std::fprintf(stderr, "the program did not answer within 20 s\n");
      return 2;
    }
    goals.judge("process start to first answered command, empty library", starts_text(empty), "<= 100 ms median",
                bench::median(empty) <= 100);
    goals.judge(fmt::format("  the same, {} meetings", meetings).c_str(), starts_text(large), "<= 20 ms median",
                bench::median(large) <= 20);
    goals.judge("  idle two seconds later", fmt::format("{:.1f} MB, {} threads", idle.idle_mb, idle.idle_threads),
                "<= 32 MB, <= 24 threads", idle.idle_mb <= 32 && idle.idle_threads <= 24);
    if (!kept) fs::remove_all(root);
  }
  return goals.exit_status();
}
