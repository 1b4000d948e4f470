// The settings of the local-model swap around recordings, in "llm_swap.json". Every user loads
// them afresh when it needs them, so a saved change counts from its next use on.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::llm_swap {

inline constexpr std::string_view llm_swap_file = "llm_swap.json";

struct LlmSwapSettings {
  bool autoSwap = true;          // free the graphics memory for the live model and hold post-meeting work
  std::string recordingModel;    // the live model while recording; empty: chosen automatically
  std::uint32_t keepAliveMin = 10;  // minutes the models the program loaded stay after their last use
  bool liveUsesBigModel = false;  // live features keep the summary model while recording
  bool operator==(const LlmSwapSettings&) const = default;
};

constexpr auto record_layout(std::type_identity<LlmSwapSettings>) {
  return record<LlmSwapSettings>("LlmSwapSettings", field<&LlmSwapSettings::autoSwap>("autoSwap").defaulted(),
                                 field<&LlmSwapSettings::recordingModel>("recordingModel").defaulted(),
                                 field<&LlmSwapSettings::keepAliveMin>("keepAliveMin").defaulted(),
                                 field<&LlmSwapSettings::liveUsesBigModel>("liveUsesBigModel").defaulted());
}

// Never fails: no folder, no file or an invalid file gives the defaults. keepAliveMin is read as
// 1 to 120.
LlmSwapSettings load_llm_swap_settings(const std::optional<std::filesystem::path>& folder);
// Writes the record as given (keepAliveMin unchanged); the system's text on failure.
std::expected<void, std::string> save_llm_swap_settings(const std::filesystem::path& folder, const LlmSwapSettings& settings);

}  // namespace tovrinax::llm_swap
