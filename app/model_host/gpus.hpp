// The NVIDIA graphics cards of this computer and their memory, as nvidia-smi reports them. A
// computer without nvidia-smi, or whose nvidia-smi fails, has no card as far as these say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::model_host {

struct NvidiaGpu {
  std::uint32_t index = 0;
  std::string name;
  std::uint64_t memory_free_mib = 0;
  std::uint64_t memory_total_mib = 0;
  bool operator==(const NvidiaGpu&) const = default;
};

struct GpuUsage {
  std::uint32_t index = 0;
  std::uint64_t memory_free_mib = 0;
  std::uint64_t memory_total_mib = 0;
  std::uint32_t utilization = 0;  // percent; 0 when it does not read
  bool operator==(const GpuUsage&) const = default;
};

// "index, name, memory.free, memory.total"; none when a number does not read.
std::optional<NvidiaGpu> parse_gpu_csv_line(std::string_view line);
// Blocking (one nvidia-smi run). Never fails: empty instead.
std::vector<NvidiaGpu> list_nvidia_gpus();

// "index, memory.free, memory.total, utilization.gpu" of every card. Blocking; never fails.
std::vector<GpuUsage> query_gpu_usage();
std::vector<GpuUsage> parse_gpu_usage(std::string_view output);

}  // namespace tovrinax::model_host
