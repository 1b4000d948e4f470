// Round trips over the loopback bridge beside a bare HTTP server, and the time from process start
// to the first answer.
//   bridge_bench [PATH_TO_TOVRINAX]
// The bare server is the bench's own: one thread on the loopback that accepts a connection, reads
// each request's head and its small JSON body and answers a small JSON in one write, keeping the
// connection. The same client (keep-alive, no delay, the same token and body) calls it, the
// bridge with a command that runs at once, the bridge with a command that runs as a task, and the
// bridge with a request that reaches no command (a missing file), in rounds of blocks whose order
// turns each round. Judged: the median of the rounds' ratios of the at-once call's p50 to the bare
// server's, and with a program path the start to the first answered command.
#include "goals.hpp"

#include "core/app.hpp"
#include "core/http_bridge.hpp"
#include "core/runtime.hpp"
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

double startup_ms(const char* program) {
  char folder[] = "/tmp/tovrinax-bench-XXXXXX";
  std::filesystem::path root = ::mkdtemp(folder);
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  std::string data = "XDG_DATA_HOME=" + (root / "data").string();
  std::string run = "XDG_RUNTIME_DIR=" + (root / "run").string();
  std::string home = "HOME=" + root.string();
  char* env[] = {data.data(), run.data(), home.data(), nullptr};
  char headless[] = "--headless";
  char* argv[] = {const_cast<char*>(program), headless, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, env) != 0) return -1;
  auto bridge_file = root / "run" / "com.tovrinax.app" / "bridge.json";
  double elapsed = -1;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    std::ifstream in(bridge_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!text.empty()) {
      auto info = Json::parse(text);
      httplib::Client client("127.0.0.1", info["port"].get<int>());
      client.set_default_headers({{"Authorization", "Bearer " + info["token"].get<std::string>()}});
      auto answer = client.Post("/ipc/invoke", R"({"cmd":"plugin:app|version","args":{}})", "application/json");
      if (answer && answer->status == 200) {
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return elapsed;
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
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) starts.push_back(startup_ms(argv[1]));
    std::sort(starts.begin(), starts.end());
    goals.judge("process start to first answered command",
                fmt::format("{:.1f} ms median (5 starts, min {:.1f}, max {:.1f})", starts[2], starts.front(),
                            starts.back()),
                "<= 100 ms median", starts[2] <= 100);
  }
  return goals.exit_status();
}
