// The settings of a custom OpenAI-compatible chat endpoint, kept as one JSON object in the
// settings row. endpoint and model are required when read; the rest may be missing or null.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax {

struct CustomOpenAIConfig {
  std::string endpoint;
  std::optional<std::string> apiKey;
  std::string model;
  std::optional<std::uint32_t> maxTokens;
  std::optional<float> temperature;
  std::optional<float> topP;
};

constexpr auto record_layout(std::type_identity<CustomOpenAIConfig>) {
  return record<CustomOpenAIConfig>("CustomOpenAIConfig", field<&CustomOpenAIConfig::endpoint>("endpoint"),
                                    field<&CustomOpenAIConfig::apiKey>("apiKey").defaulted(),
                                    field<&CustomOpenAIConfig::model>("model"),
                                    field<&CustomOpenAIConfig::maxTokens>("maxTokens").defaulted(),
                                    field<&CustomOpenAIConfig::temperature>("temperature").defaulted(),
                                    field<&CustomOpenAIConfig::topP>("topP").defaulted());
}

}  // namespace tovrinax
