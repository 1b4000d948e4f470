#include "audio/hardware_detector.hpp"

#include "core/log.hpp"
#include "records/utf8.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tovrinax::audio {
namespace {
constexpr std::string_view hardware_detector_log = "app_lib::audio::hardware_detector";

std::optional<std::uint64_t> meminfo_total_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemTotal:") return kilobytes * 1024;
  return std::nullopt;
}
}  // namespace

std::optional<unsigned> available_processor_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? std::optional(count) : std::nullopt;
}

std::string_view gpu_type_name(GpuType type) {
  constexpr std::array<std::string_view, 5> names = {"None", "Metal", "Cuda", "Vulkan", "OpenCL"};
  return names[static_cast<std::size_t>(type)];
}

std::string_view performance_tier_name(PerformanceTier tier) {
  constexpr std::array<std::string_view, 4> names = {"Low", "Medium", "High", "Ultra"};
  return names[static_cast<std::size_t>(tier)];
}

std::string describe_hardware_profile(const HardwareProfile& profile) {
  return fmt::format(
      "HardwareProfile {{ cpu_cores: {}, has_gpu_acceleration: {}, gpu_type: {}, memory_gb: {}, performance_tier: {} }}",
      profile.cpu_cores, profile.has_gpu_acceleration, gpu_type_name(profile.gpu_type), profile.memory_gb,
      performance_tier_name(profile.performance_tier));
}

HardwareFacts system_hardware_facts() {
  return HardwareFacts{
      .environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Environment values that are not UTF-8 count as unset.
        if (!value || !valid_utf8(value)) return std::nullopt;
        return std::string(value);
      },
      .exists =
          [](const std::filesystem::path& path) {
            std::error_code error;
            (void)std::filesystem::symlink_status(path, error);
            return !error;
          },
      .processor_threads = available_processor_threads(),
      .memory_total_bytes = meminfo_total_bytes(),
  };
}

std::optional<std::uint8_t> parse_memory_gb(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(number);
}

PerformanceTier performance_tier_for(GpuType gpu, std::uint8_t cpu_cores, std::uint8_t memory_gb) {
  switch (gpu) {
    case GpuType::None:
      return cpu_cores >= 8 && memory_gb >= 16 ? PerformanceTier::Medium : PerformanceTier::Low;
    case GpuType::Metal:
    case GpuType::Cuda:
      return cpu_cores >= 8 && memory_gb >= 16 ? PerformanceTier::Ultra : PerformanceTier::High;
    case GpuType::Vulkan:
      return cpu_cores >= 6 && memory_gb >= 12 ? PerformanceTier::High : PerformanceTier::Medium;
    case GpuType::OpenCL:
      return PerformanceTier::Medium;
  }
  return PerformanceTier::Low;
}

HardwareProfile detect_hardware_profile(const HardwareFacts& facts) {
  HardwareProfile profile;
  unsigned threads = facts.processor_threads.value_or(0);
  profile.cpu_cores = threads == 0 ? 4 : static_cast<std::uint8_t>(std::min(threads, 255u));

  auto is_set = [&](const char* name) { return facts.environment(name).has_value(); };
  if (is_set("CUDA_PATH") || is_set("CUDA_HOME") || facts.exists("/usr/local/cuda")) {
    profile.gpu_type = GpuType::Cuda;
  } else if (is_set("VULKAN_SDK") || facts.exists("/usr/lib/x86_64-linux-gnu/libvulkan.so") ||
             facts.exists("/usr/lib/libvulkan.so")) {
    profile.gpu_type = GpuType::Vulkan;
  }
  profile.has_gpu_acceleration = profile.gpu_type != GpuType::None;

  if (auto configured = parse_memory_gb(facts.environment("MEMORY_GB"))) {
    profile.memory_gb = *configured;
  } else if (facts.memory_total_bytes && *facts.memory_total_bytes > 0) {
    // The kernel keeps some memory for itself: a 16 GB machine reports about 15.5 GiB.
    double gigabytes = std::round(static_cast<double>(*facts.memory_total_bytes) / (1024.0 * 1024.0 * 1024.0));
    profile.memory_gb = static_cast<std::uint8_t>(std::clamp(gigabytes, 1.0, 255.0));
  }
  profile.performance_tier = performance_tier_for(profile.gpu_type, profile.cpu_cores, profile.memory_gb);
  return profile;
}

HardwareProfile detect_hardware_profile() { return detect_hardware_profile(system_hardware_facts()); }

const HardwareProfile& hardware_profile() {
  static const HardwareProfile profile = [] {
    auto detected = detect_hardware_profile();
    LOG_INFO(hardware_detector_log, "Detected hardware profile: {}", describe_hardware_profile(detected));
    return detected;
  }();
  return profile;
}

}  // namespace tovrinax::audio
