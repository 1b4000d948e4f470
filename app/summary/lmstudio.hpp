// LM Studio, the model server on this computer or the network: its address in "lmstudio.json",
// the one normal form of every LM Studio address, its model lists (the native v1 and v0 lists and
// the OpenAI-compatible one), the readiness check before a chat request, and the one-time move of
// summary setups that pointed the generic provider "custom-openai" at LM Studio's port 1234.
#pragma once

#include "net/http_client.hpp"
#include "records/custom_openai_config.hpp"
#include "records/gpu_other_use.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::summary {

inline constexpr std::string_view lmstudio_default_endpoint = "http://127.0.0.1:1234";
inline constexpr std::string_view lmstudio_settings_file = "lmstudio.json";

struct LmStudioSettings {
  std::string endpoint = std::string(lmstudio_default_endpoint);
  bool migratedNotice = false;
  bool operator==(const LmStudioSettings&) const = default;
};
constexpr auto record_layout(std::type_identity<LmStudioSettings>) {
  return record<LmStudioSettings>("LmStudioSettings", field<&LmStudioSettings::endpoint>("endpoint").defaulted(),
                                  field<&LmStudioSettings::migratedNotice>("migratedNotice").defaulted());
}

// Never fails: a missing folder or file, or a file that does not read as the record, gives the
// defaults; a blank endpoint reads as the default address.
LmStudioSettings load_lmstudio_settings(const std::optional<std::filesystem::path>& folder);
// Creates the folder, then replaces the file (two-space indented JSON).
std::expected<void, std::string> save_lmstudio_settings(const std::filesystem::path& folder,
                                                        const LmStudioSettings& settings);

// Trimmed, without trailing "/" and one trailing "/v1"; the default address when nothing is left.
std::string lmstudio_endpoint(std::string_view address);
// "127.0.0.1:1234", "localhost:1234" or "[::1]:1234", with or without http(s):// and a path.
bool is_lmstudio_default_address(std::string_view address);
// "lmstudio" for the provider "custom-openai" (any ASCII case, trimmed) at LM Studio's default
// address; none otherwise.
std::optional<std::string> lmstudio_migration_target(std::string_view provider, const std::optional<std::string>& endpoint);
// A GPU program of kind "lmstudio" whose name holds "llama-server" (in any case).
bool is_lmstudio_llama_server(const GpuProgram& program);

// The background task the setup hook starts once; it waits for the database, at most a minute, and
// ends early when the program does.
void migrate_custom_openai_to_lmstudio(std::weak_ptr<App> app);

struct LmStudioModel {
  std::string id;
  std::string display_name;
  std::optional<bool> loaded;
  std::optional<std::string> kind;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> context;
  bool operator==(const LmStudioModel&) const = default;
};
constexpr auto record_layout(std::type_identity<LmStudioModel>) {
  using M = LmStudioModel;
  return record<M>("LmStudioModel", field<&M::id>("id"), field<&M::display_name>("displayName"),
                   field<&M::loaded>("loaded"), field<&M::kind>("kind"), field<&M::size_bytes>("sizeBytes"),
                   field<&M::context>("context"));
}

struct LmStudioModelList {
  std::string status;  // "ok", "unreachable" or "not_lmstudio"
  std::optional<std::string> api;  // "v1", "v0" or "openai" when ok
  std::vector<LmStudioModel> models;
  std::string endpoint;
};
constexpr auto record_layout(std::type_identity<LmStudioModelList>) {
  using L = LmStudioModelList;
  return record<L>("LmStudioModelList", field<&L::status>("status"), field<&L::api>("api"), field<&L::models>("models"),
                   field<&L::endpoint>("endpoint"));
}

bool is_embedding_model_type(std::string_view type);
bool is_chat_model_id(std::string_view id);

// Each gives the sorted list (loaded first, then by lower-cased display name), or none when the
// answer does not have that list's form.
std::optional<std::vector<LmStudioModel>> parse_lmstudio_v1_models(const Json& answer);
std::optional<std::vector<LmStudioModel>> parse_lmstudio_v0_models(const Json& answer);
std::optional<std::vector<LmStudioModel>> parse_openai_model_list(const Json& answer);

// Asks "/api/v1/models", "/api/v0/models" and "/v1/models" in turn, 4 s each. Never fails. Blocking.
LmStudioModelList fetch_lmstudio_models(const net::HttpClientPair& clients, std::string_view address);

// The chat target for LM Studio: the given model (trimmed), else the first loaded model of the
// server; or the "lmstudio.*" message in `language`. Blocking.
std::expected<CustomOpenAIConfig, std::string> check_lmstudio_ready(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                                    std::string_view model,
                                                                    const std::optional<std::filesystem::path>& folder);

// "lmstudio_get_settings", "lmstudio_set_endpoint", "lmstudio_ack_migration", "lmstudio_list_models"
void register_lmstudio_commands(CommandTable& table);

}  // namespace tovrinax::summary
