// Per graphics card, the other programs that hold memory on it, for the recommended-settings plan.
#pragma once

#include "records/gpu_query_rows.hpp"

#include <span>

namespace tovrinax {

// A program found on a card.
struct GpuProgram {
  std::uint32_t card_index = 0;
  std::string kind;  // "other", "python" and "comfyui" count as other use
  std::string name;
  std::optional<std::uint64_t> memory_mb;
};

struct GpuOtherUse {
  GpuListRow card;
  std::vector<std::string> labels;  // sorted by bytes, without repeats
  std::uint64_t memory_mb = 0;      // summed; an unknown figure counts 0
  std::uint32_t index = 0;
};

// One entry per card, in card order.
std::vector<GpuOtherUse> collect_gpu_other_use(std::span<const GpuListRow> cards,
                                               std::span<const GpuProgram> programs);

}  // namespace tovrinax
