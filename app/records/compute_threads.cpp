#include "records/compute_threads.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <time.h>

namespace tovrinax {

ComputeThreads::ComputeThreads(int usual, std::optional<int> start)
    : usual_(std::max(usual, 1)), now_(std::clamp(start.value_or(usual_), 1, usual_)) {}

void ComputeThreads::ran(int threads, std::chrono::nanoseconds wall, std::chrono::nanoseconds processor) {
  if (wall < std::chrono::milliseconds(50) || threads < 1) return;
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
  std::ifstream file("/proc/stat");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return parse_processor_ticks(text.str());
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
