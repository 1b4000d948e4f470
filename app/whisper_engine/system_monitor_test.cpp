/*
 * Checks the monitor's arithmetic against small made-up proc folders, and once against the running
 * machine. A monitor reads its files when it is constructed, so each case writes the folder first
 * and builds a new monitor on it. The made-up processor counters never move, which keeps processor
 * use at 0 % and leaves memory as the only limit that can be broken.
 */
#include "whisper_engine/system_monitor.hpp"

#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;
using tovrinax::Json;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::TempDir;

namespace {

// A system of `cpus` logical processors with the memory figures given in kB.
void write_proc(const TempDir& root, std::uint64_t total_kb, std::uint64_t available_kb, int cpus) {
  fs::create_directories(root / "proc");
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // monitor opens the file. MemFree is there as a line the parser must pass over.
  std::ofstream(root / "proc" / "meminfo", std::ios::trunc)
      << "MemTotal:       " << total_kb << " kB\nMemFree:        1000 kB\nMemAvailable:   " << available_kb << " kB\n";
  std::ofstream stat(root / "proc" / "stat", std::ios::trunc);
  // The summary line and the "intr" line must not be counted as processors.
  stat << "cpu  100 0 100 800 0 0 0 0 0 0\n";
  for (int i = 0; i < cpus; ++i) stat << "cpu" << i << " 10 0 10 80 0 0 0 0 0 0\n";
  stat << "intr 0\n";
}

TEST(SystemMonitor, MemoryLimitAndWarnings) {
  CapturedLog log;
  TempDir root;
  write_proc(root, 1'000'000, 300'000, 8);  // exactly 70.0 % used
  SystemMonitor at_limit(root.path());
  ResourceStatus passes = at_limit.check_resource_constraints_now();
  EXPECT_TRUE(passes.can_proceed && passes.memory_ok && passes.cpu_ok && passes.temperature_ok);
  EXPECT_EQ(resource_block_reason(passes), std::nullopt);

  // Rewriting the files doesn't change the first monitor, which keeps what it read, so a second
  // one is built.
  write_proc(root, 1'000'000, 299'000, 8);  // 70.1 %
  SystemMonitor over(root.path());
  ResourceStatus status = over.check_resource_constraints_now();
  EXPECT_FALSE(status.can_proceed);
  EXPECT_FALSE(status.memory_ok);
  EXPECT_TRUE(status.temperature_ok);
  EXPECT_EQ(status.warnings, std::vector<std::string>{"Memory usage too high: 70.1% > 70.0%"});
  EXPECT_EQ(resource_block_reason(status), "Memory usage too high");
  // The log covers both monitors: one entry shows that the one at the limit logged no such
  // warning.
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::system_monitor", "Memory constraint violated: 70.1%"), 1u);
  EXPECT_EQ(tovrinax::write_json(serialize_resource_status(status)),
            R"({"can_proceed":false,"cpu_ok":true,"memory_ok":false,"temperature_ok":true,"warnings":["Memory usage too high: 70.1% > 70.0%"]})");
}

TEST(SystemMonitor, ResourcesAndTheirJson) {
  TempDir root;
  // Both arguments are in kB: 16 * 1024 * 1024 kB is 16384 MB, and 6000 * 1024 kB is 6000 MB.
  write_proc(root, 16 * 1024 * 1024, 6000 * 1024, 8);
  SystemMonitor monitor(root.path());
  SystemResources resources = monitor.read_system_resources();
  EXPECT_EQ(resources.total_memory_mb, 16384u);
  EXPECT_EQ(resources.available_memory_mb, 6000u);
  EXPECT_EQ(resources.cpu_cores, 8u);
  EXPECT_EQ(resources.cpu_temperature_celsius, std::nullopt);
  Json json = to_json_value(system_figures(resources));
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"available_memory_mb", "cpu_cores", "cpu_temperature_celsius",
                                            "cpu_usage_percent", "memory_used_percent", "total_memory_mb"}));
  EXPECT_TRUE(json["cpu_temperature_celsius"].is_null());
  // Two readings without a refresh between them agree.
  EXPECT_EQ(to_json_value(system_figures(monitor.read_system_resources())), json);
}

TEST(SystemMonitor, SafeWorkerCount) {
  struct Case {
    int cpus;
    std::uint64_t available_mb;
    std::uint64_t workers;
  };
  // Each case is decided by a different bound. 6000 MB has room for 8 workers (8.2) and there are
  // 8 processors, so the cap of 4 decides; 600 MB has room for none (0.82), so the minimum of 1
  // does; 4000 MB has room for 5 (5.47), so the 3 processors do.
  for (Case c : {Case{8, 6000, 4}, Case{2, 600, 1}, Case{3, 4000, 3}}) {
    TempDir root;
    // The total is the same in every case because the worker count depends on available memory
    // alone.
    write_proc(root, 64 * 1024 * 1024, c.available_mb * 1024, c.cpus);
    EXPECT_EQ(SystemMonitor(root.path()).calculate_safe_worker_count(), c.workers) << c.cpus;
  }
}

// The variable's value is passed as an argument, so the test leaves the process environment alone.
TEST(SystemMonitor, OnlyAReleaseCandidateReadsTheFiguresOfAFolderItIsGiven) {
  struct Case {
    const char* variable;
    bool release_candidate;
    fs::path root;
  } cases[] = {
      {"/tmp/machine", true, "/tmp/machine"},
      {"/tmp/machine", false, "/"},
      {"", true, "/"},
      {nullptr, true, "/"},
      {nullptr, false, "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system_figures_root(c.variable, c.release_candidate), c.root)
        << (c.variable ? c.variable : "(unset)") << ", release candidate " << c.release_candidate;
}

// Reads the real /proc and takes at least 200 ms. The load is unknown, so only the ranges are
// checked.
TEST(SystemMonitor, ThisMachine) {
  SystemMonitor monitor;
  monitor.refresh_system_info();
  SystemResources resources = monitor.read_system_resources();
  EXPECT_GT(resources.cpu_cores, 0u);
  EXPECT_GT(resources.total_memory_mb, 0u);
  EXPECT_GE(resources.cpu_usage_percent, 0.0f);
  EXPECT_LE(resources.cpu_usage_percent, 100.0f);
}

}  // namespace
