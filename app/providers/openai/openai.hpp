// The OpenAI chat models the settings page offers: the models the user's key may use, chat models
// only, remembered for five minutes; without a key or a usable answer, a built-in list.
#pragma once

#include "net/model_lists.hpp"
#include "records/record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::openai {

inline constexpr std::string_view openai_api_base = "https://api.openai.com";

struct OpenAIModel {
  std::string id;
  bool operator==(const OpenAIModel&) const = default;
};
// {"id": ...}
constexpr auto record_layout(std::type_identity<OpenAIModel>) {
  return record<OpenAIModel>("OpenAIModel", field<&OpenAIModel::id>("id"));
}

// "gpt-", "o1-", "o3-", "o4-" or "chatgpt-" in front (in any case), and nothing of audio, images,
// embeddings, realtime or the old completion models in it.
bool is_openai_chat_model(std::string_view id);

std::vector<OpenAIModel> builtin_openai_models();

// Blocking. The list is kept in `cache` (the command uses the App's).
std::vector<OpenAIModel> get_openai_models(const net::NetModeHandle& mode, const std::optional<std::string>& api_key,
                                           net::ModelListCache<OpenAIModel>& cache);


// `get_openai_models`
void register_openai_commands(CommandTable& table);

}  // namespace tovrinax::openai
