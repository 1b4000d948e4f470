// The overall processor load, from the kernel's counters in /proc/stat.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

namespace tovrinax::machine_profile {

struct CpuTimes {
  unsigned long long busy = 0;
  unsigned long long total = 0;
};

// The "cpu" line of /proc/stat: busy is everything but idle and iowait.
std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat);
// Load in percent between two readings; 0 when no time passed.
double cpu_load_percent(const CpuTimes& before, const CpuTimes& after);
// An App's readings of the processor load: each is measured from the one before it.
class CpuReadings {
 public:
  static constexpr std::string_view state_name = "CpuReadings";
  // The load since the previous call (0 on the first). Blocking (reads a file).
  double read_cpu_usage();

 private:
  std::mutex lock_;
  std::optional<CpuTimes> previous_;
};

}  // namespace tovrinax::machine_profile
