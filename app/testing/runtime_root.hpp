// Test fixture: a temporary folder as the runtime root (the speed-up pack's folders and
// "gpu-state-last.json"), so that the GPU verdicts a test asks for never write to the user's data
// folder. The release candidate's root is the one that honours $TOVRINAX_RUNTIME_ROOT; it stays
// chosen for the rest of the test program.
#pragma once

#include "gpu_state/gpu_state.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace tovrinax::testing {

class ScopedRuntimeRoot {
 public:
  ScopedRuntimeRoot() { use_release_candidate_runtime_root(); }
  const std::filesystem::path& path() const { return root_.path(); }

 private:
  TempDir root_;
  ScopedEnv env_{"TOVRINAX_RUNTIME_ROOT", root_.path().string()};
};

}  // namespace tovrinax::testing
