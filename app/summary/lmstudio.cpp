/*
 * Keeps the address of a model server in a settings file, reads that server's model list and turns
 * both into a chat target. The address is reduced to one normal form before it is saved or joined
 * to a path, so paths such as "/v1/models" can simply be appended. A lookup tries three list
 * formats in turn and takes the first that its parser accepts; the readiness check uses it when no
 * model was given. The migration moves old setups over and shares a lock with the commands that
 * write lmstudio.json.
 */
#include "summary/lmstudio.hpp"

#include "records/unicode_case.hpp"
#include "summary/json_members.hpp"
#include "summary/settings_json.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "platform/paths.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "text/chinese.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

namespace tovrinax::summary {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view lmstudio_log = "app_lib::summary::lmstudio";
constexpr std::chrono::seconds list_request_limit{4};

// The commands and the migration each read, change and rewrite the whole file; one at a time, under
// the App's lock.
struct LmStudioSettingsFile {
  std::mutex mutex;
};

std::mutex& settings_file_mutex(App& app) { return app.state().get_or_make<LmStudioSettingsFile>()->mutex; }

// Loaded first; within each group by the lower-cased display name, as bytes; stable.
std::vector<LmStudioModel> sorted(std::vector<LmStudioModel> models) {
  std::stable_sort(models.begin(), models.end(), [](const LmStudioModel& a, const LmStudioModel& b) {
    // An unknown state counts as not loaded, so a list that does not tell it is ordered by name
    // alone.
    bool a_loaded = a.loaded.value_or(false), b_loaded = b.loaded.value_or(false);
    if (a_loaded != b_loaded) return a_loaded;
    return lowercase_unicode(a.display_name) < lowercase_unicode(b.display_name);
  });
  return models;
}

std::optional<fs::path> config_folder(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

// Rewrites the settings file of a live feature whose provider is exactly "custom-openai".
void move_feature_file_to_lmstudio(const fs::path& file) {
  auto text = read_settings_file(file);
  if (!text) return;
  Json document;
  try {
    document = parse_json(*text);
  } catch (const RecordError& error) {
    LOG_WARN(lmstudio_log, "LM Studio migration: {} does not read and is left as it is: {}", file.string(), error.what());
    return;
  }
  if (!document.is_object()) return;
  auto provider = document.find("provider");
  // The match is exact, unlike lmstudio_migration_target, which trims and ignores case:
  // "Custom-OpenAI" counts in the database row but not in these files. The change is made in the
  // parsed document, so the other members are written back with it.
  if (provider == document.end() || *provider != "custom-openai") return;
  *provider = "lmstudio";
  (void)write_settings_json(file, document);
}

}  // namespace

LmStudioSettings load_lmstudio_settings(const std::optional<fs::path>& folder) {
  LmStudioSettings settings;
  if (folder) {
    if (auto text = read_settings_file(*folder / std::string(lmstudio_settings_file))) {
      try {
        // The record is assigned only after the whole file has been read, so a bad member such as
        // a numeric endpoint gives up a valid migratedNotice too.
        settings = read_value<LmStudioSettings>(parse_json(*text));
      } catch (const RecordError&) {
        settings = LmStudioSettings{};
      }
    }
  }
  if (trim_whitespace(settings.endpoint).empty()) settings.endpoint = std::string(lmstudio_default_endpoint);
  return settings;
}

std::expected<void, std::string> save_lmstudio_settings(const fs::path& folder, const LmStudioSettings& settings) {
  return write_settings_json(folder / std::string(lmstudio_settings_file), to_json_value(settings));
}

std::string lmstudio_endpoint(std::string_view address) {
  std::string_view text = trim_whitespace(address);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.ends_with("/v1")) text.remove_suffix(3);
  if (text.empty()) return std::string(lmstudio_default_endpoint);
  return std::string(text);
}

bool is_lmstudio_default_address(std::string_view address) {
  std::string text = ascii_lowercase(trim_whitespace(address));
  if (text.starts_with("http://"))
    text.erase(0, 7);
  else if (text.starts_with("https://"))
    text.erase(0, 8);
  text = text.substr(0, text.find('/'));
  return text == "127.0.0.1:1234" || text == "localhost:1234" || text == "[::1]:1234";
}

std::optional<std::string> lmstudio_migration_target(std::string_view provider, const std::optional<std::string>& endpoint) {
  if (ascii_lowercase(trim_whitespace(provider)) != "custom-openai" || !endpoint) return std::nullopt;
  if (!is_lmstudio_default_address(*endpoint)) return std::nullopt;
  return std::string("lmstudio");
}

bool is_lmstudio_llama_server(const GpuProgram& program) {
  return program.kind == "lmstudio" && lowercase_unicode(program.name).find("llama-server") != std::string::npos;
}

void migrate_custom_openai_to_lmstudio(std::weak_ptr<App> handle) {
  std::shared_ptr<database::AppState> state;
  for (int look = 0; look < 120; ++look) {
    auto app = handle.lock();
    if (!app) return;
    if ((state = app->state().try_get<database::AppState>())) break;
    // Lets go of the App before sleeping. A strong reference held through the pause would keep it
    // alive after its other owners had dropped it, and the next lock() could not notice the end.
    app.reset();
    std::this_thread::sleep_for(500ms);
  }
  auto app = handle.lock();
  if (!state || !app) return;
  auto folder = config_folder(*app);
  if (!folder) return;
  auto pool = state->db_manager->pool();

  std::optional<database::SettingsRow> row;
  try {
    row = database::get_settings_row(*pool);
  } catch (const std::exception& error) {
    LOG_WARN(lmstudio_log, "LM Studio migration: the summary settings do not read: {}", error.what());
    return;
  }
  if (!row) return;
  std::optional<CustomOpenAIConfig> config;
  if (row->customOpenAIConfig) {
    try {
      config = read_value<CustomOpenAIConfig>(parse_json(*row->customOpenAIConfig));
    } catch (const RecordError& error) {
      LOG_WARN(lmstudio_log, "The custom endpoint settings do not read and are left out: {}", error.what());
    }
  }
  auto target = lmstudio_migration_target(row->provider, config ? std::optional(config->endpoint) : std::nullopt);
  if (!target) return;
  // A target exists only when config was read, so config can be used from here on. A blank model
  // in the row takes the endpoint's own: "  " beside "qwen3-8b" becomes "qwen3-8b".
  const std::string& model = trim_whitespace(row->model).empty() ? config->model : row->model;
  try {
    // The row goes first: if this fails, the files are untouched and the next start finds the same
    // setup again. Once it succeeds the provider no longer matches, so later starts stop at the
    // missing target. The last two values are handed back as read so that they keep their content.
    database::save_model_config(*pool, {.provider = *target,
                                         .model = model,
                                         .whisper_model = row->whisperModel,
                                         .ollama_endpoint = row->ollamaEndpoint});
  } catch (const std::exception& error) {
    LOG_WARN(lmstudio_log, "LM Studio migration: could not save the summary setting: {}", error.what());
    return;
  }
  {
    std::lock_guard lock(settings_file_mutex(*app));
    auto settings = load_lmstudio_settings(folder);
    settings.endpoint = lmstudio_endpoint(config->endpoint);
    settings.migratedNotice = true;
    if (auto saved = save_lmstudio_settings(*folder, settings); !saved)
      LOG_WARN(lmstudio_log, "LM Studio migration: {}", saved.error());
  }
  // Reached only in the run that moved the summary provider; later starts return before this and
  // do not look at the two files.
  for (const char* file : {"translator.json", "live_copilot.json"}) move_feature_file_to_lmstudio(*folder / file);
  LOG_INFO(lmstudio_log, "LM Studio migration: summary provider custom-openai (port 1234) -> lmstudio");
}

// ---- model lists -----------------------------------------------------------------------------

bool is_embedding_model_type(std::string_view type) { return ascii_lowercase(type).starts_with("embedding"); }

// The OpenAI-compatible list is read without a type, so embedding models are told by their id:
// "text-EMBED-1" is left out.
bool is_chat_model_id(std::string_view id) { return ascii_lowercase(id).find("embed") == std::string::npos; }

std::optional<std::vector<LmStudioModel>> parse_lmstudio_v1_models(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto list = answer.find("models");
  // None means "not this format" and sends the lookup to the next path; an empty array is a valid
  // answer and ends it.
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  std::vector<LmStudioModel> models;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto key = text_member(entry, "key");
    if (!key || key->empty()) continue;
    auto type = text_member(entry, "type");
    if (type && is_embedding_model_type(*type)) continue;
    std::string name = text_member(entry, "display_name").value_or(*key);
    auto size = whole_number(entry, "size_bytes");
    auto max_context = whole_number(entry, "max_context_length");
    auto instances = entry.find("loaded_instances");
    // Each loaded instance becomes an entry of its own under the same display name, since it can
    // have its own id and context length. A model without instances gives one entry marked as not
    // loaded.
    if (instances != entry.end() && instances->is_array() && !instances->empty()) {
      for (const Json& instance : *instances) {
        std::optional<std::uint64_t> context;
        const Json* found = nullptr;
        if (instance.is_object()) {
          auto config = instance.find("config");
          // The instance's config wins over a length beside it: 8192 in config and 4096 outside
          // gives 8192. A value that is found but is no whole number, such as "big", falls back to
          // the model's maximum, not to the other place.
          if (config != instance.end() && config->is_object() && config->contains("context_length"))
            found = &(*config)["context_length"];
          else if (instance.contains("context_length"))
            found = &instance["context_length"];
        }
        context = found && is_whole_number(*found) ? std::optional(found->get<std::uint64_t>()) : max_context;
        std::string id = instance.is_object() ? text_member(instance, "id").value_or(*key) : *key;
        models.push_back({id, name, true, type, size, context});
      }
    } else {
      models.push_back({*key, name, false, type, size, max_context});
    }
  }
  return sorted(std::move(models));
}

std::optional<std::vector<LmStudioModel>> parse_lmstudio_v0_models(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto list = answer.find("data");
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  // Without any "state" this is the OpenAI-compatible list, not LM Studio's own.
  if (!list->empty() && std::none_of(list->begin(), list->end(), [](const Json& e) { return e.is_object() && e.contains("state"); }))
    return std::nullopt;
  std::vector<LmStudioModel> models;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = text_member(entry, "id");
    if (!id || id->empty()) continue;
    auto type = text_member(entry, "type");
    if (type && is_embedding_model_type(*type)) continue;
    std::optional<bool> loaded;
    // Stays unknown when "state" is missing or not text; any text other than "loaded" means false.
    if (auto state = text_member(entry, "state")) loaded = *state == "loaded";
    auto context = whole_number(entry, "loaded_context_length");
    if (!context) context = whole_number(entry, "max_context_length");
    models.push_back({*id, *id, loaded, type, std::nullopt, context});
  }
  return sorted(std::move(models));
}

std::optional<std::vector<LmStudioModel>> parse_openai_model_list(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto list = answer.find("data");
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  std::vector<LmStudioModel> models;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = text_member(entry, "id");
    if (!id || !is_chat_model_id(*id)) continue;
    // State, size and context are left unset for this list. With `loaded` unset,
    // check_lmstudio_ready cannot pick a model from it.
    models.push_back({*id, *id, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  }
  return sorted(std::move(models));
}

LmStudioModelList fetch_lmstudio_models(const net::HttpClientPair& clients, std::string_view address) {
  using Parser = std::optional<std::vector<LmStudioModel>> (*)(const Json&);
  struct Candidate {
    std::string_view path;
    std::string_view api;
    Parser parse;
  };
  // The order matters: the native lists tell which models are loaded, and the last path is also
  // served by other OpenAI-compatible servers, so it is asked only after both.
  static constexpr std::array<Candidate, 3> candidates{{{"/api/v1/models", "v1", parse_lmstudio_v1_models},
                                                        {"/api/v0/models", "v0", parse_lmstudio_v0_models},
                                                        {"/v1/models", "openai", parse_openai_model_list}}};
  LmStudioModelList result{"unreachable", std::nullopt, {}, lmstudio_endpoint(address)};
  // Set once the first request has an HTTP answer of any status. From then on a request without
  // one moves on to the next path, so a single failure does not report a running server as
  // unreachable.
  bool answered = false;
  for (const auto& candidate : candidates) {
    auto request = net::prepare_get(clients, result.endpoint + std::string(candidate.path));
    request.timeout(list_request_limit);
    auto response = net::send_http_request(std::move(request));
    if (!response) {
      // No HTTP answer at all to the first question: nothing listens there.
      if (!answered) return result;
      continue;
    }
    answered = true;
    if (!response->success()) continue;
    auto body = net::read_json_body(std::move(*response));
    if (!body) continue;
    if (auto models = candidate.parse(*body)) {
      result.status = "ok";
      result.api = std::string(candidate.api);
      result.models = std::move(*models);
      return result;
    }
  }
  result.status = answered ? "not_lmstudio" : "unreachable";
  return result;
}

std::expected<CustomOpenAIConfig, std::string> check_lmstudio_ready(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                                    std::string_view model, const std::optional<fs::path>& folder) {
  auto settings = load_lmstudio_settings(folder);
  std::string chosen(trim_whitespace(model));
  // A given model is taken as it is, without asking whether the server runs or has that model.
  if (chosen.empty()) {
    auto list = fetch_lmstudio_models(net::default_http_client(mode), settings.endpoint);
    if (list.status == "unreachable") return std::unexpected(lookup_message(language, "lmstudio.unreachable"));
    if (list.status == "not_lmstudio") return std::unexpected(lookup_message(language, "lmstudio.notLmStudio"));
    // An unset `loaded` does not equal true, so a model of unknown state is passed over. The list
    // is sorted, so the first match is the loaded model with the lowest display name.
    auto loaded = std::find_if(list.models.begin(), list.models.end(), [](const auto& m) { return m.loaded == true; });
    if (loaded == list.models.end()) return std::unexpected(lookup_message(language, "lmstudio.noneLoaded"));
    chosen = loaded->id;
  }
  CustomOpenAIConfig target;
  // The stored address may already end in "/v1"; cleaning it first keeps the suffix from being
  // doubled.
  target.endpoint = lmstudio_endpoint(settings.endpoint) + "/v1";
  target.model = chosen;
  return target;
}

void register_lmstudio_commands(CommandTable& table) {
  table.add("lmstudio_get_settings", RunMode::task, [](CommandContext& ctx) {
    auto folder = config_folder(ctx.app());
    return ctx.app().runtime().run_blocking([&] { return load_lmstudio_settings(folder); });
  });
  // The settings as saved, the address as it was cleaned.
  table.add("lmstudio_set_endpoint", RunMode::task, [](CommandContext& ctx, Arg<"endpoint", std::string> endpoint) {
    auto folder = config_folder(ctx.app());
    if (!folder) throw CommandError("no app data folder");
    return ctx.app().runtime().run_blocking([&] {
      std::lock_guard lock(settings_file_mutex(ctx.app()));
      // Read again under the lock so that migratedNotice keeps its stored value; saving a fresh
      // record would clear it.
      auto settings = load_lmstudio_settings(folder);
      settings.endpoint = lmstudio_endpoint(*endpoint);
      if (auto saved = save_lmstudio_settings(*folder, settings); !saved) throw CommandError(saved.error());
      return settings;
    });
  });
  table.add("lmstudio_ack_migration", RunMode::task, [](CommandContext& ctx) {
    auto folder = config_folder(ctx.app());
    if (!folder) throw CommandError("no app data folder");
    ctx.app().runtime().run_blocking([&] {
      std::lock_guard lock(settings_file_mutex(ctx.app()));
      auto settings = load_lmstudio_settings(folder);
      settings.migratedNotice = false;
      if (auto saved = save_lmstudio_settings(*folder, settings); !saved) throw CommandError(saved.error());
    });
  });
  table.add("lmstudio_list_models", RunMode::task,
            [](CommandContext& ctx, Arg<"endpoint", std::optional<std::string>> given) {
    const auto& endpoint = *given;
    auto folder = config_folder(ctx.app());
    return ctx.app().runtime().run_blocking([&] {
      // An address given by the caller is tried without being saved; a missing or blank one means
      // the stored address.
      std::string address = endpoint && !trim_whitespace(*endpoint).empty() ? *endpoint
                                                                             : load_lmstudio_settings(folder).endpoint;
      return fetch_lmstudio_models(net::default_http_client(net::net_mode(ctx.app())), address);
    });
  });
}

}  // namespace tovrinax::summary
