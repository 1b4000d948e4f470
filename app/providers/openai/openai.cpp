/*
 * Offers OpenAI's chat models by filling in a recipe for the shared model-list code, which handles
 * the key, the cache, the request and the fallback. The command takes the App's cache and calls
 * the getter on the blocking runtime. An answer is parsed into the private structs, then filtered
 * by model id. When no usable list comes back, the built-in one is returned instead, so the caller
 * gets a list and not an error.
 */
#include "providers/openai/openai.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "records/record.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <array>

namespace tovrinax::openai {
namespace {

constexpr std::string_view openai_log = "app_lib::openai::openai";

// Just `id` is used later, but the other two are part of the layout: an entry whose `owned_by` is
// missing or null makes the whole answer fail to parse.
struct OpenAIApiModel {
  std::string id;
  std::string owned_by;
  std::string object;
};

struct OpenAIApiResponse {
  std::vector<OpenAIApiModel> data;
};

constexpr auto record_layout(std::type_identity<OpenAIApiModel>) {
  return record<OpenAIApiModel>("OpenAIApiModel", field<&OpenAIApiModel::id>("id"),
                                field<&OpenAIApiModel::owned_by>("owned_by"), field<&OpenAIApiModel::object>("object"));
}

constexpr auto record_layout(std::type_identity<OpenAIApiResponse>) {
  return record<OpenAIApiResponse>("OpenAIApiResponse", field<&OpenAIApiResponse::data>("data"));
}

}  // namespace

// Two tests on the lowered id: it must start with a known prefix and contain no excluded word.
// "gpt-4o-mini-TTS" passes the first and fails on "tts". A bare "o1" fails the first, as the dash
// belongs to the prefix.
bool is_openai_chat_model(std::string_view id) {
  std::string lowered = lowercase_unicode(id);
  static constexpr std::array<std::string_view, 5> prefixes = {"gpt-", "o1-", "o3-", "o4-", "chatgpt-"};
  static constexpr std::array<std::string_view, 9> excluded = {"embedding", "tts",     "whisper",  "dall-e", "babbage",
                                                               "davinci",   "instruct", "realtime", "audio"};
  if (std::none_of(prefixes.begin(), prefixes.end(), [&](auto prefix) { return lowered.starts_with(prefix); }))
    return false;
  return std::none_of(excluded.begin(), excluded.end(),
                      [&](auto word) { return lowered.find(word) != std::string::npos; });
}

std::vector<OpenAIModel> builtin_openai_models() {
  // The order is the one the caller sees, and the ids keep their capitals, as in
  // "gpt-4-0125-Preview". The array size must match when an id is added.
  static constexpr std::array<std::string_view, 23> ids = {
      "gpt-5",           "gpt-5-mini",         "gpt-4o",                  "gpt-4.1",
      "gpt-4-turbo",     "gpt-3.5-turbo",      "gpt-4o-2024-11-20",       "gpt-4o-2024-08-06",
      "gpt-4o-mini-2024-07-18", "gpt-4.1-2025-04-14", "gpt-4.1-nano-2025-04-14", "gpt-4.1-mini-2025-04-14",
      "o4-mini-2025-04-16", "o3-2025-04-16",   "o3-mini-2025-01-31",      "o1-2024-12-17",
      "o1-mini-2024-09-12", "gpt-4-turbo-2024-04-09", "gpt-4-0125-Preview", "gpt-4-vision-preview",
      "gpt-4-1106-Preview", "gpt-3.5-turbo-0125", "gpt-3.5-turbo-1106"};
  std::vector<OpenAIModel> models;
  for (auto id : ids) models.push_back({std::string(id)});
  return models;
}

// The cache is not tied to the key: a fresh list is returned for another key too, without a
// request.
std::vector<OpenAIModel> get_openai_models(const net::NetModeHandle& mode, const std::optional<std::string>& api_key,
                                           net::ModelListCache<OpenAIModel>& cache) {
  net::ModelListRecipe<OpenAIModel, OpenAIApiResponse> recipe{
      .provider = "OpenAI",
      .log_target = openai_log,
      .url = std::string(openai_api_base) + "/v1/models",
      .headers = [](std::string_view key) { return net::HttpHeaders{{"Authorization", "Bearer " + std::string(key)}}; },
      .keep =
          [](const OpenAIApiResponse& answer) {
            // Keeps the server's order and spelling. An empty result counts as no usable answer
            // and leads to the built-in list.
            std::vector<OpenAIModel> kept;
            for (const auto& model : answer.data)
              if (is_openai_chat_model(model.id)) kept.push_back({model.id});
            return kept;
          },
      .builtin = builtin_openai_models,
  };
  return net::cached_model_list(recipe, mode, api_key, cache);
}

void register_openai_commands(CommandTable& table) {
  table.add("get_openai_models", RunMode::task, [](CommandContext& ctx, Arg<"apiKey", std::optional<std::string>> key) {
    // Made on first use and then shared through the App's state, so later calls find the list an
    // earlier one stored.
    auto cache = ctx.app().state().get_or_make<net::ModelListCache<OpenAIModel>>();
    return ctx.app().runtime().run_blocking([&] { return get_openai_models(net::net_mode(ctx.app()), *key, *cache); });
  });
}

}  // namespace tovrinax::openai
