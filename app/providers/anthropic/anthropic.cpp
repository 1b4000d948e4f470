#include "providers/anthropic/anthropic.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "records/record.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

namespace tovrinax::anthropic {

constexpr auto record_layout(std::type_identity<AnthropicApiModel>) {
  return record<AnthropicApiModel>("AnthropicApiModel", field<&AnthropicApiModel::id>("id"),
                                   field<&AnthropicApiModel::display_name>("display_name"),
                                   field<&AnthropicApiModel::created_at>("created_at"));
}

namespace {

constexpr std::string_view anthropic_log = "app_lib::anthropic::anthropic";

struct AnthropicApiResponse {
  std::vector<AnthropicApiModel> data;
};

constexpr auto record_layout(std::type_identity<AnthropicApiResponse>) {
  return record<AnthropicApiResponse>("AnthropicApiResponse", field<&AnthropicApiResponse::data>("data"));
}

}  // namespace

std::vector<AnthropicModel> builtin_anthropic_models() {
  return {{"claude-sonnet-4-5-20250929", "Claude 4.5 Sonnet"},
          {"claude-haiku-4-5-20251001", "Claude 4.5 Haiku"},
          {"claude-opus-4-1-20250805", "Claude 4.1 Opus"},
          {"claude-sonnet-4-20250514", "Claude 4 Sonnet"}};
}

std::vector<AnthropicModel> to_anthropic_models(const std::vector<AnthropicApiModel>& entries) {
  std::vector<AnthropicModel> kept;
  for (const auto& entry : entries)
    if (lowercase_unicode(entry.id).starts_with("claude-")) kept.push_back({entry.id, entry.display_name});
  return kept;
}

std::vector<AnthropicModel> get_anthropic_models(const net::NetModeHandle& mode, const std::optional<std::string>& api_key,
                                                 net::ModelListCache<AnthropicModel>& cache) {
  net::ModelListRecipe<AnthropicModel, AnthropicApiResponse> recipe{
      .provider = "Anthropic",
      .log_target = anthropic_log,
      .url = std::string(anthropic_api_base) + "/v1/models",
      .headers =
          [](std::string_view key) {
            return net::HttpHeaders{{"x-api-key", std::string(key)}, {"anthropic-version", std::string(anthropic_version)}};
          },
      .keep = [](const AnthropicApiResponse& answer) { return to_anthropic_models(answer.data); },
      .builtin = builtin_anthropic_models,
  };
  return net::cached_model_list(recipe, mode, api_key, cache);
}

void register_anthropic_commands(CommandTable& table) {
  table.add("get_anthropic_models", RunMode::task,
            [](CommandContext& ctx, Arg<"apiKey", std::optional<std::string>> key) {
              auto cache = ctx.app().state().get_or_make<net::ModelListCache<AnthropicModel>>();
              return ctx.app().runtime().run_blocking([&] { return get_anthropic_models(net::net_mode(ctx.app()), *key, *cache); });
            });
}

}  // namespace tovrinax::anthropic
