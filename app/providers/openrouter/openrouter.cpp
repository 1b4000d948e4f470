/*
 * Fetches the public model list over HTTP and turns it into the flat OpenRouterModel records the
 * app hands out. The structs and layouts at the top mirror the JSON answer and stay private here;
 * get_openrouter_models sends the request, checks it, parses it and flattens each entry. The
 * command wraps that blocking call in run_blocking, and a failure at any stage ends the whole call
 * with a text in the given language.
 */
#include "providers/openrouter/openrouter.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "records/record.hpp"

#include <fmt/format.h>

namespace tovrinax::openrouter {
namespace {

struct TopProvider {
  std::optional<std::uint32_t> context_length;
};

struct Pricing {
  std::optional<std::string> prompt;
  std::optional<std::string> completion;
};

struct OpenRouterApiModel {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::uint32_t> context_length;
  std::optional<TopProvider> top_provider;
  std::optional<Pricing> pricing;
};

// `data` is not optional: an answer such as {"models":[]} fails to parse instead of counting as an
// empty catalogue.
struct OpenRouterResponse {
  std::vector<OpenRouterApiModel> data;
};

// The quoted names are the JSON keys, so they follow the service's spelling even if a member is
// renamed.
constexpr auto record_layout(std::type_identity<TopProvider>) {
  return record<TopProvider>("TopProvider", field<&TopProvider::context_length>("context_length"));
}

constexpr auto record_layout(std::type_identity<Pricing>) {
  return record<Pricing>("Pricing", field<&Pricing::prompt>("prompt"), field<&Pricing::completion>("completion"));
}

constexpr auto record_layout(std::type_identity<OpenRouterApiModel>) {
  return record<OpenRouterApiModel>(
      "OpenRouterApiModel", field<&OpenRouterApiModel::id>("id"), field<&OpenRouterApiModel::name>("name"),
      field<&OpenRouterApiModel::context_length>("context_length"),
      field<&OpenRouterApiModel::top_provider>("top_provider"), field<&OpenRouterApiModel::pricing>("pricing"));
}

constexpr auto record_layout(std::type_identity<OpenRouterResponse>) {
  return record<OpenRouterResponse>("OpenRouterResponse", field<&OpenRouterResponse::data>("data"));
}

}  // namespace

std::expected<std::vector<OpenRouterModel>, std::string> get_openrouter_models(InterfaceLanguage language,
                                                                               const net::NetModeHandle& mode) {
  auto clients = net::default_http_client(mode);
  auto response = net::send_http_request(net::prepare_get(clients, fmt::format("{}/api/v1/models", openrouter_api_base)));
  if (!response) return std::unexpected(net::logged_net_failure(language, "app_lib::openrouter", "Failed to make HTTP request", response.error()));
  // Checked before the body is read, so a 404 is reported with its status and not as unreadable
  // JSON.
  if (!response->success())
    return std::unexpected(net::logged_status_failure(language, "app_lib::openrouter", "HTTP request failed with status", response->status()));
  auto answer = net::read_json_body_as<OpenRouterResponse>(std::move(*response));
  if (!answer) return std::unexpected(net::logged_net_failure(language, "app_lib::openrouter", "Failed to parse JSON response", answer.error()));
  std::vector<OpenRouterModel> models;
  for (auto& entry : answer->data) {
    OpenRouterModel model{entry.id, entry.name.value_or("Unknown"), entry.context_length, std::nullopt, std::nullopt};
    // An empty top_provider object leaves the model's own size:
    // {"top_provider":{},"context_length":4096} gives 4096.
    if (entry.top_provider && entry.top_provider->context_length) model.context_length = entry.top_provider->context_length;
    if (entry.pricing) {
      model.prompt_price = entry.pricing->prompt;
      model.completion_price = entry.pricing->completion;
    }
    models.push_back(std::move(model));
  }
  return models;
}

void register_openrouter_commands(CommandTable& table) {
  table.add("get_openrouter_models", RunMode::task, [](CommandContext& ctx) {
    // Language and mode are captured by value while the lambda is built, so the blocking work
    // never reaches into ctx.
    return or_fail(ctx.app().runtime().run_blocking(
        [language = interface_language(ctx.app()), mode = net::net_mode(ctx.app())] { return get_openrouter_models(language, mode); }));
  });
}

}  // namespace tovrinax::openrouter
