/*
 * Turns the rows reported by nvidia-smi into a speech model recommendation. The command collects
 * the rows, the language and the presence of the helper; rate_asr_tier picks one card and derives
 * tier, reason and model from it, and recommend_asr_choice then puts the helper's model first. The
 * two rating functions start no process themselves, so they can be tested with made-up rows.
 */
#include "sherpa_engine/asr_tier.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "gpu_state/gpu_state.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tovrinax::sherpa {

namespace {

std::string tier_for(double gb) {
  if (gb >= 23.5) return "A+";
  if (gb >= 15.5) return "A";
  if (gb >= 11.5) return "B";
  if (gb >= 7.5) return "C";
  if (gb >= 3.8) return "D";
  return "E";
}

// "E" is the floor, so both "D" and "E" end there.
std::string step_down(const std::string& tier) {
  if (tier == "A+") return "A";
  if (tier == "A") return "B";
  if (tier == "B") return "C";
  if (tier == "C") return "D";
  return "E";
}

// The language is matched exactly, so "en-US" takes the lower branch. The helper matters only
// below tier "C" and never for "en".
std::string model_for(const std::string& tier, std::string_view language, bool helper_available) {
  bool high = tier == "A+" || tier == "A" || tier == "B" || tier == "C";
  if (language == "en") {
    if (high) return "large-v3-turbo";
    return tier == "D" ? "medium-q5_0" : "small";
  }
  if (tier == "A+" || tier == "A") return "breeze-asr-25-q8_0";
  if (tier == "B" || tier == "C") return "breeze-asr-25-q5_0";
  if (helper_available) return "sensevoice-int8";
  return tier == "D" ? "medium-q5_0" : "small";
}

}  // namespace

AsrRecommendation rate_asr_tier(const std::vector<GpuCapRow>& gpus, std::string_view ui_language,
                                bool helper_available) {
  const GpuCapRow* chosen = nullptr;
  // A row without a capability passes. The test is negated because a comparison with NaN is false,
  // so `< 7.5f` would let NaN through.
  for (const auto& gpu : gpus) {
    // A capability that is not a number counts as too old.
    if (gpu.compute_cap && !(*gpu.compute_cap >= 7.5f)) continue;
    if (!chosen || gpu.free_mb >= chosen->free_mb) chosen = &gpu;
  }
  AsrRecommendation answer;
  const InterfaceLanguage language = normalize_interface_language(ui_language);
  if (!chosen) {
    answer.tier = "E";
    answer.reason = lookup_message(language, gpus.empty() ? "asr.tier.noGpu" : "asr.tier.oldGpu");
  } else {
    double gb = static_cast<double>(chosen->total_mb) / 1024.0;
    // Judged before rounding: 11735 MB is 11.46 GB, shown as 11.5 but rated "C".
    answer.tier = tier_for(gb);
    if (ascii_lowercase(chosen->name).find("laptop") != std::string::npos) answer.tier = step_down(answer.tier);
    float rounded = static_cast<float>(std::round(gb * 10.0) / 10.0);
    answer.gpu = chosen->name;
    answer.vram_gb = rounded;
    answer.reason = lookup_message(
        language, "asr.tier.found", {{"gpu", chosen->name}, {"gb", fmt::format("{}", rounded)}, {"tier", answer.tier}});
  }
  answer.model = model_for(answer.tier, ui_language, helper_available);
  return answer;
}

AsrRecommendation recommend_asr_choice(const std::vector<GpuCapRow>& gpus, std::string_view ui_language,
                                       bool helper_available) {
  auto answer = rate_asr_tier(gpus, ui_language, helper_available);
  // For a Chinese interface on tier "B", "breeze-asr-25-q5_0" moves to gpu_model; on "D" and "E"
  // gpu_model stays empty.
  if (helper_available) {
    bool high = answer.tier == "A+" || answer.tier == "A" || answer.tier == "B" || answer.tier == "C";
    if (high && answer.model != "sensevoice-int8") answer.gpu_model = answer.model;
    answer.model = "sensevoice-int8";
  }
  return answer;
}

void register_asr_tier_commands(CommandTable& table) {
  table.add("asr_recommendation", RunMode::task,
            [](CommandContext& context, Arg<"uiLanguage", std::optional<std::string>> ui_language) {
    // Without a language named, the answer is for the interface language the pages show.
    auto language = ui_language->value_or(std::string(interface_language_code(interface_language(context.app()))));
    // A failed nvidia-smi run becomes an empty list, so the caller gets tier "E" with the no-GPU
    // reason instead of an error.
    auto gpus = context.app().runtime().run_blocking([] {
      auto output = run_nvidia_smi({std::string(gpu_cap_query), std::string(gpu_query_format)});
      return output ? parse_gpu_cap_rows(*output) : std::vector<GpuCapRow>{};
    });
    return recommend_asr_choice(gpus, language, find_speech_helper_exe().has_value());
  });
}

}  // namespace tovrinax::sherpa
