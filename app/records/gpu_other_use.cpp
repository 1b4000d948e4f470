/*
 * Gathers, for each card, the labels and summed memory of the programs on it that count as other
 * use. A card without such programs still gets an entry, with no labels and 0 memory.
 */
#include "records/gpu_other_use.hpp"

#include <algorithm>
#include <cstdint>

namespace tovrinax {

std::vector<GpuOtherUse> collect_gpu_other_use(std::span<const GpuListRow> cards,
                                               std::span<const GpuProgram> programs) {
  std::vector<GpuOtherUse> uses;
  uses.reserve(cards.size());
  for (const GpuListRow& card : cards) {
    GpuOtherUse use{.card = card, .index = card.index};
    for (const GpuProgram& program : programs) {
      if (program.card_index != card.index) continue;
      if (program.kind != "other" && program.kind != "python" && program.kind != "comfyui") continue;
      // ComfyUI programs share one label, so several fold into one below while their memory still
      // adds up.
      use.labels.push_back(program.kind == "comfyui" ? "ComfyUI" : program.name);
      std::uint64_t memory = program.memory_mb.value_or(0);
      // The sum stays at UINT64_MAX instead of wrapping round to a small figure.
      use.memory_mb = memory > UINT64_MAX - use.memory_mb ? UINT64_MAX : use.memory_mb + memory;
    }
    // Sorting comes first because unique drops only neighbouring repeats.
    std::ranges::sort(use.labels);
    auto repeats = std::ranges::unique(use.labels);
    use.labels.erase(repeats.begin(), repeats.end());
    uses.push_back(std::move(use));
  }
  return uses;
}

}  // namespace tovrinax
