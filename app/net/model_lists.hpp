// How the online providers' model lists are asked (OpenAI, Anthropic and Groq each in a module of
// its own, each with its own cache and built-in list): no key gives the built-in list; a list
// fetched within the last 300 s is answered from the cache whatever the key; otherwise one GET of
// the provider's list. Any failure, or a list without a chat model, gives the built-in list, which
// is never cached. Every outcome is logged under the provider's name; the key never is.
#pragma once

#include "core/log.hpp"
#include "net/http_client.hpp"
#include "records/text_basics.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::net {

// One provider's last fetched list, shared by all keys, fresh for 300 s.
template <class Model>
class ModelListCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds fresh_for{300};

  // The list stored less than 300 s before `now`.
  std::optional<std::vector<Model>> fresh(Clock::time_point now = Clock::now()) const {
    std::shared_lock lock(mutex_);
    if (!slot_ || now - slot_->second >= fresh_for) return std::nullopt;
    return slot_->first;
  }
  void store(std::vector<Model> models, Clock::time_point now = Clock::now()) {
    std::unique_lock lock(mutex_);
    slot_.emplace(std::move(models), now);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::pair<std::vector<Model>, Clock::time_point>> slot_;
};

template <class Model, class ApiResponse>
struct ModelListRecipe {
  std::string_view provider;  // "OpenAI", as the log lines name it
  std::string_view log_target;
  std::string url;
  std::function<HttpHeaders(std::string_view key)> headers;
  std::function<std::vector<Model>(const ApiResponse&)> keep;  // the chat models, in the answer's order
  std::function<std::vector<Model>()> builtin;
};

template <class Model, class ApiResponse>
std::vector<Model> cached_model_list(const ModelListRecipe<Model, ApiResponse>& recipe, const NetModeHandle& mode,
                                     const std::optional<std::string>& api_key, ModelListCache<Model>& cache) {
  std::string_view key = api_key ? trim_whitespace(*api_key) : std::string_view();
  if (key.empty()) {
    LOG_INFO(recipe.log_target, "No {} API key provided, returning fallback models", recipe.provider);
    return recipe.builtin();
  }
  if (auto cached = cache.fresh()) {
    LOG_INFO(recipe.log_target, "Returning cached {} models ({} models)", recipe.provider, cached->size());
    return *cached;
  }
  LOG_INFO(recipe.log_target, "Fetching {} models from API...", recipe.provider);
  auto clients = default_http_client(mode);
  auto request = prepare_get(clients, recipe.url);
  request.headers(recipe.headers(key));
  auto response = send_http_request(std::move(request));
  if (!response) {
    LOG_WARN(recipe.log_target, "Failed to fetch {} models: {}. Using fallback.", recipe.provider,
             debug_net_error(response.error()));
    return recipe.builtin();
  }
  if (!response->success()) {
    LOG_WARN(recipe.log_target, "{} API returned status {}. Using fallback models.", recipe.provider,
             status_text(response->status()));
    return recipe.builtin();
  }
  auto answer = read_json_body_as<ApiResponse>(std::move(*response));
  if (!answer) {
    LOG_WARN(recipe.log_target, "Failed to parse {} response: {}. Using fallback.", recipe.provider,
             debug_net_error(answer.error()));
    return recipe.builtin();
  }
  auto kept = recipe.keep(*answer);
  if (kept.empty()) {
    LOG_WARN(recipe.log_target, "No chat models returned from {} API. Using fallback.", recipe.provider);
    return recipe.builtin();
  }
  LOG_INFO(recipe.log_target, "Fetched {} {} models from API", kept.size(), recipe.provider);
  cache.store(kept);
  return kept;
}

}  // namespace tovrinax::net
