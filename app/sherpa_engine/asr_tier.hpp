// Which speech model suits this computer: the NVIDIA GPUs nvidia-smi reports, whether the speech
// helper is present and the interface language give a tier, a model and a one-line reason.
#pragma once

#include "records/gpu_query_rows.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::sherpa {

struct AsrRecommendation {
  std::string tier;
  std::optional<std::string> gpu;
  std::optional<float> vram_gb;
  std::string model;
  std::string reason;
  std::optional<std::string> gpu_model;
};
// The single-precision memory is written as it reads (11.8, not 11.800000190734863).
constexpr auto record_layout(std::type_identity<AsrRecommendation>) {
  using R = AsrRecommendation;
  return record<R>("AsrRecommendation", field<&R::tier>("tier"), field<&R::gpu>("gpu"), field<&R::vram_gb>("vramGb"),
                   field<&R::model>("model"), field<&R::reason>("reason"), field<&R::gpu_model>("gpuModel"));
}

// The cards are the rows of gpu_cap_query. The tier of the usable card with the most free memory
// (the last of equals), one lower for a laptop card, and the model of the tier table for the
// language; gpu_model is absent.
AsrRecommendation rate_asr_tier(const std::vector<GpuCapRow>& gpus, std::string_view ui_language,
                                bool helper_available);
// The rating turned into the SenseVoice recommendation when the speech helper is present, with the
// model the card could run kept in gpu_model for tiers "A+" to "C".
AsrRecommendation recommend_asr_choice(const std::vector<GpuCapRow>& gpus, std::string_view ui_language,
                                       bool helper_available);

void register_asr_tier_commands(CommandTable& table);

}  // namespace tovrinax::sherpa
