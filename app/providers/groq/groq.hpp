// The Groq chat models the settings page offers when the provider "groq" is chosen: the list the
// user's key may use without speech, embedding, guard and tool-use models, remembered for five
// minutes; without a key or a usable answer, one built-in model.
#pragma once

#include "net/model_lists.hpp"
#include "records/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::groq {

inline constexpr std::string_view groq_api_base = "https://api.groq.com";

struct GroqModel {
  std::string id;
  std::optional<std::string> owned_by;
  bool operator==(const GroqModel&) const = default;
};

// No "whisper", "embed", "guard" or "tool-use" in the id, in any case.
bool is_groq_chat_model(std::string_view id);

std::vector<GroqModel> groq_fallback_models();

net::ModelListCache<GroqModel>& groq_model_cache();

// Blocking.
std::vector<GroqModel> get_groq_models(const std::optional<std::string>& api_key,
                                       net::ModelListCache<GroqModel>& cache = groq_model_cache());

// [{"id": ..., "owned_by": ... or null}, ...]
Json groq_models_json(const std::vector<GroqModel>& models);

// `get_groq_models`
void register_groq_commands(CommandTable& table);

}  // namespace tovrinax::groq
