/*
 * Turns the text of proc/meminfo and proc/stat into load figures, and those into a go-ahead
 * verdict and a worker count. The refresh methods parse the files and store the results in the
 * members under an exclusive lock. Readers copy the members out under a shared lock, and the
 * verdict and the worker count each work from one such copy, so their figures belong together.
 * Processor use is a difference between two reads of growing counters, so it needs an earlier read
 * to compare with.
 */
#include "whisper_engine/system_monitor.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/machine_memory.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace tovrinax::whisper {
namespace {

constexpr std::string_view system_monitor_log = "app_lib::whisper_engine::system_monitor";

// JSON has no number for NaN or infinity, so these become nullopt, which is written as null.
std::optional<double> figure(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace

// The first processor read has nothing to compare with and gives 0 % for each processor; the
// second measures only the moment between the two. A caller that wants a meaningful processor
// figure runs refresh_system_info first.
SystemMonitor::SystemMonitor(fs::path root) : root_(std::move(root)) {
  LOG_INFO(system_monitor_log, "Initializing system monitor");
  std::unique_lock lock(lock_);
  refresh_memory();
  refresh_cpu();
  refresh_memory();
  refresh_cpu();
}

fs::path system_figures_root(const char* variable, bool release_candidate) {
  return platform::system_figures_root(variable, release_candidate);
}

std::shared_ptr<SystemMonitor> new_system_monitor(bool release_candidate) {
  return std::make_shared<SystemMonitor>(system_figures_root(std::getenv("TOVRINAX_SYSTEM_ROOT"), release_candidate));
}

// Takes no lock itself: the caller must hold lock_ exclusively. If the file can't be opened or
// lacks a line, the earlier value stays, which is 0 in a new monitor.
void SystemMonitor::refresh_memory() {
  std::ifstream in(root_ / "proc" / "meminfo");
  std::string name;
  std::uint64_t value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> name >> value)) continue;
    // The colon belongs to the name because fields are split at white space. The file counts in
    // units of 1024 bytes.
    if (name == "MemTotal:") total_bytes_ = value * 1024;
    if (name == "MemAvailable:") available_bytes_ = value * 1024;
  }
}

// Like refresh_memory, it relies on the caller's exclusive lock. Each call replaces the stored
// counters, so the usage covers the time since the previous call.
void SystemMonitor::refresh_cpu() {
  std::ifstream in(root_ / "proc" / "stat");
  std::vector<CpuTimes> now;
  std::string line;
  // The summary line for all processors has a space after "cpu" and is skipped, or it would count
  // as one more core.
  while (std::getline(in, line)) {
    // One line per logical processor: "cpuN user nice system idle iowait irq softirq steal ..."
    if (!line.starts_with("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // Fields that a shorter line lacks stay 0. Columns after the eighth are not read.
    std::uint64_t values[8] = {};
    for (std::uint64_t& v : values) fields >> v;
    CpuTimes times;
    for (std::uint64_t v : values) times.total += v;
    // Idle and iowait are the time not worked: "cpu0 10 0 10 80 0 0 0 0" gives total 100 and busy
    // 20.
    times.busy = times.total - values[3] - values[4];
    now.push_back(times);
  }
  // Use stays 0 for all processors when their number differs from the last read, since the entries
  // could no longer be paired by position.
  std::vector<float> usage(now.size(), 0.0f);
  if (times_.size() == now.size()) {
    for (std::size_t i = 0; i < now.size(); ++i) {
      // These unsigned differences wrap round if a counter went backwards, so they are used only
      // after the check below, which also rules out dividing by zero. A step of 50 in total and 20
      // in busy gives 40 %.
      std::uint64_t total = now[i].total - times_[i].total;
      std::uint64_t busy = now[i].busy - times_[i].busy;
      if (now[i].total >= times_[i].total && now[i].busy >= times_[i].busy && total > 0)
        usage[i] = static_cast<float>(busy) / static_cast<float>(total) * 100.0f;
    }
  }
  times_ = std::move(now);
  usage_ = std::move(usage);
}

// The first processor read only sets the starting point; without it the use would be averaged back
// to the previous refresh. The lock is held through the sleep, so no reader sees the figures in
// between.
void SystemMonitor::refresh_system_info() {
  std::unique_lock lock(lock_);
  refresh_memory();
  refresh_cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  refresh_cpu();
}

SystemResources SystemMonitor::read_system_resources() const {
  std::shared_lock lock(lock_);
  SystemResources resources;
  float total = static_cast<float>(total_bytes_);
  // With no figures read, this and the processor average are 0/0, a NaN, which system_figures
  // passes on as null.
  resources.memory_used_percent = (total - static_cast<float>(available_bytes_)) / total * 100.0f;
  float sum = 0;
  for (float u : usage_) sum += u;
  resources.cpu_usage_percent = sum / static_cast<float>(usage_.size());
  // Shifting by 20 divides by 1024 * 1024 and drops the remainder.
  resources.available_memory_mb = available_bytes_ >> 20;
  resources.total_memory_mb = total_bytes_ >> 20;
  resources.cpu_cores = usage_.size();
  LOG_DEBUG(system_monitor_log, "Current resources: Memory: {:.1f}%, CPU: {:.1f}%, Temp: {}°C", resources.memory_used_percent,
            resources.cpu_usage_percent, resources.cpu_temperature_celsius ? fmt::format("Some({})", *resources.cpu_temperature_celsius) : "None");
  return resources;
}

// The limits are tested one by one without an early return, so several warnings can come back
// together. A figure exactly at its limit passes.
ResourceStatus SystemMonitor::check_resource_constraints_now() const {
  SystemResources resources = read_system_resources();
  ResourceStatus status;
  if (resources.memory_used_percent > max_memory_percent) {
    status.can_proceed = status.memory_ok = false;
    status.warnings.push_back(fmt::format("Memory usage too high: {:.1f}% > {:.1f}%", resources.memory_used_percent, max_memory_percent));
    LOG_WARN(system_monitor_log, "Memory constraint violated: {:.1f}%", resources.memory_used_percent);
  }
  if (resources.cpu_usage_percent > max_cpu_percent) {
    status.can_proceed = status.cpu_ok = false;
    status.warnings.push_back(fmt::format("CPU usage too high: {:.1f}% > {:.1f}%", resources.cpu_usage_percent, max_cpu_percent));
    LOG_WARN(system_monitor_log, "CPU constraint violated: {:.1f}%", resources.cpu_usage_percent);
  }
  if (resources.cpu_temperature_celsius && *resources.cpu_temperature_celsius > max_temperature_celsius) {
    status.can_proceed = status.temperature_ok = false;
    status.warnings.push_back(fmt::format("CPU temperature too high: {:.1f}°C > {:.1f}°C", *resources.cpu_temperature_celsius,
                                          max_temperature_celsius));
    LOG_WARN(system_monitor_log, "Temperature constraint violated: {:.1f}°C", *resources.cpu_temperature_celsius);
  }
  return status;
}

std::uint64_t SystemMonitor::calculate_safe_worker_count() const {
  SystemResources resources = read_system_resources();
  float by_memory = (max_memory_percent / 100.0f) * static_cast<float>(resources.available_memory_mb) /
                    static_cast<float>(memory_per_worker_mb);
  std::uint64_t memory_count = 0;
  // Converting a NaN, negative or too large float to an integer is undefined, so those are sorted
  // out before the cast. The cast rounds down: 2000 MB available gives 0.7 * 2000 / 512 = 2.73, so
  // 2 workers.
  if (std::isnan(by_memory) || by_memory < 0)
    memory_count = 0;
  else if (by_memory >= static_cast<float>(std::numeric_limits<std::uint64_t>::max()))
    memory_count = std::numeric_limits<std::uint64_t>::max();
  else
    memory_count = static_cast<std::uint64_t>(by_memory);
  std::uint64_t count = std::min(resources.cpu_cores, memory_count);
  // At least one worker is given, even when memory has room for none.
  if (count == 0) count = 1;
  count = std::min<std::uint64_t>(count, 4);
  LOG_INFO(system_monitor_log, "Calculated safe worker count: {} (memory: {}, cpu: {}, capped at 4)", count, memory_count,
           resources.cpu_cores);
  return count;
}

// Names one reason only, the first in the order memory, temperature, processor; the full list is
// in the status's warnings.
std::optional<std::string> resource_block_reason(const ResourceStatus& status) {
  if (!status.memory_ok) return std::string("Memory usage too high");
  if (!status.temperature_ok) return std::string("CPU temperature too high");
  if (!status.cpu_ok) return std::string("CPU usage too high");
  return std::nullopt;
}

SystemFigures system_figures(const SystemResources& r) {
  // Designated initialisers must follow the order in which SystemFigures declares its fields.
  return {.available_memory_mb = r.available_memory_mb,
          .cpu_cores = r.cpu_cores,
          .cpu_temperature_celsius = r.cpu_temperature_celsius ? figure(*r.cpu_temperature_celsius) : std::nullopt,
          .cpu_usage_percent = figure(r.cpu_usage_percent),
          .memory_used_percent = figure(r.memory_used_percent),
          .total_memory_mb = r.total_memory_mb};
}

Json serialize_resource_status(const ResourceStatus& s) { return to_json_value(s); }

}  // namespace tovrinax::whisper
