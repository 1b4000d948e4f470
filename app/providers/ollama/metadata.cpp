#include "providers/ollama/metadata.hpp"

#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "providers/ollama/ollama.hpp"
#include "records/record.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <mutex>

namespace tovrinax::ollama {
namespace {

constexpr std::string_view metadata_target = "app_lib::ollama::metadata";

struct ModelDetails {
  std::string family;
  std::string parameter_size;
};

struct OllamaShowResponse {
  std::string modelfile;
  ModelDetails details;
  Json model_info = Json::object();
};

constexpr auto record_layout(std::type_identity<ModelDetails>) {
  return record<ModelDetails>("ModelDetails", field<&ModelDetails::family>("family").defaulted(),
                              field<&ModelDetails::parameter_size>("parameter_size").defaulted());
}

constexpr auto record_layout(std::type_identity<OllamaShowResponse>) {
  return record<OllamaShowResponse>("OllamaShowResponse", field<&OllamaShowResponse::modelfile>("modelfile"),
                                    field<&OllamaShowResponse::details>("details").defaulted(),
                                    field<&OllamaShowResponse::model_info>("model_info").defaulted());
}

struct FamilyDefault {
  std::string_view fragment;
  std::uint64_t context_size;
};

// Tested in this order; "codellama" before "llama".
constexpr std::array<FamilyDefault, 8> family_context_defaults{{{"codellama", 16384},
                                                                {"llama", 4096},
                                                                {"mistral", 8192},
                                                                {"phi", 2048},
                                                                {"qwen", 8192},
                                                                {"gemma", 8192},
                                                                {"deepseek", 16384},
                                                                {"neural-chat", 4096}}};

std::optional<std::uint64_t> family_default(std::string_view text) {
  std::string lowered = lowercase_unicode(text);
  for (const auto& entry : family_context_defaults)
    if (lowered.find(entry.fragment) != std::string::npos) return entry.context_size;
  return std::nullopt;
}

}  // namespace

std::optional<ModelMetadata> ModelMetadataCache::fresh(const std::string& key, Clock::time_point now) const {
  std::shared_lock lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || now - found->second.second >= ttl) return std::nullopt;
  return found->second.first;
}

void ModelMetadataCache::store(const std::string& key, ModelMetadata metadata, Clock::time_point now) {
  std::unique_lock lock(mutex_);
  entries_[key] = {std::move(metadata), now};
}

std::string metadata_cache_key(std::string_view name, const std::optional<std::string>& endpoint) {
  return fmt::format("{}::{}", name, endpoint ? *endpoint : std::string("default"));
}

std::uint64_t context_from_model_info(const Json& model_info, std::string_view family) {
  if (!model_info.is_object()) return unknown_context_size;
  const std::array<std::string, 4> keys{std::string(family) + ".context_length", std::string(family) + ".context_size",
                                        "context_length", "context_size"};
  for (const auto& key : keys) {
    auto found = model_info.find(key);
    if (found == model_info.end()) continue;
    bool whole = found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0);
    if (!whole) continue;
    auto value = found->get<std::uint64_t>();
    LOG_INFO(metadata_target, "Found context size in model_info[{}]: {} tokens", key, value);
    return value;
  }
  return unknown_context_size;
}

std::uint64_t num_ctx_from_modelfile(std::string_view modelfile) {
  static const RE2 pattern(R"(PARAMETER\s+num_ctx\s+(\d+))");
  std::string digits;
  if (RE2::PartialMatch(modelfile, pattern, &digits)) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc{} && end == digits.data() + digits.size()) return value;
  }
  LOG_DEBUG(metadata_target, "num_ctx not found in modelfile, using default {}", unknown_context_size);
  return unknown_context_size;
}

ModelMetadata fallback_model_metadata(std::string_view name) {
  auto size = family_default(name).value_or(unknown_context_size);
  ModelMetadata metadata{std::string(name), "unknown", std::string(name.substr(0, name.find(':'))), size};
  LOG_WARN(metadata_target, "Using fallback metadata for {}: context_size={}", name, size);
  return metadata;
}

std::expected<ModelMetadata, std::string> get_model_metadata(const net::NetModeHandle& mode, const std::string& name,
                                                             const std::optional<std::string>& endpoint,
                                                             ModelMetadataCache& cache) {
  auto key = metadata_cache_key(name, endpoint);
  if (auto cached = cache.fresh(key)) {
    LOG_DEBUG(metadata_target, "Cache hit for model {}: context_size={}", name, cached->context_size);
    return *cached;
  }
  LOG_INFO(metadata_target, "Fetching metadata for model: {}", name);
  auto remember = [&](ModelMetadata metadata) {
    cache.store(key, metadata);
    return metadata;
  };
  // A model of Ollama's cloud cannot be asked about while offline.
  if (is_cloud_model_name(name) && !mode->read().online) return remember(fallback_model_metadata(name));

  const std::string base = endpoint ? *endpoint : std::string(default_ollama_base);
  auto clients = net::default_http_client(mode);
  auto request = net::prepare_post(clients, base + "/api/show");
  request.json(Json{{"name", name}, {"verbose", true}});
  auto response = net::send_http_request(std::move(request));
  if (!response) {
    const auto& error = response.error();
    if (error.is_timeout()) return std::unexpected(fmt::format("Request timed out while fetching metadata for {}", name));
    if (error.is_connect())
      return std::unexpected(fmt::format("Cannot connect to {}. Ollama server may not be running.", base));
    return std::unexpected(fmt::format("Network error: {}", net::debug_net_error(error)));
  }
  if (!response->success()) return remember(fallback_model_metadata(name));
  auto shown = net::read_json_body_as<OllamaShowResponse>(std::move(*response));
  if (!shown) return std::unexpected(fmt::format("Failed to parse API response: {}", net::debug_net_error(shown.error())));

  // A source that yields exactly 4000 counts as having found nothing.
  auto size = context_from_model_info(shown->model_info, shown->details.family);
  if (size == unknown_context_size) size = num_ctx_from_modelfile(shown->modelfile);
  if (size == unknown_context_size) {
    const std::string& family = shown->details.family.empty() ? name : shown->details.family;
    if (auto guessed = family_default(family)) {
      LOG_INFO(metadata_target, "No num_ctx in modelfile for {}, using family-based default: {} tokens", name, *guessed);
      size = *guessed;
    }
  }
  return remember(ModelMetadata{name, shown->details.parameter_size, shown->details.family, size});
}

std::uint64_t get_ollama_model_context(const net::NetModeHandle& mode, const std::string& name, const std::optional<std::string>& endpoint,
                                       ModelMetadataCache& cache) {
  LOG_INFO(ollama_log_target, "Fetching context size for model: {}", name);
  auto metadata = get_model_metadata(mode, name, endpoint, cache);
  if (!metadata) {
    LOG_WARN(ollama_log_target, "Failed to fetch context for {}: {}. Returning default 4000", name, metadata.error());
    return unknown_context_size;
  }
  LOG_INFO(ollama_log_target, "Model {} context size: {} tokens", name, metadata->context_size);
  return metadata->context_size;
}

}  // namespace tovrinax::ollama
