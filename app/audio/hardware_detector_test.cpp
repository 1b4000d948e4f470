#include "audio/hardware_detector.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovrinax::audio {
namespace {

struct Machine {
  std::map<std::string, std::string> environment;
  std::set<std::string> files;
  std::optional<unsigned> threads = 8;
  std::optional<std::uint64_t> memory_bytes;

  HardwareProfile profile() const {
    return detect_hardware_profile(HardwareFacts{
        .environment = [this](const char* name) -> std::optional<std::string> {
          auto it = environment.find(name);
          return it == environment.end() ? std::nullopt : std::optional(it->second);
        },
        .exists = [this](const std::filesystem::path& path) { return files.contains(path.string()); },
        .processor_threads = threads,
        .memory_total_bytes = memory_bytes,
    });
  }
};

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

TEST(ParseMemoryGb, takes_an_unsigned_8_bit_decimal_only) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint8_t> parsed;
  };
  std::vector<Case> cases = {{std::nullopt, std::nullopt}, {"32", 32}, {"+24", 24}, {"0", 0}, {"255", 255},
                             {"300", std::nullopt},      {"-1", std::nullopt}, {"12GB", std::nullopt},
                             {"", std::nullopt},          {"+", std::nullopt}, {" 8", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_memory_gb(c.value), c.parsed) << c.value.value_or("(unset)");
}

TEST(DetectHardwareProfile, finds_acceleration_from_toolkits_and_classes_the_machine) {
  struct Case {
    Machine machine;
    GpuType gpu;
    std::uint8_t cores;
    std::uint8_t memory;
    PerformanceTier tier;
  };
  using enum GpuType;
  using enum PerformanceTier;
  std::vector<Case> cases = {
      {{.environment = {{"CUDA_PATH", ""}}, .threads = 16}, Cuda, 16, 8, High},  // 8 GB is below 16
      {{.environment = {{"CUDA_PATH", ""}, {"MEMORY_GB", "16"}}, .threads = 16}, Cuda, 16, 16, Ultra},
      {{.environment = {{"CUDA_HOME", "/opt/cuda"}, {"VULKAN_SDK", "/sdk"}}}, Cuda, 8, 8, High},
      {{.files = {"/usr/local/cuda"}}, Cuda, 8, 8, High},
      {{.environment = {{"VULKAN_SDK", "/sdk"}, {"MEMORY_GB", "12"}}, .threads = 6}, Vulkan, 6, 12, High},
      {{.files = {"/usr/lib/x86_64-linux-gnu/libvulkan.so"}}, Vulkan, 8, 8, Medium},
      {{.files = {"/usr/lib/libvulkan.so"}, .threads = 4}, Vulkan, 4, 8, Medium},
      {{.threads = 4}, None, 4, 8, Low},
      {{.environment = {{"MEMORY_GB", "16"}}, .threads = 8}, None, 8, 16, Medium},
      // Without MEMORY_GB the machine's own memory counts, rounded to whole gigabytes.
      {{.threads = 8, .memory_bytes = 15 * GiB + GiB / 2}, None, 8, 16, Medium},
      {{.environment = {{"MEMORY_GB", "4"}}, .memory_bytes = 64 * GiB}, None, 8, 4, Low},
      {{.threads = 512}, None, 255, 8, Low},
      {{.threads = std::nullopt}, None, 4, 8, Low},
      {{.threads = 0}, None, 4, 8, Low},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto profile = cases[i].machine.profile();
    EXPECT_EQ(profile.gpu_type, cases[i].gpu) << i;
    EXPECT_EQ(profile.has_gpu_acceleration, cases[i].gpu != None) << i;
    EXPECT_EQ(profile.cpu_cores, cases[i].cores) << i;
    EXPECT_EQ(profile.memory_gb, cases[i].memory) << i;
    EXPECT_EQ(profile.performance_tier, cases[i].tier) << i;
  }
}

TEST(HardwareProfile, is_computed_once_and_described_in_the_log_form) {
  EXPECT_EQ(&hardware_profile(), &hardware_profile());
  EXPECT_GE(hardware_profile().cpu_cores, 1);
  EXPECT_EQ(describe_hardware_profile({16, true, GpuType::Vulkan, 8, PerformanceTier::Medium}),
            "HardwareProfile { cpu_cores: 16, has_gpu_acceleration: true, gpu_type: Vulkan, memory_gb: 8, "
            "performance_tier: Medium }");
}

}  // namespace
}  // namespace tovrinax::audio
