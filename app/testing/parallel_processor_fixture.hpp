// For the parallel processor's tests: a machine whose figures the test sets (a `/proc` of its
// own), the whisper.cpp library or its stand-in with a "tiny" model in a models root, and polling
// helpers.
#pragma once

#include "whisper_engine/audio_chunk.hpp"
#include "models/models_path.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "whisper_engine/system_monitor.hpp"
#include "testing/whisper_model_file.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "scripted_model.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovrinax::whisper::parallel_test {

namespace fs = std::filesystem;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

// `cpus` logical processors, idle, with the memory figures given in kB.
inline void write_proc(const fs::path& root, std::uint64_t total_kb, std::uint64_t available_kb, int cpus) {
  fs::create_directories(root / "proc");
  std::ofstream(root / "proc" / "meminfo", std::ios::trunc)
      << "MemTotal:       " << total_kb << " kB\nMemAvailable:   " << available_kb << " kB\n";
  std::ofstream stat(root / "proc" / "stat", std::ios::trunc);
  stat << "cpu  100 0 100 800 0 0 0 0 0 0\n";
  for (int i = 0; i < cpus; ++i) stat << "cpu" << i << " 10 0 10 80 0 0 0 0 0 0\n";
}

// A monitor on a roomy machine: 8 processors, 12 of 16 GiB free, so 4 workers are safe.
inline std::shared_ptr<SystemMonitor> roomy_monitor(const fs::path& root) {
  write_proc(root, 16 * 1024 * 1024, 12 * 1024 * 1024, 8);
  return std::make_shared<SystemMonitor>(root);
}

// 90 % of memory in use: the constraints fail.
inline std::shared_ptr<SystemMonitor> crowded_monitor(const fs::path& root) {
  write_proc(root, 16 * 1024 * 1024, 1600 * 1024, 8);
  return std::make_shared<SystemMonitor>(root);
}

inline audio::AudioChunk chunk(std::uint32_t id, std::size_t samples) {
  return audio::AudioChunk{id, std::vector<float>(samples, 0.1f), 16000, id * 1000.0, samples / 16.0};
}

using tovrinax::testing::wait_until;

// A machine without a graphics card, and a models root of the test's own.
struct NoGpuModels {
  NoGpuModels() {
    no_gpu.has_nvidia_gpu = [] { return false; };
    root->set(models.path());
  }
  TempDir models;
  std::shared_ptr<models::ModelsRoot> root = std::make_shared<models::ModelsRoot>();
  MachineServices no_gpu = default_machine_services();  // what the engines of the test read
};

// The whisper.cpp library built with the program and a scripted "tiny" model that says
// "one two three four five" whatever it hears.
struct RealWhisper : NoGpuModels {
  RealWhisper() {
    auto written = tovrinax::testing::write_scripted_whisper_model(models / "whisper.cpp" / "ggml-tiny.bin",
                                                                   "[0.00] one two three four five [1.00]", "en",
                                                                   tovrinax::testing::tiny_sized_shape);
    if (!written) throw std::runtime_error(written.error());
  }

  TempDir data, machine;
  ScopedEnv data_env{"XDG_DATA_HOME", data.path().string()};
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", TOVRINAX_WHISPER_CPP_DIR};
  ScopedEnv helper{"TOVRINAX_OSSORY_CUDA", std::nullopt};
};

// The stand-in library, for what the real one cannot be made to do (fail, or take its time, on
// request) and to see each run it was asked for, with the model "tiny".
struct StandInWhisper : NoGpuModels {
  StandInWhisper() { test_files::write_model(models / "whisper.cpp" / "ggml-tiny.bin", 66 * 1048576); }

  // The sample counts of the whisper.cpp runs so far, in order.
  std::vector<int> runs() const {
    std::ifstream in(work / "calls.txt");
    std::vector<int> found;
    for (std::string line; std::getline(in, line);)
      if (auto at = line.find(" samples="); line.starts_with("full ") && at != std::string::npos)
        found.push_back(std::stoi(line.substr(at + 9)));
    return found;
  }

  TempDir data, work, machine;
  ScopedEnv data_env{"XDG_DATA_HOME", data.path().string()};
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", (fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  ScopedEnv calls{"WHISPER_STAND_IN_CALLS", (work / "calls.txt").string()};
  ScopedEnv script{"WHISPER_STAND_IN_SCRIPT", std::nullopt};
  ScopedEnv fail{"WHISPER_STAND_IN_FAIL", std::nullopt};
  ScopedEnv step{"WHISPER_STAND_IN_STEP_MS", std::nullopt};
  ScopedEnv helper{"TOVRINAX_OSSORY_CUDA", std::nullopt};
};

}  // namespace tovrinax::whisper::parallel_test
