// The catalogue of models OpenRouter offers, with names, context sizes and prices, for the
// provider "openrouter". The catalogue is public: no key is sent, nothing is cached or filtered.
#pragma once

#include "net/net_mode.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::openrouter {

inline constexpr std::string_view openrouter_api_base = "https://openrouter.ai";

struct OpenRouterModel {
  std::string id;
  std::string name;  // "Unknown" when the catalogue gives none
  std::optional<std::uint32_t> context_length;  // the top provider's, else the model's own
  std::optional<std::string> prompt_price;      // as the catalogue writes it
  std::optional<std::string> completion_price;
};
constexpr auto record_layout(std::type_identity<OpenRouterModel>) {
  using M = OpenRouterModel;
  return record<M>("OpenRouterModel", field<&M::id>("id"), field<&M::name>("name"),
                   field<&M::context_length>("context_length"), field<&M::prompt_price>("prompt_price"),
                   field<&M::completion_price>("completion_price"));
}

// Blocking. Fails with "Failed to make HTTP request: {}", "HTTP request failed with status: {}" or
// "Failed to parse JSON response: {}".
std::expected<std::vector<OpenRouterModel>, std::string> get_openrouter_models(InterfaceLanguage language,
                                                                               const net::NetModeHandle& mode);


// `get_openrouter_models`
void register_openrouter_commands(CommandTable& table);

}  // namespace tovrinax::openrouter
