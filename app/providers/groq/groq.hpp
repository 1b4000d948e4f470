// The Groq chat models the settings page offers when the provider "groq" is chosen: the list the
// user's key may use without speech, embedding, guard and tool-use models, remembered for five
// minutes; without a key or a usable answer, one built-in model.
#pragma once

#include "net/model_lists.hpp"
#include "records/record.hpp"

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
// {"id": ..., "owned_by": ... or null}
constexpr auto record_layout(std::type_identity<GroqModel>) {
  return record<GroqModel>("GroqModel", field<&GroqModel::id>("id"), field<&GroqModel::owned_by>("owned_by"));
}

// No "whisper", "embed", "guard" or "tool-use" in the id, in any case.
bool is_groq_chat_model(std::string_view id);

std::vector<GroqModel> groq_fallback_models();

// Blocking. The list is kept in `cache` (the command uses the App's).
std::vector<GroqModel> get_groq_models(const net::NetModeHandle& mode, const std::optional<std::string>& api_key,
                                       net::ModelListCache<GroqModel>& cache);


// `get_groq_models`
void register_groq_commands(CommandTable& table);

}  // namespace tovrinax::groq
