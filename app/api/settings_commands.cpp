// The summary-model, transcription and custom endpoint settings of the settings pages.
#include "api/command_support.hpp"
#include "api/settings.hpp"
#include "core/log.hpp"
#include "database/settings_repository.hpp"
#include "net/url.hpp"
#include "records/custom_openai_config.hpp"
#include "records/speech_providers.hpp"
#include "records/text_basics.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "text/messages.hpp"

namespace tovrinax::api {

using database::DatabaseError;

// Reads the row first because it names the provider whose key is wanted. A failed row read is
// rethrown, and so is a failed key read, except for a locked keyring, which still yields a usable
// configuration.
std::optional<ModelConfig> load_model_config(database::ConnectionPool& pool, const platform::Credentials& credentials) {
  LOG_INFO(log_target, "api_get_model_config called (native)");
  std::optional<database::SettingsRow> row;
  try {
    row = database::get_settings_row(pool);
  } catch (const DatabaseError& error) {
    LOG_ERROR(log_target, "❌ Failed to get model config from database: {}", error.what());
    throw;
  }
  if (!row) {
    LOG_WARN(log_target,
             "⚠️ No model config found in database - database may be empty or settings table not initialized");
    return std::nullopt;
  }
  LOG_INFO(log_target, "Model config loaded; provider={}, model={}, whisper_model={}, endpoint_configured={}",
           row->provider, row->model, row->whisperModel, row->ollamaEndpoint.has_value());
  // Positional values follow the field order of ModelConfig. Several neighbouring fields share a
  // type, so reordering them there would swap values here without a compile error. keyringLocked
  // is not given and stays absent.
  ModelConfig config{row->provider, row->model, row->whisperModel, std::nullopt, row->ollamaEndpoint};
  try {
    // A provider without a stored key leaves apiKey none and keyringLocked absent; that absence is
    // how a page tells "no key" from "key locked".
    config.apiKey = database::get_api_key(pool, credentials, row->provider);
  } catch (const DatabaseError& error) {
    // The configuration stays readable and says that its key is locked, never missing.
    if (database::is_keyring_locked(error)) {
      LOG_WARN(log_target, "The API key of provider {} is kept in a locked keyring", row->provider);
      config.keyringLocked = true;
      return config;
    }
    LOG_ERROR(log_target, "Failed to get API key for provider {}: {}", row->provider, error.what());
    throw;
  }
  LOG_INFO(log_target, "Successfully retrieved model config and API key.");
  return config;
}

// Follows the same two steps as load_model_config, but with no row it answers a default instead of
// none, so callers always get a provider and a model.
TranscriptConfig load_transcript_config(database::ConnectionPool& pool, const platform::Credentials& credentials) {
  LOG_INFO(log_target, "api_get_transcript_config called (native)");
  std::optional<database::TranscriptSettingsRow> row;
  try {
    row = database::get_transcript_settings_row(pool);
  } catch (const DatabaseError& error) {
    LOG_ERROR(log_target, "Failed to get transcript config: {}", error.what());
    throw;
  }
  if (!row) {
    LOG_INFO(log_target, "No transcript config found, returning default.");
    // The default returns before any key lookup, so the secret store is not touched in this case.
    return TranscriptConfig{std::string(speech_providers::sherpa), "sensevoice-int8", std::nullopt};
  }
  LOG_INFO(log_target, "Found transcript config: provider={}, model={}", row->provider, row->model);
  TranscriptConfig config{row->provider, row->model, std::nullopt};
  try {
    config.apiKey = database::get_transcript_api_key(pool, credentials, row->provider);
  } catch (const DatabaseError& error) {
    // As with the summary model, a locked keyring is no failure here: provider and model are
    // returned with the flag set and the key left none.
    if (database::is_keyring_locked(error)) {
      LOG_WARN(log_target, "The transcript API key of provider {} is kept in a locked keyring", row->provider);
      config.keyringLocked = true;
      return config;
    }
    LOG_ERROR(log_target, "Failed to get transcript API key for provider {}: {}", row->provider, error.what());
    throw;
  }
  LOG_INFO(log_target, "Successfully retrieved transcript config and API key.");
  return config;
}

namespace {

// Errors of the database layer and of the secret store reach the page as their own text.
template <class F>
auto or_command_error(F&& work) {
  try {
    return work();
  } catch (const CommandError&) {
    // Caught ahead of the general case so that a sentence already chosen for the user, such as
    // llm.keyringLockedSave from the save commands, passes through unchanged.
    throw;
  } catch (const std::runtime_error& error) {
    // Covers std::runtime_error and what derives from it; an exception of another family passes
    // through as it is.
    throw CommandError(error.what());
  }
}

// None when no configuration was ever saved.
std::optional<ModelConfig> get_model_config(CommandContext& ctx) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  (void)auth_present(ctx);
  // The outer lambda moves the reading into the blocking call; the inner one turns its errors into
  // CommandErrors. A locked keyring arrives here as an ordinary result, not as an error.
  return blocking(ctx, [&] { return or_command_error([&] { return load_model_config(*pool, *secrets); }); });
}

// Works in a fixed order: check the provider, store the row, store the key if one came, then tell
// the running helper to stop. An error in the first three steps ends the command before the helper
// is touched. Row and key are stored by separate calls, so a failing key save does not take back
// the row.
StoredNote save_model_config(CommandContext& ctx, Arg<"provider", std::string> provider_arg,
                             Arg<"model", std::string> model_arg, Arg<"whisperModel", std::string> whisper_model_arg,
                             Arg<"apiKey", std::optional<std::string>> api_key_arg,
                             Arg<"ollamaEndpoint", std::optional<std::string>> endpoint_arg) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  const std::string& provider = *provider_arg;
  const std::string& model = *model_arg;
  const std::string& whisper_model = *whisper_model_arg;
  const std::optional<std::string>& api_key = *api_key_arg;
  const std::optional<std::string>& endpoint = *endpoint_arg;
  (void)auth_present(ctx);
  LOG_INFO(log_target, "Model config save requested; provider={}, model={}, whisper_model={}, endpoint_configured={}",
           provider, model, whisper_model, endpoint.has_value());
  return blocking(ctx, [&] {
    or_command_error([&] {
      // A provider the program does not know would make every later read of the configuration
      // fail, so it is refused before anything is stored.
      database::require_chat_provider(provider);
      try {
        database::save_model_config(
            *pool, {.provider = provider, .model = model, .whisper_model = whisper_model, .ollama_endpoint = endpoint});
      } catch (const DatabaseError& error) {
        LOG_ERROR(log_target, "❌ Failed to save model config to database: {}", error.what());
        throw;
      }
      // An absent or empty key means "leave the key alone", so a page can change the model without
      // sending the key again. The custom endpoint's key is left out because
      // save_custom_openai_config stores it together with that endpoint.
      if (api_key && !api_key->empty() && provider != "custom-openai") {
        LOG_INFO(log_target, "🔑 API key provided, saving...");
        try {
          database::save_api_key(*pool, *secrets, provider, *api_key);
        } catch (const std::runtime_error& error) {
          LOG_ERROR(log_target, "❌ Failed to save API key: {}", error.what());
          // Only the locked keyring gets a translated sentence; other errors are rethrown and
          // reach the page as their own text through or_command_error.
          if (database::is_keyring_locked(error)) throw CommandError(app_text(ctx.app(), "llm.keyringLockedSave"));
          throw;
        }
      }
    });
    // The new choice holds even when the running helper cannot be told to stop.
    if (auto detached = sidecar_slot(ctx.app())->detach(); !detached)
      LOG_WARN(log_target, "Failed to initiate graceful sidecar shutdown: {}", detached.error());
    LOG_INFO(log_target, "✅ Successfully saved model configuration to database");
    return StoredNote{"success", "Model configuration saved successfully"};
  });
}

// A provider's key as text ("" when none); the key itself is never logged. A key kept in a
// locked keyring fails with the user's sentence saying so. `unlock`: the user asked for the key
// (opened its settings), so the keyring's unlock prompt may show again after a dismissed one;
// the pages' own reads never show it again.
struct KeyRead {
  // These are format strings used through fmt::runtime, so the compiler does not check them.
  // called and done get one argument, failed gets two; a placeholder beyond those throws when the
  // line is logged.
  std::string_view called;  // each with the provider name
  std::string_view failed;  // and the error
  std::string_view done;
  // Lets one routine serve both key stores. Default arguments do not carry over to a function
  // pointer, so the caller has to pass the UnlockPrompt itself.
  std::optional<std::string> (*read)(database::ConnectionPool&, const platform::Credentials&, std::string_view,
                                     platform::UnlockPrompt);
};

// Shared body of get_api_key and get_transcript_api_key, which differ only in their log texts and
// reader. The description is taken by reference from a temporary in the caller, which lives until
// this call has returned.
std::string read_key_command(CommandContext& ctx, const std::string& provider, bool unlock, const KeyRead& how) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  (void)auth_present(ctx);
  LOG_INFO(log_target, fmt::runtime(how.called), provider);
  // Must come before the read: the read below always asks with unless_declined, so this permission
  // is what lets a prompt show again after the user dismissed one.
  if (unlock) secrets->store().allow_unlock_prompt();
  return blocking(ctx, [&] {
    std::optional<std::string> key;
    try {
      key = how.read(*pool, *secrets, provider, platform::UnlockPrompt::unless_declined);
    } catch (const std::runtime_error& error) {
      // Tested before the error is logged, so a locked keyring gives the user's sentence and no
      // error line in the log.
      if (database::is_keyring_locked(error)) throw CommandError(app_text(ctx.app(), "llm.keyringLocked"));
      LOG_ERROR(log_target, fmt::runtime(how.failed), provider, error.what());
      throw CommandError(error.what());
    }
    LOG_INFO(log_target, fmt::runtime(how.done), provider);
    // A page cannot tell a missing key from an empty one here, as both arrive as "".
    return key.value_or("");
  });
}

std::string get_api_key(CommandContext& ctx, Arg<"provider", std::string> provider,
                        Arg<"unlock", std::optional<bool>> unlock) {
  // An absent unlock counts as false, so a page has to ask for the prompt explicitly.
  return read_key_command(ctx, *provider, unlock->value_or(false), {"api_get_api_key called (native) for provider '{}'",
                                "Failed to get API key for provider '{}': {}",
                                "Successfully retrieved API key for provider '{}'.", database::get_api_key});
}

TranscriptConfig get_transcript_config(CommandContext& ctx) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  (void)auth_present(ctx);
  // Never answers none, unlike get_model_config, since the loader fills in its default.
  return blocking(ctx, [&] { return or_command_error([&] { return load_transcript_config(*pool, *secrets); }); });
}

// Follows save_model_config's order with two differences: a key is stored for whichever provider
// passed the check, and no helper process is told to stop afterwards.
StoredNote save_transcript_config(CommandContext& ctx, Arg<"provider", std::string> provider_arg,
                                  Arg<"model", std::string> model_arg,
                                  Arg<"apiKey", std::optional<std::string>> api_key_arg) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  const std::string& provider = *provider_arg;
  const std::string& model = *model_arg;
  const std::optional<std::string>& api_key = *api_key_arg;
  (void)auth_present(ctx);
  LOG_INFO(log_target, "Transcript config save requested; provider={}, model={}", provider, model);
  return blocking(ctx, [&] {
    or_command_error([&] {
      // Runs before the first write, so a refused provider leaves the stored row and key as they
      // were.
      database::require_transcript_provider(provider);
      try {
        database::save_transcript_settings(*pool, provider, model);
      } catch (const DatabaseError& error) {
        LOG_ERROR(log_target, "Failed to save transcript config: {}", error.what());
        throw;
      }
      // An absent or empty key again leaves the stored one untouched.
      if (api_key && !api_key->empty()) {
        LOG_INFO(log_target, "API key provided, saving for transcript provider...");
        try {
          database::save_transcript_api_key(*pool, *secrets, provider, *api_key);
        } catch (const std::runtime_error& error) {
          LOG_ERROR(log_target, "Failed to save transcript API key: {}", error.what());
          if (database::is_keyring_locked(error)) throw CommandError(app_text(ctx.app(), "llm.keyringLockedSave"));
          throw;
        }
      }
    });
    LOG_INFO(log_target, "Successfully saved transcript configuration.");
    return StoredNote{"success", "Transcript configuration saved successfully"};
  });
}

std::string get_transcript_api_key(CommandContext& ctx, Arg<"provider", std::string> provider,
                                   Arg<"unlock", std::optional<bool>> unlock) {
  // The reader given last decides which store is read; the handling of unlock, locked keyrings and
  // missing keys is the same as for the summary keys.
  return read_key_command(ctx, *provider, unlock->value_or(false), {"api_get_transcript_api_key called (native) for provider '{}'",
                                "Failed to get transcript API key for provider '{}': {}",
                                "Successfully retrieved transcript API key for provider '{}'.",
                                database::get_transcript_api_key});
}

// None when no custom endpoint was ever saved; its key as `read_key_command` reads one.
std::optional<CustomOpenAIConfig> get_custom_openai_config(CommandContext& ctx, Arg<"unlock", std::optional<bool>> unlock) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  LOG_INFO(log_target, "api_get_custom_openai_config called");
  // Has to run before the read below, as the permission only helps a read that follows it.
  if (unlock->value_or(false)) secrets->store().allow_unlock_prompt();
  // The return type is spelled out because the returns have different types, nullopt and an
  // optional, from which a lambda cannot deduce one.
  return blocking(ctx, [&]() -> std::optional<CustomOpenAIConfig> {
    std::optional<CustomOpenAIConfig> config;
    try {
      config = database::get_custom_openai_config(*pool, *secrets);
    } catch (const std::runtime_error& error) {
      if (database::is_keyring_locked(error)) throw CommandError(app_text(ctx.app(), "llm.keyringLocked"));
      LOG_ERROR(log_target, "❌ Failed to get custom OpenAI config: {}", error.what());
      throw CommandError(database::failure_under("Failed to get custom OpenAI configuration", error));
    }
    if (!config) {
      LOG_INFO(log_target, "No custom OpenAI config found");
      return std::nullopt;
    }
    // The log receives the result of url_origin_for_log and not the endpoint as stored, and the
    // key is left out altogether.
    LOG_INFO(log_target, "Custom OpenAI config loaded; endpoint_origin={}, model={}",
             net::url_origin_for_log(config->endpoint), config->model);
    return config;
  });
}

bool starts_with_web_scheme(std::string_view endpoint) {
  return endpoint.starts_with("http://") || endpoint.starts_with("https://");
}

StoredNote save_custom_openai_config(CommandContext& ctx, Arg<"endpoint", std::string> endpoint_arg,
                                     Arg<"apiKey", std::optional<std::string>> api_key_arg,
                                     Arg<"model", std::string> model_arg,
                                     Arg<"maxTokens", std::optional<std::int32_t>> max_tokens_arg,
                                     Arg<"temperature", std::optional<double>> temperature_arg,
                                     Arg<"topP", std::optional<double>> top_p_arg) {
  auto pool = database_pool(ctx);
  auto secrets = credentials(ctx);
  const std::string& endpoint = *endpoint_arg;
  const std::optional<std::string>& api_key = *api_key_arg;
  const std::string& model = *model_arg;
  const std::optional<std::int32_t>& max_tokens = *max_tokens_arg;
  const std::optional<double>& temperature = *temperature_arg;
  const std::optional<double>& top_p = *top_p_arg;
  LOG_INFO(log_target, "Custom OpenAI config save requested; endpoint_origin={}, model={}",
           net::url_origin_for_log(endpoint), model);

  // All checks run before the blocking call and stop at the first failure, so a refused value
  // leaves nothing stored and the page gets one message at a time.
  if (trim_whitespace(endpoint).empty()) throw CommandError(app_text(ctx.app(), "llm.endpointRequired"));
  if (trim_whitespace(model).empty()) throw CommandError(app_text(ctx.app(), "llm.modelRequired"));
  if (!starts_with_web_scheme(endpoint)) throw CommandError(app_text(ctx.app(), "llm.endpointScheme"));
  // Both ends are allowed, and the negated form also refuses NaN. An absent value passes and stays
  // absent in the stored configuration; top_p below works the same way with 0 to 1.
  if (temperature && !(*temperature >= 0.0 && *temperature <= 2.0))
    throw CommandError(app_text(ctx.app(), "llm.temperatureRange"));
  if (top_p && !(*top_p >= 0.0 && *top_p <= 1.0)) throw CommandError(app_text(ctx.app(), "llm.topPRange"));
  // This check also makes the later cast to an unsigned number keep its value; without it -1 would
  // be stored as 4294967295.
  if (max_tokens && *max_tokens <= 0) throw CommandError(app_text(ctx.app(), "llm.maxTokensMin"));

  // Endpoint and model are stored trimmed. Temperature and top_p narrow from double to float, so
  // 0.7 is kept as the nearest float and may not compare equal to the double that was sent.
  CustomOpenAIConfig config{.endpoint = std::string(trim_whitespace(endpoint)),
                            .apiKey = std::nullopt,
                            .model = std::string(trim_whitespace(model)),
                            .maxTokens = max_tokens ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*max_tokens))
                                                    : std::nullopt,
                            .temperature = temperature ? std::optional<float>(static_cast<float>(*temperature)) : std::nullopt,
                            .topP = top_p ? std::optional<float>(static_cast<float>(*top_p)) : std::nullopt};
  // A key of spaces only counts as none, but any other key is kept exactly as given, without
  // trimming.
  if (api_key && !trim_whitespace(*api_key).empty()) config.apiKey = *api_key;

  return blocking(ctx, [&] {
    try {
      // Endpoint, model, limits and key go down in one call, unlike the other save commands, which
      // store row and key separately.
      database::save_custom_openai_config(*pool, *secrets, config);
    } catch (const std::runtime_error& error) {
      // The error's text is kept out of the log and goes to the page inside llm.customNotSaved.
      // Both failures are turned into CommandErrors here, so or_command_error is not needed.
      LOG_ERROR(log_target, "Failed to save custom OpenAI config");
      if (database::is_keyring_locked(error)) throw CommandError(app_text(ctx.app(), "llm.keyringLockedSave"));
      throw CommandError(app_text(ctx.app(), "llm.customNotSaved", {{"error", error.what()}}));
    }
    LOG_INFO(log_target, "Custom OpenAI config saved; endpoint_origin={}", net::url_origin_for_log(config.endpoint));
    return StoredNote{"success", "Custom OpenAI configuration saved successfully"};
  });
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  // The registered names carry an "api_" prefix that the functions lack. The log lines of the read
  // commands use the prefixed names, so the two should change together.
  table.add("api_get_model_config", RunMode::task, get_model_config);
  table.add("api_save_model_config", RunMode::task, save_model_config);
  table.add("api_get_api_key", RunMode::task, get_api_key);
  table.add("api_get_transcript_config", RunMode::task, get_transcript_config);
  table.add("api_save_transcript_config", RunMode::task, save_transcript_config);
  table.add("api_get_transcript_api_key", RunMode::task, get_transcript_api_key);
  table.add("api_get_custom_openai_config", RunMode::task, get_custom_openai_config);
  table.add("api_save_custom_openai_config", RunMode::task, save_custom_openai_config);
}

}  // namespace tovrinax::api
