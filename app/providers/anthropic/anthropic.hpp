// The Anthropic (Claude) models the settings page offers: the models the user's key may use,
// Claude models only, remembered for five minutes; without a key or a usable answer, a built-in
// list of four.
#pragma once

#include "net/model_lists.hpp"
#include "records/record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::anthropic {

inline constexpr std::string_view anthropic_api_base = "https://api.anthropic.com";
inline constexpr std::string_view anthropic_version = "2023-06-01";

struct AnthropicModel {
  std::string id;
  std::optional<std::string> display_name;
  bool operator==(const AnthropicModel&) const = default;
};
// {"id": ..., "display_name": ... or null}
constexpr auto record_layout(std::type_identity<AnthropicModel>) {
  return record<AnthropicModel>("AnthropicModel", field<&AnthropicModel::id>("id"),
                                field<&AnthropicModel::display_name>("display_name"));
}

struct AnthropicApiModel {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> created_at;
};

std::vector<AnthropicModel> builtin_anthropic_models();
// The entries whose id begins with "claude-" in any case, spelled as given.
std::vector<AnthropicModel> to_anthropic_models(const std::vector<AnthropicApiModel>& entries);

// Blocking. The list is kept in `cache` (the command uses the App's).
std::vector<AnthropicModel> get_anthropic_models(const net::NetModeHandle& mode, const std::optional<std::string>& api_key,
                                                 net::ModelListCache<AnthropicModel>& cache);

// `get_anthropic_models`
void register_anthropic_commands(CommandTable& table);

}  // namespace tovrinax::anthropic
