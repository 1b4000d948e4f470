// The thinking options: per feature, whether its model requests may reason before they answer,
// plus the glossary's automatic correction, kept in "llm_options.json". Every feature reads the
// file when it builds a request, so a saved change counts from the next request on.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::summary {

inline constexpr std::string_view llm_options_file = "llm_options.json";
inline constexpr std::uint32_t current_llm_defaults_version = 2;

// Member initializers are the defaults of a missing key; the whole-file default is
// `default_llm_options()` (defaultsVersion 2).
struct LlmOptions {
  bool summaryAllowThinking = false;
  bool translationAllowThinking = false;
  bool qaAllowThinking = true;
  bool projectAllowThinking = true;
  bool liveNotesAllowThinking = false;
  bool liveRiskAllowThinking = false;
  bool liveLookupAllowThinking = false;
  bool liveFollowUpAllowThinking = false;
  bool liveActionsAllowThinking = false;
  bool liveQaAllowThinking = false;
  bool recipeAllowThinking = false;
  bool glossaryAllowThinking = false;
  bool glossaryAutoCorrect = true;
  bool classifyAllowThinking = false;
  std::uint32_t defaultsVersion = 0;
  bool operator==(const LlmOptions&) const = default;
};

constexpr auto record_layout(std::type_identity<LlmOptions>) {
  return record<LlmOptions>("LlmOptions", field<&LlmOptions::summaryAllowThinking>("summaryAllowThinking").defaulted(),
                            field<&LlmOptions::translationAllowThinking>("translationAllowThinking").defaulted(),
                            field<&LlmOptions::qaAllowThinking>("qaAllowThinking").defaulted(),
                            field<&LlmOptions::projectAllowThinking>("projectAllowThinking").defaulted(),
                            field<&LlmOptions::liveNotesAllowThinking>("liveNotesAllowThinking").defaulted(),
                            field<&LlmOptions::liveRiskAllowThinking>("liveRiskAllowThinking").defaulted(),
                            field<&LlmOptions::liveLookupAllowThinking>("liveLookupAllowThinking").defaulted(),
                            field<&LlmOptions::liveFollowUpAllowThinking>("liveFollowUpAllowThinking").defaulted(),
                            field<&LlmOptions::liveActionsAllowThinking>("liveActionsAllowThinking").defaulted(),
                            field<&LlmOptions::liveQaAllowThinking>("liveQaAllowThinking").defaulted(),
                            field<&LlmOptions::recipeAllowThinking>("recipeAllowThinking").defaulted(),
                            field<&LlmOptions::glossaryAllowThinking>("glossaryAllowThinking").defaulted(),
                            field<&LlmOptions::glossaryAutoCorrect>("glossaryAutoCorrect").defaulted(),
                            field<&LlmOptions::classifyAllowThinking>("classifyAllowThinking").defaulted(),
                            field<&LlmOptions::defaultsVersion>("defaultsVersion").defaulted());
}

LlmOptions default_llm_options();

// Never fails: no usable file gives `default_llm_options()`. A stored record older than version 2
// with both the live risk and look-up switches on comes back with both off (not written back).
LlmOptions load_llm_options(const std::filesystem::path& folder);
// Saves the record unchanged (its version is not raised); the system's text on failure.
std::expected<void, std::string> save_llm_options(const std::filesystem::path& folder, const LlmOptions& options);

// "llm_options_get", "llm_options_set"
void register_llm_options_commands(CommandTable& table);

}  // namespace tovrinax::summary
