// Round trips over the loopback bridge and the time from process start to the first answer.
//   bridge_bench [PATH_TO_TOVRINAX]
// Reports the median and 99th percentile of 10,000 calls of a command that runs at once, against
// a baseline of the same number of authorized requests that never reach the dispatcher (a missing
// file: the cost of HTTP alone), the two taking turns in ten blocks a side, the first of each pair
// of blocks alternating; and the start-up time when a program path is given.
#include "goals.hpp"

#include "core/app.hpp"
#include "core/http_bridge.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/windows.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
  auto bridge = HttpBridge::start(app, nullptr);
  const auto& info = bridge->info();
  httplib::Client client("127.0.0.1", info.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_default_headers({{"Authorization", "Bearer " + info.token}});

  const int calls = std::getenv("BENCH_CALLS") ? std::atoi(std::getenv("BENCH_CALLS")) : 10'000;
  std::string body = R"({"cmd":"cpu_physical_cores","args":{}})";
  std::vector<double> baseline_samples, invoke_samples;
  constexpr int blocks = 10;
  bench::take_turns(blocks, [&](int block, bool invoking) {
    const int count = calls / blocks + (block < calls % blocks ? 1 : 0);
    if (!invoking) {
      measure(count, [&] { client.Get("/no-such-file"); }, baseline_samples);
      return true;
    }
    measure(count, [&] {
      auto answer = client.Post("/ipc/invoke", body, "application/json");
      if (!answer || answer->status != 200) std::abort();
    }, invoke_samples);
    return true;
  });
  const Stats baseline = stats_of(std::move(baseline_samples)), invoke = stats_of(std::move(invoke_samples));
  std::printf("bridge round trip, %d calls of an at-once command: median %.1f us, p99 %.1f us\n", calls,
              invoke.median_us, invoke.p99_us);
  std::printf("baseline (an authorized request, no dispatch):   median %.1f us, p99 %.1f us\n", baseline.median_us,
              baseline.p99_us);
  std::printf("ratio to baseline: median %.2f, p99 %.2f\n", invoke.median_us / baseline.median_us,
              invoke.p99_us / baseline.p99_us);
  bridge->stop();
  bench::Goals goals;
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
