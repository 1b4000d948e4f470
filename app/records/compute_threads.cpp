#include "records/compute_threads.hpp"

#include "records/whole_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <strings.h>
#include <time.h>

namespace tovrinax {

ThreadWaits thread_waits(const char* wait_policy, const char* spin_count) {
  if (!wait_policy || spin_count) return ThreadWaits::spinning;
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::string_view policy(wait_policy);
  const auto first = policy.find_first_not_of(blanks);
  if (first == std::string_view::npos) return ThreadWaits::spinning;
  const std::string word(policy.substr(first, policy.find_last_not_of(blanks) - first + 1));
  return ::strcasecmp(word.c_str(), "passive") == 0 ? ThreadWaits::asleep : ThreadWaits::spinning;
}

ThreadWaits thread_waits_of_this_process() {
  return thread_waits(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"));
}

ComputeThreads::ComputeThreads(int usual, std::optional<int> start, ThreadWaits waits)
    : usual_(std::max(usual, 1)),
      now_(waits == ThreadWaits::asleep ? usual_ : std::clamp(start.value_or(usual_), 1, usual_)),
      waits_(waits) {}

ComputeThreads ComputeThreads::for_this_process(int usual) {
  const ThreadWaits waits = thread_waits_of_this_process();
  if (waits == ThreadWaits::asleep) return ComputeThreads(usual, std::nullopt, waits);
  return ComputeThreads(usual, idle_processors_now(), waits);
}

void ComputeThreads::ran(int threads, std::chrono::nanoseconds wall, std::chrono::nanoseconds processor) {
  if (waits_ == ThreadWaits::asleep || wall < std::chrono::milliseconds(50) || threads < 1) return;
  const double share = static_cast<double>(processor.count()) / (static_cast<double>(wall.count()) * threads);
  if (share < 0.5) {
    now_ = std::max(1, static_cast<int>(threads * share));
  } else if (share >= 0.85 && now_ < usual_) {
    ++now_;
  }
}

std::chrono::nanoseconds ComputeThreads::process_processor_time() {
  timespec now{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::optional<ProcessorTicks> parse_processor_ticks(std::string_view proc_stat) {
  ProcessorTicks ticks;
  bool summed = false;
  while (!proc_stat.empty()) {
    auto end = proc_stat.find('\n');
    auto line = proc_stat.substr(0, end);
    proc_stat = end == std::string_view::npos ? std::string_view() : proc_stat.substr(end + 1);
    if (!line.starts_with("cpu")) continue;
    if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
      ++ticks.processors;
      continue;
    }
    // cpu  user nice system idle iowait irq softirq steal [guest guest_nice, already in user and nice]
    std::istringstream fields{std::string(line.substr(3))};
    unsigned long long value = 0;
    int field = 0;
    for (; field < 8 && fields >> value; ++field) {
      ticks.total += value;
      if (field == 3 || field == 4) ticks.idle += value;
    }
    if (field < 4) return std::nullopt;
    summed = true;
  }
  if (!summed || ticks.processors == 0) return std::nullopt;
  return ticks;
}

int idle_processors(const ProcessorTicks& before, const ProcessorTicks& after) {
  if (after.total <= before.total || after.idle < before.idle) return 0;
  const double idle = static_cast<double>(after.idle - before.idle) / static_cast<double>(after.total - before.total);
  return static_cast<int>(std::lround(std::min(idle, 1.0) * after.processors));
}

namespace {

std::optional<ProcessorTicks> read_processor_ticks() {
  auto text = read_file("/proc/stat");
  if (!text) return std::nullopt;
  return parse_processor_ticks(*text);
}

}  // namespace

std::optional<int> idle_processors_now(std::chrono::milliseconds sample) {
  auto before = read_processor_ticks();
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(sample);
  auto after = read_processor_ticks();
  if (!after) return std::nullopt;
  return idle_processors(*before, *after);
}

}  // namespace tovrinax
