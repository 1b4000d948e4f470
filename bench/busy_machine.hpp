// Load of a bench's own making, and the machine's load to print beside a figure.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The processors the bench may run on (its affinity).
inline int processors_of_the_bench() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

// `per_processor` spinning threads for each processor the bench may use, until the object goes:
// other programs' work on the bench's processors.
class Spinners {
 public:
  explicit Spinners(int per_processor) {
    const int count = per_processor * processors_of_the_bench();
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
        sink_ += x;
      });
  }
  ~Spinners() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  int threads() const { return static_cast<int>(threads_.size()); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// The machine's load averages over 1, 5 and 15 minutes.
inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  return fmt::format("{:.1f} {:.1f} {:.1f} on {} processors", one, five, fifteen, ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace bench
