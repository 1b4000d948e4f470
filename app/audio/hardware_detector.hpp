// A small description of the machine, computed once: processor threads, graphics acceleration,
// memory and the resulting class. The speech engines read it to size their work. Nothing here
// probes a graphics device: acceleration is inferred from installed toolkits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::audio {

enum class GpuType { None, Metal, Cuda, Vulkan, OpenCL };
enum class PerformanceTier { Low, Medium, High, Ultra };

std::string_view gpu_type_name(GpuType type);
std::string_view performance_tier_name(PerformanceTier tier);

struct HardwareProfile {
  std::uint8_t cpu_cores = 4;
  bool has_gpu_acceleration = false;
  GpuType gpu_type = GpuType::None;
  std::uint8_t memory_gb = 8;
  PerformanceTier performance_tier = PerformanceTier::Low;

  friend bool operator==(const HardwareProfile&, const HardwareProfile&) = default;
};

// "HardwareProfile { cpu_cores: 16, has_gpu_acceleration: true, gpu_type: Vulkan, memory_gb: 8,
// performance_tier: Medium }"
std::string describe_hardware_profile(const HardwareProfile& profile);

// What the detection reads; tests give their own.
struct HardwareFacts {
  std::function<std::optional<std::string>(const char* name)> environment;  // none when unset
  std::function<bool(const std::filesystem::path&)> exists;
  std::optional<unsigned> processor_threads;          // none when the system cannot tell
  std::optional<std::uint64_t> memory_total_bytes;    // none when the system cannot tell
};

// The running machine: environment variables, the processor threads this process may use, the
// memory in /proc/meminfo, and the files of the CUDA and Vulkan toolkits.
HardwareFacts system_hardware_facts();

// The processor threads this process may run on (its affinity mask, else the machine's count);
// none when the system cannot tell.
std::optional<unsigned> available_processor_threads();

// MEMORY_GB as an unsigned 8-bit decimal ("+" allowed); none when absent or not such a number.
std::optional<std::uint8_t> parse_memory_gb(const std::optional<std::string>& value);

PerformanceTier performance_tier_for(GpuType gpu, std::uint8_t cpu_cores, std::uint8_t memory_gb);

// Threads capped at 255 (4 when unknown or 0); CUDA from CUDA_PATH, CUDA_HOME or /usr/local/cuda;
// else Vulkan from VULKAN_SDK or libvulkan.so; memory from MEMORY_GB, else the machine's memory in
// whole gigabytes, else 8.
HardwareProfile detect_hardware_profile(const HardwareFacts& facts);
HardwareProfile detect_hardware_profile();

// Computed on first use (and logged), then the same for the life of the process.
const HardwareProfile& hardware_profile();

}  // namespace tovrinax::audio
