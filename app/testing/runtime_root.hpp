// Test fixture: a temporary folder as the runtime root (the speed-up pack's folders and
// "gpu-state-last.json") and GPU states rooted there, so that the GPU verdicts a test asks for
// never write to the user's data folder nor meet another test's.
#pragma once

#include "gpu_state/gpu_state.hpp"
#include "testing/temp_dir.hpp"

#include <memory>

namespace tovrinax::testing {

class ScopedRuntimeRoot {
 public:
  const std::filesystem::path& path() const { return root_.path(); }
  // A GPU state of this root, without a start-up.
  std::shared_ptr<GpuPackState> make_state() const { return std::make_shared<GpuPackState>(root_.path()); }

 private:
  TempDir root_;
};

}  // namespace tovrinax::testing
