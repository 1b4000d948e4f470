#include "summary/local_context.hpp"

#include "records/text_basics.hpp"
#include "summary/json_members.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace tovrinax::summary {
namespace {

constexpr std::uint64_t answer_reserve_tokens = 7000;
constexpr std::array<std::uint32_t, 5> context_steps = {16384, 32768, 49152, 65536, 98304};
constexpr std::uint32_t largest_context = 131072;
constexpr std::uint64_t gpu_reserve_mib = 1536;

double kv_factor(KvCacheType kv) {
  switch (kv) {
    case KvCacheType::F16: return 1.0;
    case KvCacheType::Q8_0: return 0.53125;
    case KvCacheType::Q4_0: return 0.28125;
  }
  return 1.0;
}

std::string_view kv_debug_name(KvCacheType kv) {
  switch (kv) {
    case KvCacheType::F16: return "F16";
    case KvCacheType::Q8_0: return "Q8_0";
    case KvCacheType::Q4_0: return "Q4_0";
  }
  return "";
}

// Memory for `context` tokens: the model, the cache at that precision, and a working overhead of
// 4 MiB per 1024 tokens but at least 300 MiB.
double cost_mib(std::uint64_t model_mib, double kv_cost, KvCacheType kv, std::uint32_t context) {
  double blocks = context / 1024.0;
  double extra = std::ceil(kv_cost * kv_factor(kv) * blocks + std::max(4.0 * blocks, 300.0));
  return static_cast<double>(model_mib) + std::max(extra, 0.0);
}

const Json* array_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

const Json* pointer(const Json& value, const char* path) {
  Json::json_pointer at(path);
  return value.contains(at) ? &value.at(at) : nullptr;
}

std::optional<std::uint64_t> whole(const Json* value) {
  if (!value || !is_whole_number(*value)) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto start = line.find_first_not_of(" \t\v\f\r");
    if (start == std::string_view::npos) return out;
    line.remove_prefix(start);
    auto end = line.find_first_of(" \t\v\f\r");
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return out;
    line.remove_prefix(end);
  }
}

}  // namespace

std::uint32_t wanted_context(std::uint64_t token_estimate) {
  std::uint64_t needed = token_estimate > UINT64_MAX - answer_reserve_tokens ? UINT64_MAX : token_estimate + answer_reserve_tokens;
  for (auto step : context_steps)
    if (needed <= step) return step;
  return largest_context;
}

std::optional<std::uint64_t> ollama_running_context(const Json& answer, std::string_view model) {
  std::string wanted(trim_whitespace(model));
  const Json* models = array_member(answer, "models");
  if (!models) return std::nullopt;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    auto named = entry.find("name");
    if (named == entry.end()) named = entry.find("model");
    if (named == entry.end() || !named->is_string()) continue;
    const auto& name = named->get_ref<const std::string&>();
    if (name != wanted && name != wanted + ":latest" && wanted != name + ":latest") continue;
    if (auto context = whole_number(entry, "context_length")) return context;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ollama_num_ctx_parameter(const Json& answer) {
  auto parameters = text_member(answer, "parameters");
  if (!parameters) return std::nullopt;
  std::string_view rest = *parameters;
  for (;;) {
    auto newline = rest.find('\n');
    auto line = words(rest.substr(0, newline));
    if (line.size() >= 2 && line[0] == "num_ctx")
      if (auto value = parse_unsigned(line[1])) return value;
    if (newline == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(newline + 1);
  }
}

std::optional<std::uint64_t> openai_server_context(const std::optional<Json>& models, const std::optional<Json>& props,
                                                   std::string_view model) {
  if (models) {
    if (const Json* data = array_member(*models, "data"); data && !data->empty()) {
      const Json* taken = nullptr;
      for (const auto& entry : *data) {
        if (text_member(entry, "id") == std::optional<std::string>(std::string(model))) {
          taken = &entry;
          break;
        }
      }
      if (!taken && data->size() == 1) taken = &data->front();
      if (taken)
        if (auto length = whole_number(*taken, "max_model_len")) return length;
    }
  }
  if (props && props->is_object()) {
    const Json* n_ctx = pointer(*props, "/default_generation_settings/n_ctx");
    if (!n_ctx) n_ctx = pointer(*props, "/n_ctx");
    if (auto context = whole(n_ctx)) return context;
  }
  return std::nullopt;
}

LmStudioModelState lmstudio_model_state(const Json& answer, std::string_view model) {
  const Json* models = array_member(answer, "models");
  if (!models) return {};
  std::string wanted(trim_whitespace(model));
  for (const auto& entry : *models) {
    std::string key = text_member(entry, "key").value_or(std::string());
    const Json* instances = array_member(entry, "loaded_instances");
    const Json* instance = nullptr;
    if (instances)
      for (const auto& candidate : *instances)
        if (text_member(candidate, "id") == std::optional<std::string>(wanted)) {
          instance = &candidate;
          break;
        }
    if (!instance && key != wanted) continue;
    if (!instance && instances && !instances->empty()) instance = &instances->front();
    if (!instance) return {LmStudioModelState::Kind::not_loaded, {}, whole_number(entry, "max_context_length")};
    const Json* length = instance->is_object() ? pointer(*instance, "/config/context_length") : nullptr;
    if (!length && instance->is_object()) length = pointer(*instance, "/context_length");
    return {LmStudioModelState::Kind::loaded, text_member(*instance, "id").value_or(key), whole(length)};
  }
  return {LmStudioModelState::Kind::not_listed, {}, {}};
}

std::string_view kv_cache_text(KvCacheType kv) {
  switch (kv) {
    case KvCacheType::F16: return "f16";
    case KvCacheType::Q8_0: return "q8_0";
    case KvCacheType::Q4_0: return "q4_0";
  }
  return "";
}

KvCacheType kv_cache_type_of(std::string_view text) {
  for (auto kv : {KvCacheType::Q8_0, KvCacheType::Q4_0})
    if (text == kv_cache_text(kv)) return kv;
  return KvCacheType::F16;
}

std::string describe_plan(const BuiltinPlan& plan) {
  return fmt::format("BuiltinPlan {{ context: {}, kv: {}, fits: {}, needed: {} }}", plan.context, kv_debug_name(plan.kv),
                     plan.fits, plan.needed);
}

GpuBudget available_gpu_memory_mb(const std::vector<model_host::NvidiaGpu>& gpus, std::uint64_t model_mib,
                                  bool helper_holds_model) {
  if (gpus.empty()) return {};
  std::uint64_t largest = 0;
  for (const auto& gpu : gpus) largest = std::max(largest, gpu.memory_free_mib);
  if (helper_holds_model) largest += model_mib;
  return {true, largest > gpu_reserve_mib ? largest - gpu_reserve_mib : 0};
}

BuiltinPlan estimate_kv_cache(const KvCacheNeed& need, const GpuBudget& budget) {
  const auto model_mib = need.model_mib;
  const auto kv_cost_mib_per_1k = need.kv_cost_mib_per_1k;
  const auto context_limit = need.context_limit;
  const auto token_estimate = need.token_estimate;
  // A model trained on fewer tokens than the smallest step runs with its own length: beyond it
  // its answers fall apart. A limit of 0 is no limit known.
  const std::uint32_t limit = context_limit == 0 ? 16384 : context_limit;
  const std::uint32_t needed = std::min(wanted_context(token_estimate), limit);
  if (!budget.known) return {needed, KvCacheType::Q8_0, true, needed};
  auto fits = [&](KvCacheType kv, std::uint32_t context) {
    return cost_mib(model_mib, kv_cost_mib_per_1k, kv, context) <= static_cast<double>(budget.free_mib);
  };
  for (auto kv : {KvCacheType::F16, KvCacheType::Q8_0, KvCacheType::Q4_0})
    if (fits(kv, needed)) return {needed, kv, true, needed};
  // A smaller context at Q8_0 is preferred to a larger one at Q4_0.
  for (std::uint32_t context : {98304u, 65536u, 49152u, 32768u, 16384u})
    if (context < needed && fits(KvCacheType::Q8_0, context)) return {context, KvCacheType::Q8_0, false, needed};
  for (std::uint32_t context : {98304u, 65536u, 49152u, 32768u})
    if (context < needed && fits(KvCacheType::Q4_0, context)) return {context, KvCacheType::Q4_0, false, needed};
  return {std::min<std::uint32_t>(16384, needed), KvCacheType::Q4_0, false, needed};
}

std::uint64_t plan_cost_mib(const KvCacheNeed& need, std::uint32_t context, KvCacheType kv) {
  return static_cast<std::uint64_t>(std::ceil(cost_mib(need.model_mib, need.kv_cost_mib_per_1k, kv, context)));
}

GpuBudget available_ram_mb(std::optional<std::uint64_t> available_mib, std::uint64_t model_mib, bool helper_holds_model) {
  if (!available_mib) return {};
  std::uint64_t usable = *available_mib + (helper_holds_model ? model_mib : 0);
  return {true, usable > builtin_ram_reserve_mib ? usable - builtin_ram_reserve_mib : 0};
}

MemoryFit fit_plan_to_memory(const BuiltinPlan& plan, const KvCacheNeed& need, const GpuBudget& ram) {
  if (!ram.known) return {plan, std::nullopt};
  auto fits = [&](KvCacheType kv, std::uint32_t context) { return plan_cost_mib(need, context, kv) <= ram.free_mib; };
  if (fits(plan.kv, plan.context)) return {plan, std::nullopt};
  // The plan's own length first (a model that reads fewer tokens than the smallest step), then the
  // steps below it.
  std::vector<std::uint32_t> contexts{plan.context};
  for (std::uint32_t context : {98304u, 65536u, 49152u, 32768u, 16384u, 8192u})
    if (context < plan.context) contexts.push_back(context);
  for (auto kv : {KvCacheType::Q8_0, KvCacheType::Q4_0})
    for (std::uint32_t context : contexts)
      if (fits(kv, context)) return {{context, kv, false, plan.needed}, std::nullopt};
  std::uint32_t least = contexts.back();
  BuiltinPlan smallest{least, KvCacheType::Q4_0, false, plan.needed};
  return {smallest, std::pair(plan_cost_mib(need, least, KvCacheType::Q4_0), ram.free_mib)};
}

}  // namespace tovrinax::summary
