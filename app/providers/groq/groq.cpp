#include "providers/groq/groq.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "records/record.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <array>

namespace tovrinax::groq {
namespace {

constexpr std::string_view groq_log = "app_lib::groq::groq";

struct GroqApiModel {
  std::string id;
  std::optional<std::string> owned_by;
  std::string object;
};

struct GroqApiResponse {
  std::vector<GroqApiModel> data;
};

constexpr auto record_layout(std::type_identity<GroqApiModel>) {
  return record<GroqApiModel>("GroqApiModel", field<&GroqApiModel::id>("id"), field<&GroqApiModel::owned_by>("owned_by"),
                              field<&GroqApiModel::object>("object"));
}

constexpr auto record_layout(std::type_identity<GroqApiResponse>) {
  return record<GroqApiResponse>("GroqApiResponse", field<&GroqApiResponse::data>("data"));
}

}  // namespace

bool is_groq_chat_model(std::string_view id) {
  std::string lowered = lowercase_unicode(id);
  static constexpr std::array<std::string_view, 4> excluded = {"whisper", "embed", "guard", "tool-use"};
  return std::none_of(excluded.begin(), excluded.end(),
                      [&](auto word) { return lowered.find(word) != std::string::npos; });
}

std::vector<GroqModel> groq_fallback_models() { return {{"llama-3.3-70b-versatile", std::nullopt}}; }

std::vector<GroqModel> get_groq_models(const net::NetModeHandle& mode, const std::optional<std::string>& api_key, net::ModelListCache<GroqModel>& cache) {
  net::ModelListRecipe<GroqModel, GroqApiResponse> recipe{
      .provider = "Groq",
      .log_target = groq_log,
      .url = std::string(groq_api_base) + "/openai/v1/models",
      .headers = [](std::string_view key) { return net::HttpHeaders{{"Authorization", "Bearer " + std::string(key)}}; },
      .keep =
          [](const GroqApiResponse& answer) {
            std::vector<GroqModel> kept;
            for (const auto& model : answer.data)
              if (is_groq_chat_model(model.id)) kept.push_back({model.id, model.owned_by});
            return kept;
          },
      .builtin = groq_fallback_models,
  };
  return net::cached_model_list(recipe, mode, api_key, cache);
}

void register_groq_commands(CommandTable& table) {
  table.add("get_groq_models", RunMode::task, [](CommandContext& ctx, Arg<"apiKey", std::optional<std::string>> key) {
    auto cache = ctx.app().state().get_or_make<net::ModelListCache<GroqModel>>();
    return ctx.app().runtime().run_blocking([&] { return get_groq_models(net::net_mode(ctx.app()), *key, *cache); });
  });
}

}  // namespace tovrinax::groq
