// How loaded the machine is (physical memory, processor use), whether parallel transcription may
// go on, and how many parallel workers the machine can take. The figures change only when
// `refresh_system_info` runs; readings between two refreshes give the same figures.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tovrinax::whisper {

struct SystemResources {
  float memory_used_percent = 0;
  float cpu_usage_percent = 0;
  std::optional<float> cpu_temperature_celsius;  // never measured
  std::uint64_t available_memory_mb = 0;
  std::uint64_t total_memory_mb = 0;
  std::uint64_t cpu_cores = 0;
};

struct ResourceStatus {
  bool can_proceed = true;
  bool memory_ok = true;
  bool cpu_ok = true;
  bool temperature_ok = true;
  std::vector<std::string> warnings;
};

constexpr auto record_layout(std::type_identity<ResourceStatus>) {
  using S = ResourceStatus;
  return record<S>("ResourceStatus", field<&S::can_proceed>("can_proceed"), field<&S::cpu_ok>("cpu_ok"),
                   field<&S::memory_ok>("memory_ok"), field<&S::temperature_ok>("temperature_ok"),
                   field<&S::warnings>("warnings"));
}

class SystemMonitor {
 public:
  // Reads `/proc/meminfo` and `/proc/stat` under `root` (the system's own by default).
  explicit SystemMonitor(std::filesystem::path root = "/");

  const std::uint64_t memory_per_worker_mb = 512;
  const float max_memory_percent = 70.0f;
  const float max_cpu_percent = 80.0f;
  const float max_temperature_celsius = 85.0f;
  const bool refresh_enabled = true;

  // Memory and processor figures, then 200 ms later the processor figures again: the window the
  // processor use is measured over. Readings wait meanwhile.
  void refresh_system_info();
  SystemResources read_system_resources() const;
  ResourceStatus check_resource_constraints_now() const;
  std::uint64_t calculate_safe_worker_count() const;

 private:
  struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  void refresh_memory();
  void refresh_cpu();

  std::filesystem::path root_;
  mutable std::shared_mutex lock_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t available_bytes_ = 0;
  std::vector<CpuTimes> times_;
  std::vector<float> usage_;
};

// The folder whose proc/meminfo and proc/stat the program's monitor reads: the system's own, or in
// a release candidate the one TOVRINAX_SYSTEM_ROOT names (`variable`), so that a test gives the
// program the machine's figures instead of the busy machine it runs on.
std::filesystem::path system_figures_root(const char* variable, bool release_candidate);
std::shared_ptr<SystemMonitor> new_system_monitor(bool release_candidate);
std::optional<std::string> resource_block_reason(const ResourceStatus& status);

// The figures as the pages read them: keys in byte order, each 32-bit figure widened as it is (56.78
// is written 56.779998779296875), one that is no number as null.
struct SystemFigures {
  std::uint64_t available_memory_mb = 0;
  std::uint64_t cpu_cores = 0;
  std::optional<double> cpu_temperature_celsius;
  std::optional<double> cpu_usage_percent;
  std::optional<double> memory_used_percent;
  std::uint64_t total_memory_mb = 0;
};
constexpr auto record_layout(std::type_identity<SystemFigures>) {
  using F = SystemFigures;
  return record<F>("SystemFigures", field<&F::available_memory_mb>("available_memory_mb"),
                   field<&F::cpu_cores>("cpu_cores"), field<&F::cpu_temperature_celsius>("cpu_temperature_celsius"),
                   field<&F::cpu_usage_percent>("cpu_usage_percent"),
                   field<&F::memory_used_percent>("memory_used_percent"),
                   field<&F::total_memory_mb>("total_memory_mb"));
}
SystemFigures system_figures(const SystemResources& resources);
Json serialize_resource_status(const ResourceStatus& status);

}  // namespace tovrinax::whisper
