/*
 * Turns the card readings, the measured model speed and the model source into one Plan.
 * `compute_plan` drives the rest: it collects warnings, ranks the usable cards by budget, hands
 * speech and the language model a card, and only then derives the model class from the memory
 * left. The verdicts on the live assistant, translation and reasoning read that class, so they
 * have to come after it. Nothing is kept between calls.
 */
#include "best_settings/plan.hpp"

#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tovrinax::best_settings {
namespace {

struct LlmClass {
  std::string_view code;
  std::uint64_t smallest_budget_mb;
  std::string_view example;
  std::string_view builtin_model;
};
// Largest first: a budget falls into the first class whose smallest budget it reaches. The
// examples stand as the catalogue names them ("14b" is a 9B model at 8-bit quantisation).
constexpr std::array<LlmClass, 5> llm_classes = {{
    {"27b", 20480, "Qwen3.8-27B Q4_K_M", "qwen3.5:27b"},
    {"14b", 10240, "Qwen3.5-9B Q8_0", "qwen3.5:9b-q8"},
    {"9b", 6144, "Qwen3.5-9B Q4_K_M", "qwen3.5:9b"},
    {"4b", 4096, "Qwen3.5-4B", "qwen3.5:4b"},
    {"2b", 0, "Qwen3.5-2B", "qwen3.5:2b"},
}};

// The bounds are inclusive: 10240 gives "14b", 10239 gives "9b". The last class starts at 0, so
// the loop finds an entry for every budget.
const LlmClass& class_of_budget(std::uint64_t budget_mb) {
  for (const auto& entry : llm_classes)
    if (budget_mb >= entry.smallest_budget_mb) return entry;
  return llm_classes.back();
}

// Both chains run from the preferred model down; the last entry is also the fallback when nothing
// fits.
constexpr std::array<std::string_view, 3> english_chain = {"large-v3-turbo", "medium-q5_0", "small"};
constexpr std::array<std::string_view, 3> other_chain = {"breeze-asr-25-q8_0", "breeze-asr-25-q5_0",
                                                         "sensevoice-int8"};

// Unsigned subtraction would wrap to a huge budget; this stops at 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A capability that is not a number fails the comparison and counts as too old.
bool usable(const GpuReading& gpu) { return !gpu.compute_capability || *gpu.compute_capability >= 7.5f; }

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

Warning card_warning(std::string code, const GpuReading& gpu, std::optional<std::uint64_t> mb = std::nullopt) {
  return {std::move(code), gpu.index, gpu.name, mb};
}

// The order of the tests picks the reason: "online" wins even without a speed, and "slow" comes
// before "small". A "14b" model at 12 characters per second passes them all but is not fast, so it
// gets "notesOnly".
CopilotPlan copilot_plan(const PlanInput& input, std::string_view llm_class) {
  auto off = [](std::string reason) { return CopilotPlan{false, 300, false, 180, std::move(reason)}; };
  bool fast = input.has_speed && input.speed >= 20;
  if (llm_class == "online") return off("online");
  if (!input.has_speed || llm_class == "none") return off("noLlm");
  if (input.speed < 8) return off("slow");
  if (llm_class == "2b" || llm_class == "4b") return off("small");
  if (llm_class == "14b" && fast) return {true, 300, true, 300, "tier14"};
  if (llm_class == "27b" && fast) return {true, 300, true, 180, "tier27"};
  return {true, 300, false, 180, "notesOnly"};
}

// For example "14b" at 30 gives "ok", "14b" at 15 and "9b" at 30 give "slow", and "online" or an
// unmeasured speed gives "off".
std::string translation_verdict(const PlanInput& input, std::string_view llm_class) {
  if (input.has_speed && is_one_of(llm_class, {"14b", "27b"}) && input.speed >= 25) return "ok";
  if (input.has_speed && is_one_of(llm_class, {"9b", "14b", "27b"}) && input.speed >= 10) return "slow";
  return "off";
}

}  // namespace

// Only arrays are measured here; every other JSON kind passes through to the record reader.
void check_record_array_length(const Json& value, std::string_view name, std::size_t fields) {
  if (value.is_array() && value.size() != fields)
    throw RecordError(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), name, fields));
}

std::uint64_t speech_model_vram_mb(std::string_view model) {
  // A need of 0 fits every budget, so the chain that ends in this model always finds a fit.
  if (model == "sensevoice-int8") return 0;
  if (model == "sensevoice") return 1331;
  if (model == "large-v3-turbo") return 2150;
  if (model == "breeze-asr-25-q5_0" || model == "breeze-asr-26-q5_0") return 2350;
  if (model == "breeze-asr-25-q8_0") return 2970;
  return 1024;
}

std::string_view llm_class_example(std::string_view llm_class) {
  for (const auto& entry : llm_classes)
    if (entry.code == llm_class) return entry.example;
  return {};
}

std::uint64_t gpu_budget_mb(const GpuReading& gpu) {
  auto budget = minus(minus(gpu.total_mb, gpu.other_mb), 1536);
  return gpu.index == 0 ? minus(budget, 1024) : budget;
}

sherpa::AsrRecommendation choose_speech_model_for_gpu(const GpuReading& gpu, std::uint64_t budget_mb,
                                                      std::string_view ui_language) {
  auto choice = sherpa::rate_asr_tier({{gpu.name, gpu.total_mb, gpu.free_mb, gpu.compute_capability}}, ui_language,
                                      true);
  const auto& chain = ui_language == "en" ? english_chain : other_chain;
  auto from = std::find(chain.begin(), chain.end(), choice.model);
  // A model outside the chain is returned as it came, even if it needs more than the budget.
  if (from == chain.end()) return choice;
  // The search starts at the recommended model, so it can only step down. In English with a budget
  // of 2000, "large-v3-turbo" (2150) is passed over for "medium-q5_0" (1024). The tier stays that
  // of the first recommendation.
  auto fits = std::find_if(from, chain.end(), [&](std::string_view model) { return speech_model_vram_mb(model) <= budget_mb; });
  choice.model = std::string(fits == chain.end() ? chain.back() : *fits);
  return choice;
}

Plan compute_plan(const PlanInput& input) {
  Plan plan;
  plan.llm_source = input.llm_source;
  // Cards too old to be used go through this loop too, so they can also bring "laptop" and
  // "foreign" warnings.
  for (const auto& gpu : input.gpus) {
    if (!usable(gpu)) plan.warnings.push_back(card_warning("oldCard", gpu));
    if (ascii_lowercase(gpu.name).find("laptop") != std::string::npos)
      plan.warnings.push_back(card_warning("laptop", gpu));
    // Here the name is the program's, not the card's, and the memory is the sum of all foreign
    // programs on the card, repeated for each of them.
    for (const auto& app : gpu.other_apps)
      plan.warnings.push_back(
          {"foreign", gpu.index, app, gpu.other_mb == 0 ? std::nullopt : std::optional<std::uint64_t>(gpu.other_mb)});
  }

  // These point into `input.gpus`, which must stay unchanged while they are used.
  std::vector<const GpuReading*> cards;
  for (const auto& gpu : input.gpus)
    if (usable(gpu)) cards.push_back(&gpu);
  if (cards.empty()) plan.warnings.push_back({"noGpu", std::nullopt, std::nullopt, std::nullopt});

  // Largest budget first, the lower index first among equals.
  std::stable_sort(cards.begin(), cards.end(), [](const GpuReading* a, const GpuReading* b) {
    auto budget_a = gpu_budget_mb(*a), budget_b = gpu_budget_mb(*b);
    return budget_a != budget_b ? budget_a > budget_b : a->index < b->index;
  });

  bool local = machine_profile::is_local_source(input.llm_source);
  const GpuReading* speech = nullptr;
  const GpuReading* llm = nullptr;
  sherpa::AsrRecommendation choice;
  std::uint64_t llm_budget = 0;
  if (cards.empty()) {
    choice = sherpa::recommend_asr_choice({}, input.ui_language, true);
  } else if (cards.size() == 1 || !local) {
    // With one card, speech and a local model share it. Without a local model, speech takes the
    // card with the largest budget and `llm` stays null.
    speech = cards[0];
    if (local) llm = speech;
  } else {
    // With two or more cards the language model gets the largest budget whole, and speech the
    // second largest.
    llm = cards[0];
    speech = cards[1];
    llm_budget = gpu_budget_mb(*llm);
  }
  if (speech) {
    auto budget = gpu_budget_mb(*speech);
    choice = choose_speech_model_for_gpu(*speech, budget, input.ui_language);
    auto need = speech_model_vram_mb(choice.model);
    plan.asr_gpu = speech->index;
    // Speaker analysis gets the card only if 1024 remain beside the speech model: a budget of 3500
    // less 2970 leaves 530, so none.
    if (minus(budget, need) >= 1024) plan.diarization_gpu = speech->index;
    // A 12288 card 0 without foreign programs has a budget of 9728; less 2970 for speech, 6758
    // remain, which is class "9b".
    if (llm == speech) llm_budget = minus(budget, need);
    if (budget < need) plan.warnings.push_back(card_warning("tightCard", *speech, budget));
  }
  if (llm) plan.llm_gpu = llm->index;

  plan.asr_model = choice.model;
  plan.asr_tier = choice.tier;
  plan.llm_budget_mb = llm_budget;
  if (local) {
    // Without a usable card the budget is still 0 here, so a local source ends in class "2b".
    const auto& llm_class = class_of_budget(llm_budget);
    plan.llm_class = llm_class.code;
    plan.llm_example = input.llm_source == LlmSource::builtin ? llm_class.builtin_model : llm_class.example;
  } else {
    plan.llm_class = input.llm_source == LlmSource::online ? "online" : "none";
  }
  plan.copilot = copilot_plan(input, plan.llm_class);
  plan.translation = translation_verdict(input, plan.llm_class);
  plan.thinking_cross = is_one_of(plan.llm_class, {"27b", "14b", "online"});

  if (local) {
    // The recording class stops at "9b" and needs two usable cards for it; a single card gives at
    // most "4b", however much is left.
    plan.recording_class = cards.size() >= 2 && llm_budget >= 6144 ? "9b" : llm_budget >= 4096 ? "4b" : "2b";
    // Measured on the card's whole budget, without the speech model's share taken off, so it can
    // be higher than `llm_class`.
    plan.summary_class = llm ? class_of_budget(gpu_budget_mb(*llm)).code : "2b";
    plan.recording_example = llm_class_example(plan.recording_class);
    plan.summary_example = llm_class_example(plan.summary_class);
  } else {
    plan.recording_class = plan.summary_class = plan.llm_class;
  }

  // Listed in the order of the input, not by budget, and including the cards that are not used.
  for (const auto& gpu : input.gpus)
    plan.gpus.push_back({gpu.index, gpu.name, gpu.total_mb, usable(gpu) ? gpu_budget_mb(gpu) : 0});
  return plan;
}

}  // namespace tovrinax::best_settings
