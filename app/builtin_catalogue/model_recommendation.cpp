/*
 * Chooses the summary model to propose. A release candidate's override comes first and skips the
 * probing of memory and cards; otherwise the measured values go to a function that decides from
 * its two arguments alone.
 */
#include "builtin_catalogue/model_recommendation.hpp"

#include "builtin_catalogue/builtin_catalogue.hpp"
#include "core/app.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/text_basics.hpp"

#include <cstdlib>

#include <unistd.h>

namespace tovrinax {

std::string recommend_builtin_model_for(std::uint64_t total_memory_bytes, std::optional<std::uint64_t> vram_mb) {
  if (vram_mb) {
    // The limits are inclusive and tested from the top: 12282 MB fails the first, passes the
    // second and gives gemma4:12b. Any smaller usable card gives gemma4:e4b, whatever the total
    // memory.
    if (*vram_mb >= 23500) return "gemma4:26b-a4b";
    if (*vram_mb >= 11500) return "gemma4:12b";
    return "gemma4:e4b";
  }
  // 12 GiB or more, counted in whole units of 4 GiB.
  return total_memory_bytes / 4294967296ULL >= 3 ? "gemma4:e4b" : "gemma4:e2b";
}

std::string recommend_builtin_model(GpuPackState& pack) {
  auto pages = ::sysconf(_SC_PHYS_PAGES);
  auto page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure; the total is then 0, which leads to the smallest model when no
  // card counts.
  std::uint64_t total = pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
  auto vram = largest_usable_vram_mb(get_gpu_state(pack));
  LOG_INFO("app_lib::builtin_ai", "System RAM detected: {} GB, graphics card memory: {} MB", total / 1073741824ULL,
           vram ? "Some(" + std::to_string(*vram) + ")" : std::string("None"));
  return recommend_builtin_model_for(total, vram);
}

std::optional<std::string> summary_model_override(const char* value, bool release_candidate) {
  if (!release_candidate || !value) return std::nullopt;
  auto text = trim_whitespace(value);
  // A blank variable counts as unset, so the recommendation still applies.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string proposed_builtin_model(App& app) {
  if (auto forced = summary_model_override(std::getenv("TOVRINAX_SUMMARY_MODEL"), is_release_candidate(app.config())))
    return *forced;
  return recommend_builtin_model(*app.state().get_or_make<GpuPackState>());
}

}  // namespace tovrinax
