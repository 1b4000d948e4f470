/*
 * Turns the kernel's running counters into a load figure: the first line of /proc/stat becomes
 * busy and total ticks, and the load is the busy share of their growth between two readings.
 * CpuReadings keeps the last reading under its lock, so callers of one instance share the
 * measuring interval.
 */
#include "machine_profile/cpu_usage.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tovrinax::machine_profile {
namespace {

std::optional<CpuTimes> read_proc_stat() {
  std::ifstream file("/proc/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return parse_cpu_times(line);
}

}  // namespace

std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat) {
  std::istringstream stream{std::string(proc_stat.substr(0, proc_stat.find('\n')))};
  std::string label;
  if (!(stream >> label) || label != "cpu") return std::nullopt;
  CpuTimes times;
  unsigned long long value = 0;
  int column = 0;
  // user nice system idle iowait irq softirq steal (guest times are already in user and nice)
  while (column < 8 && stream >> value) {
    times.total += value;
    if (column != 3 && column != 4) times.busy += value;
    ++column;
  }
  // The columns up to idle are required; a line that ends after them still counts.
  if (column < 4) return std::nullopt;
  return times;
}

double cpu_load_percent(const CpuTimes& before, const CpuTimes& after) {
  // The counters are unsigned, so a drop would wrap to a huge difference.
  if (after.total <= before.total || after.busy < before.busy) return 0.0;
  // Example: busy 100 to 150 and total 1000 to 1200 give 50 of 200, that is 25 percent.
  double load = 100.0 * static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total);
  return std::clamp(load, 0.0, 100.0);
}

double CpuReadings::read_cpu_usage() {
  std::lock_guard hold(lock_);
  auto now = read_proc_stat();
  // The previous reading stays in place, so the next load spans the longer interval.
  if (!now) return 0.0;
  double load = previous_ ? cpu_load_percent(*previous_, *now) : 0.0;
  previous_ = now;
  return load;
}

}  // namespace tovrinax::machine_profile
