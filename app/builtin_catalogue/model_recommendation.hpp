// The built-in summary model proposed for this computer, from its memory and the graphics memory
// of its usable NVIDIA cards; always one of the four "gemma4:" models.
#pragma once

#include "gpu_state/gpu_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax {

class App;

// Reads the total memory and the GPU verdict over the App's pack (probing the cards on first use)
// and logs both. Blocking; never fails.
std::string recommend_builtin_model(GpuPackState& pack);

// The decision alone: graphics memory decides when there is a usable card, else total memory.
std::string recommend_builtin_model_for(std::uint64_t total_memory_bytes, std::optional<std::uint64_t> vram_mb);

// The model a release-candidate build is told to propose through TOVRINAX_SUMMARY_MODEL (`value`),
// trimmed; none in other builds or when blank.
std::optional<std::string> summary_model_override(const char* value, bool release_candidate);

// The built-in model a new library is given and the first run names: the release candidate's
// override, else the recommendation for this computer. Blocking.
std::string proposed_builtin_model(App& app);

}  // namespace tovrinax
