// The context size of one model on an Ollama server, from the server's "/api/show" (its metadata,
// the Modelfile's num_ctx, or the family's usual size), else guessed from the name; 4000 when
// nothing better is known. Results are kept for 300 s per model and endpoint.
#pragma once

#include "net/net_mode.hpp"
#include "records/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tovrinax::ollama {

inline constexpr std::uint64_t unknown_context_size = 4000;

struct ModelMetadata {
  std::string name;
  std::string parameter_size;
  std::string family;
  std::uint64_t context_size = unknown_context_size;
  bool operator==(const ModelMetadata&) const = default;
};

class ModelMetadataCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds ttl{300};

  std::optional<ModelMetadata> fresh(const std::string& key, Clock::time_point now = Clock::now()) const;
  void store(const std::string& key, ModelMetadata metadata, Clock::time_point now = Clock::now());

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::pair<ModelMetadata, Clock::time_point>> entries_;
};

// "<name>::<endpoint>", or "<name>::default" without one.
std::string metadata_cache_key(std::string_view name, const std::optional<std::string>& endpoint);

// The first whole number of 0 or more under "<family>.context_length", "<family>.context_size",
// "context_length" or "context_size"; 4000 when none.
std::uint64_t context_from_model_info(const Json& model_info, std::string_view family);
// The number of "PARAMETER num_ctx <n>"; 4000 when there is none.
std::uint64_t num_ctx_from_modelfile(std::string_view modelfile);
// The size the family table gives the name; family from the name, parameter size "unknown".
ModelMetadata fallback_model_metadata(std::string_view name);

// Blocking; results are kept in `cache` (the command uses the App's). Fails with a text for the log
// (in English, the network's own description in it) when the server cannot be asked or its answer
// cannot be read.
std::expected<ModelMetadata, std::string> get_model_metadata(const net::NetModeHandle& mode, const std::string& name,
                                                             const std::optional<std::string>& endpoint,
                                                             ModelMetadataCache& cache);

// `get_ollama_model_context`: never fails; 4000 when nothing better is known. Blocking.
std::uint64_t get_ollama_model_context(const net::NetModeHandle& mode, const std::string& name, const std::optional<std::string>& endpoint,
                                       ModelMetadataCache& cache);

}  // namespace tovrinax::ollama
