// The models of an Ollama server: the installed list (with the `ollama list` program as fallback
// for this computer), pulls with their progress told to the pages, and deletions. The server
// address is the caller's endpoint, or the server on this computer at its standard address.
#pragma once

#include "net/net_mode.hpp"
#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::ollama {

inline constexpr std::string_view default_ollama_base = "http://localhost:11434";
inline constexpr std::string_view ollama_log_target = "app_lib::ollama::ollama";

struct OllamaModel {
  std::string name;
  std::string id;
  std::string size;
  std::string modified;
  bool operator==(const OllamaModel&) const = default;
};
constexpr auto record_layout(std::type_identity<OllamaModel>) {
  using M = OllamaModel;
  return record<M>("OllamaModel", field<&M::name>("name"), field<&M::id>("id"), field<&M::size>("size"),
                   field<&M::modified>("modified"));
}

enum class OllamaErrorKind { timeout, network, invalid_endpoint, server, no_models, parse };

// The user text of a failure, its detail in the placeholder.
std::string ollama_error_text(OllamaErrorKind kind, std::string_view detail = {});

// "512 B", "1.5 KB", "4.3 GB": one decimal from 1 KB on.
std::string format_model_size(std::int64_t bytes);

// The server's list under the 5 s budget, and the command-line program's list for this computer
// when the server cannot be asked; the network's failures in `language`. Blocking.
std::expected<std::vector<OllamaModel>, std::string> get_ollama_models(InterfaceLanguage language,
                                                                       const net::NetModeHandle& mode,
                                                                       const std::optional<std::string>& endpoint);

// The server's "/api/tags": up to three attempts (300 ms, then 600 ms apart) ending by `deadline`.
// An empty list is a success. Blocking.
struct ServerModelList {
  std::expected<std::vector<OllamaModel>, std::string> models;
  bool timed_out = false;  // the deadline passed before the attempts ended
};
ServerModelList list_ollama_models(InterfaceLanguage language, const net::NetModeHandle& mode,
                                   const std::optional<std::string>& endpoint,
                                   std::chrono::steady_clock::time_point deadline);

// The table `ollama list` prints; never an empty list.
std::expected<std::vector<OllamaModel>, std::string> list_ollama_models_cli();
std::vector<OllamaModel> parse_ollama_list_table(std::string_view printed);

// While online always; offline only when OLLAMA_HOST leaves the program talking to this computer.
bool ollama_cli_allowed(const net::NetModeHandle& mode);

// Whether a model name names a model that Ollama runs in its cloud ("gpt-oss:120b-cloud").
bool is_cloud_model_name(std::string_view name);

// `pull_ollama_model`: sends the pull and relays its progress as "ollama-model-download-progress",
// "-complete" and "-error" events; one pull per model name at a time. Blocking.
std::expected<void, std::string> pull_ollama_model(App& app, const std::string& model_name,
                                                   const std::optional<std::string>& endpoint);
std::expected<void, std::string> pull_ollama_stream(App& app, const std::string& model_name,
                                                    const std::optional<std::string>& endpoint, std::stop_token stop);
// True while a pull of `model_name` runs.
bool is_ollama_download_running(App& app, const std::string& model_name);

// `delete_ollama_model`; its failures in `language`. Blocking.
std::expected<void, std::string> delete_ollama_model(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                     const std::string& model_name,
                                                     const std::optional<std::string>& endpoint);

// `get_ollama_models`, `get_ollama_model_context`, `pull_ollama_model`, `delete_ollama_model`
void register_ollama_commands(CommandTable& table);

}  // namespace tovrinax::ollama
