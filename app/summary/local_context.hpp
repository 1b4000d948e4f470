// What context a local model runs with, read from the answers of its server (Ollama, LM Studio,
// llama.cpp-style and other OpenAI-compatible servers), and the plan of the built-in model's
// context size and attention-cache precision for the free graphics memory. Pure functions; the
// runtime preparation fetches the answers and applies the results.
#pragma once

#include "model_host/gpus.hpp"
#include "records/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::summary {

// The first context step that holds the estimate plus 7000 tokens for the answer:
// 16384, 32768, 49152, 65536, 98304, else 131072.
std::uint32_t wanted_context(std::uint64_t token_estimate);

// The context of a running model in Ollama's "/api/ps" answer (a missing ":latest" tag on either
// side still matches).
std::optional<std::uint64_t> ollama_running_context(const Json& answer, std::string_view model);
// "num_ctx" in the "parameters" text of Ollama's "/api/show" answer.
std::optional<std::uint64_t> ollama_num_ctx_parameter(const Json& answer);
// "max_model_len" from "/models" (the entry of the model, or the only entry), else "n_ctx" from "/props".
std::optional<std::uint64_t> openai_server_context(const std::optional<Json>& models, const std::optional<Json>& props,
                                                   std::string_view model);

struct LmStudioModelState {
  enum class Kind { loaded, not_loaded, no_model_list, not_listed };
  Kind kind = Kind::no_model_list;
  std::string instance_id;                // loaded
  std::optional<std::uint64_t> context;   // loaded: the instance's; not loaded: the model's largest
  bool operator==(const LmStudioModelState&) const = default;
};
// What LM Studio's "/api/v1/models" answer says of the model (by key, or by a loaded instance's id).
LmStudioModelState lmstudio_model_state(const Json& answer, std::string_view model);

enum class KvCacheType { F16, Q8_0, Q4_0 };
// "f16", "q8_0", "q4_0"
std::string_view kv_cache_text(KvCacheType kv);
// The precision a request's "kv_cache_type" asks the helper for; none given (empty): its own, F16.
KvCacheType kv_cache_type_of(std::string_view text);

struct BuiltinPlan {
  std::uint32_t context = 0;
  KvCacheType kv = KvCacheType::Q8_0;
  bool fits = true;
  std::uint32_t needed = 0;
  bool operator==(const BuiltinPlan&) const = default;
};
// "BuiltinPlan { context: 32768, kv: Q8_0, fits: true, needed: 32768 }"
std::string describe_plan(const BuiltinPlan& plan);

struct GpuBudget {
  bool known = false;      // some card was listed
  std::uint64_t free_mib = 0;
};
// The largest free memory of the cards, plus the model's own when the helper already holds it,
// less a reserve of 1536 MiB.
GpuBudget available_gpu_memory_mb(const std::vector<model_host::NvidiaGpu>& gpus, std::uint64_t model_mib,
                                  bool helper_holds_model);

// The context (at most the model's limit; at least 16384 unless the limit is smaller) and cache
// precision that fit the budget: the wanted context at F16, Q8_0 or Q4_0; else smaller contexts
// at Q8_0, then at Q4_0; else 16384 (or the limit) at Q4_0.
struct KvCacheNeed {
  std::uint64_t token_estimate = 0;
  std::uint64_t model_mib = 0;
  double kv_cost_mib_per_1k = 0;
  std::uint32_t context_limit = 0;  // the model's own; 0: not known
};
BuiltinPlan estimate_kv_cache(const KvCacheNeed& need, const GpuBudget& budget);

// What the model, its cache for `context` tokens at `kv` and the working memory take, in MiB.
std::uint64_t plan_cost_mib(const KvCacheNeed& need, std::uint32_t context, KvCacheType kv);

// What of the computer's free memory stays for the rest of the program and the system.
inline constexpr std::uint64_t builtin_ram_reserve_mib = 256;

// On a computer without a graphics card the model and its cache live in the computer's memory:
// what is free now (the kernel's "available" figure), plus the model's own when the helper already
// holds it, less the reserve above. Not known when the free memory is not.
GpuBudget available_ram_mb(std::optional<std::uint64_t> available_mib, std::uint64_t model_mib, bool helper_holds_model);

// The plan for a run on the processor, cut to `ram`: kept when it fits; otherwise the largest
// smaller context (98304 down to 8192 tokens, never above the plan's) that fits at Q8_0, then at
// Q4_0. When none fits, `short_of` holds what the smallest would need and what is free: the model
// cannot answer on this computer now, and asking the helper would only fail.
struct MemoryFit {
  BuiltinPlan plan;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> short_of;  // needed MiB, free MiB
};
MemoryFit fit_plan_to_memory(const BuiltinPlan& plan, const KvCacheNeed& need, const GpuBudget& ram);

}  // namespace tovrinax::summary
