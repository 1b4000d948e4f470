// Test fixture: a speed-up pack in `runtime_root` as the App's start-up finds it (complete, the
// record of its last check matching) with `brindle_cuda` linked in as the built-in model's GPU
// helper, and the pack's start-up run for `state` (a new one of `runtime_root`, or the one an App
// holds, which must be of the same root). The pack's
// manifest is the fixture's until it ends; then the folder goes and the state's built-in manifest is back.
#pragma once

#include "gpu_runtime/manifest.hpp"
#include "gpu_runtime/pack_files.hpp"
#include "gpu_runtime/status.hpp"
#include "gpu_state/gpu_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

namespace tovrinax::testing {

class ReadyGpuPack {
 public:
  ReadyGpuPack(const std::filesystem::path& runtime_root, const std::filesystem::path& brindle_cuda,
               std::shared_ptr<GpuPackState> state = nullptr)
      : folder_(runtime_root / "gpu-pack-helper-test"),
        state_(state ? std::move(state) : std::make_shared<GpuPackState>(runtime_root)) {
    gpu_runtime::Requirements manifest{.id = "gpu-pack-helper-test", .revision = 1};
    manifest.files = {{"brindle-cuda", std::filesystem::file_size(brindle_cuda), ""}, {"libcudart.so.13", 3, ""}};
    gpu_runtime::use_pack_manifest(*state_, {.requirements = manifest, .text = ""});
    std::filesystem::create_directories(folder_);
    std::filesystem::create_symlink(brindle_cuda, folder_ / "brindle-cuda");
    std::ofstream(folder_ / "libcudart.so.13") << "lib";
    gpu_runtime::write_verified_cache(folder_, manifest);
    gpu_runtime::pack_startup(*state_);
    EXPECT_TRUE(state_->ready.load()) << "the pack in " << folder_;
  }
  ~ReadyGpuPack() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    state_->place_manifest(nullptr);
  }
  ReadyGpuPack(const ReadyGpuPack&) = delete;
  ReadyGpuPack& operator=(const ReadyGpuPack&) = delete;

  const std::shared_ptr<GpuPackState>& state() const { return state_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<GpuPackState> state_;
};

}  // namespace tovrinax::testing
