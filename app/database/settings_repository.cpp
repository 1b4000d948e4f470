/*
 * Reads and writes two single-row settings tables, and keeps the API keys named there in a
 * credential store, with a marker standing in the column. A key read looks up the provider's
 * column, fetches the row with id '1' and then resolves the text: the marker leads to the store,
 * while a plain key is moved there on the way out. A key save runs in the other direction, store
 * first and database second, so a store failure throws before the row is touched. The custom
 * OpenAI settings follow the same pattern inside one JSON column. Failures surface as
 * DatabaseError, with a separate kind for a locked keyring.
 */
#include "database/settings_repository.hpp"

#include "core/log.hpp"
#include "records/speech_providers.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <array>

namespace tovrinax::database {

namespace {

constexpr std::string_view settings_repository_log = "app_lib::database::repositories::setting";
constexpr std::string_view marker = platform::stored_key_marker;

// Both views point at string literals or constants, so an entry owns nothing.
struct KeyColumn {
  std::string_view provider;
  std::string_view column;  // empty: the provider has no key
};

// Column names come from these tables only, never from caller text.
constexpr std::array chat_keys{
    KeyColumn{"openai", "openaiApiKey"},   KeyColumn{"claude", "anthropicApiKey"},
    KeyColumn{"groq", "groqApiKey"},       KeyColumn{"ollama", "ollamaApiKey"},
    KeyColumn{"openrouter", "openRouterApiKey"}, KeyColumn{"custom-openai", ""},
    KeyColumn{"lmstudio", ""},             KeyColumn{"builtin-ai", ""},
};
constexpr std::array transcript_keys{
    KeyColumn{speech_providers::local_whisper, "whisperApiKey"}, KeyColumn{"deepgram", "deepgramApiKey"},
    KeyColumn{"elevenLabs", "elevenLabsApiKey"}, KeyColumn{"groq", "groqApiKey"},
    KeyColumn{"openai", "openaiApiKey"},         KeyColumn{speech_providers::sherpa, ""},
    KeyColumn{speech_providers::parakeet, ""},
};

// Matching is exact and case-sensitive: "elevenLabs" is found, "elevenlabs" throws. The result
// refers into `table`, so pass only arrays that outlive it, as the two constants above do.
template <std::size_t N>
const KeyColumn& find_provider(const std::array<KeyColumn, N>& table, std::string_view provider) {
  for (const auto& entry : table)
    if (entry.provider == provider) return entry;
  throw DatabaseError::invalid_data(fmt::format("Invalid provider: {}", provider));
}

struct Table {
  std::string_view name;
  // Seed columns of a row that a key save has to create.
  std::string_view seed_provider;
  std::string_view seed_model;
  // Selects the INSERT in write_key_column that also fills whisperModel, a column only the
  // settings table is given here.
  bool has_whisper_model;
};
constexpr Table settings_table{"settings", "openai", "gpt-4o-2024-11-20", true};
constexpr Table transcript_table{"transcript_settings", speech_providers::sherpa, "sensevoice-int8", false};

// `column` and `table.name` are pasted into the SQL because identifiers can't be bound, so both
// must come from the constants here.
std::optional<std::string> read_key_column(ConnectionPool& pool, const Table& table, std::string_view column) {
  auto connection = pool.acquire();
  auto row = connection->query(fmt::format("SELECT {} FROM {} WHERE id = '1' LIMIT 1", column, table.name));
  if (!row.step()) return std::nullopt;
  return RowReader(row).optional_text(column);
}

// An upsert: the seed values matter only when row '1' doesn't exist yet. Saving a groq key into an
// empty settings table creates a row with openai, gpt-4o-2024-11-20 and large-v3; if the row
// already says claude, only groqApiKey changes.
void write_key_column(ConnectionPool& pool, const Table& table, std::string_view column, std::string_view value) {
  auto connection = pool.acquire();
  if (table.has_whisper_model) {
    connection->execute(fmt::format("INSERT INTO {0} (id, provider, model, whisperModel, {1}) VALUES ('1', ?, ?, "
                                    "'large-v3', ?) ON CONFLICT(id) DO UPDATE SET {1} = excluded.{1}",
                                    table.name, column),
                        table.seed_provider, table.seed_model, value);
  } else {
    connection->execute(fmt::format("INSERT INTO {0} (id, provider, model, {1}) VALUES ('1', ?, ?, ?) "
                                    "ON CONFLICT(id) DO UPDATE SET {1} = excluded.{1}",
                                    table.name, column),
                        table.seed_provider, table.seed_model, value);
  }
}

// Once the store holds a plain key, the row gets the marker in its place. A failure is only
// logged: the next read of the key tries again.
void replace_stored_key(ConnectionPool& pool, std::string_view update_sql, std::string_view value) {
  // Only DatabaseError is swallowed here; other exceptions still reach the caller.
  try {
    auto connection = pool.acquire();
    connection->execute(update_sql, value);
  } catch (const DatabaseError& error) {
    LOG_WARN(settings_repository_log, "Could not replace the stored API key with the Credential Manager marker: {}", error.what());
  }
}

// A stored key column as a key: the marker is resolved through the store, a plain key is moved
// into the store and the column set to the marker.
// The secret of `secret_name`; a keyring that stays locked throws, as a key it keeps is still saved.
std::optional<std::string> read_stored_secret(const Credentials& credentials, std::string_view secret_name,
                                              platform::UnlockPrompt prompt) {
  auto secret = credentials.read_secret_unless_locked(secret_name, prompt);
  if (!secret) throw DatabaseError(ErrorKind::keyring_locked, secret.error());
  return *secret;
}

// Cases by column content: no value gives nullopt, blank text comes back as it is, the marker is
// looked up in the store, and anything else counts as a plain key. For example " abc " is stored
// and returned as "abc", and the column then holds the marker.
std::optional<std::string> resolve_stored_key(ConnectionPool& pool, const Credentials& credentials, const Table& table,
                                              std::string_view column, std::string_view secret_name,
                                              const std::optional<std::string>& stored, platform::UnlockPrompt prompt) {
  if (!stored) return std::nullopt;
  auto key = trim_whitespace(*stored);
  if (key.empty()) return stored;
  if (key == marker) return read_stored_secret(credentials, secret_name, prompt);
  // The order protects the key: the column is overwritten only after the store accepted it. If the
  // write fails, the plain key stays in the row and is still returned, without an error.
  if (credentials.write_secret(secret_name, key))
    replace_stored_key(pool, fmt::format("UPDATE {} SET {} = ? WHERE id = '1'", table.name, column), marker);
  return std::string(key);
}

// Returns the text the caller should put in the database column in place of the key.
std::string store_key(const Credentials& credentials, std::string_view secret_name, std::string_view key) {
  auto stored = credentials.write_secret(secret_name, key);
  // A locked keyring gets its own kind so that is_keyring_locked can tell it from other store
  // failures.
  if (!stored && stored.error() == platform::keyring_locked_error)
    throw DatabaseError(ErrorKind::keyring_locked, stored.error());
  if (!stored) throw DatabaseError(ErrorKind::secret_store, stored.error());
  return *stored;
}

constexpr std::string_view custom_openai = "custom-openai";

// `model` only seeds a new row. On an existing row the selected provider and model stay as they
// are, and just the JSON changes.
void write_custom_config_json(ConnectionPool& pool, std::string_view model, std::string_view json) {
  auto connection = pool.acquire();
  connection->execute(
      "INSERT INTO settings (id, provider, model, whisperModel, customOpenAIConfig) VALUES ('1', 'custom-openai', ?, "
      "'large-v3', ?) ON CONFLICT(id) DO UPDATE SET customOpenAIConfig = excluded.customOpenAIConfig",
      model, json);
}

std::string config_json(const CustomOpenAIConfig& config) {
  try {
    return write_json(to_json_value(config));
  } catch (const std::exception& error) {
    throw DatabaseError::invalid_data(fmt::format("Failed to serialize config to JSON: {}", error.what()));
  }
}

}  // namespace

// Called for the exception alone: an unknown provider throws invalid_data, a known one returns
// quietly even if it has no key.
void require_chat_provider(std::string_view provider) { (void)find_provider(chat_keys, provider); }

void require_transcript_provider(std::string_view provider) { (void)find_provider(transcript_keys, provider); }

// The prefix keeps the two kinds of key apart in the store. Both tables list groq and openai, so
// the chat key is kept under "groq" and the transcript key under "transcript-groq".
std::string transcript_secret_name(std::string_view provider) { return fmt::format("transcript-{}", provider); }

std::optional<SettingsRow> get_settings_row(ConnectionPool& pool) {
  auto connection = pool.acquire();
  auto row = connection->query("SELECT * FROM settings LIMIT 1");
  if (!row.step()) return std::nullopt;
  return map_settings_row(row);
}

// Overwrites these four columns together and leaves the key columns and customOpenAIConfig alone.
void save_model_config(ConnectionPool& pool, const ModelConfig& config) {
  auto connection = pool.acquire();
  connection->execute(
      "INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) VALUES ('1', ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model, "
      "whisperModel = excluded.whisperModel, ollamaEndpoint = excluded.ollamaEndpoint",
      config.provider, config.model, config.whisper_model, config.ollama_endpoint);
}

bool is_keyring_locked(const std::exception& error) {
  // The pointer form of dynamic_cast yields null for other exception types, so they simply count
  // as not locked.
  const auto* failure = dynamic_cast<const DatabaseError*>(&error);
  return failure && failure->kind() == ErrorKind::keyring_locked;
}

std::optional<std::string> get_api_key(ConnectionPool& pool, const Credentials& credentials, std::string_view provider,
                                       platform::UnlockPrompt prompt) {
  const auto& entry = find_provider(chat_keys, provider);
  // Must come before the empty-column check: custom-openai has no column of its own, so its key
  // would otherwise be reported as absent.
  if (provider == custom_openai) {
    auto config = get_custom_openai_config(pool, credentials, prompt);
    return config ? config->apiKey : std::nullopt;
  }
  if (entry.column.empty()) return std::nullopt;
  auto stored = read_key_column(pool, settings_table, entry.column);
  return resolve_stored_key(pool, credentials, settings_table, entry.column, provider, stored, prompt);
}

void save_api_key(ConnectionPool& pool, const Credentials& credentials, std::string_view provider, std::string_view key) {
  const auto& entry = find_provider(chat_keys, provider);
  // Without this check the empty column below would make the save return silently and lose the
  // key.
  if (provider == custom_openai)
    throw DatabaseError::invalid_data(
        "custom-openai provider should use save_custom_openai_config() instead of save_api_key()");
  if (entry.column.empty()) return;
  auto value = store_key(credentials, provider, key);
  write_key_column(pool, settings_table, entry.column, value);
}

namespace {

// Returns the config as stored, so apiKey may still be the marker; get_custom_openai_config
// resolves it.
std::optional<CustomOpenAIConfig> read_custom_openai_config(ConnectionPool& pool) {
  auto stored = read_key_column(pool, settings_table, "customOpenAIConfig");
  if (!stored) return std::nullopt;
  try {
    return read_json<CustomOpenAIConfig>(*stored);
  } catch (const RecordError& error) {
    throw DatabaseError::invalid_data(fmt::format("Invalid JSON in customOpenAIConfig: {}", error.what()));
  }
}

}  // namespace

// Needs no credentials, as the model is plain JSON data, so asking for it can't raise an unlock
// prompt.
std::optional<std::string> get_custom_openai_model(ConnectionPool& pool) {
  auto config = read_custom_openai_config(pool);
  if (!config) return std::nullopt;
  return config->model;
}

std::optional<CustomOpenAIConfig> get_custom_openai_config(ConnectionPool& pool, const Credentials& credentials,
                                                           platform::UnlockPrompt prompt) {
  auto read = read_custom_openai_config(pool);
  if (!read) return std::nullopt;
  CustomOpenAIConfig config = *std::move(read);
  if (!config.apiKey) return config;
  auto key = trim_whitespace(*config.apiKey);
  if (key.empty()) return config;
  if (key == marker) {
    config.apiKey = read_stored_secret(credentials, custom_openai, prompt);
    return config;
  }
  config.apiKey = std::string(key);
  if (credentials.write_secret(custom_openai, key)) {
    // The marker goes into a copy because the caller must receive the real key in `config`.
    // config_json runs before replace_stored_key is entered, so a serialization failure is thrown,
    // not logged.
    auto kept = config;
    kept.apiKey = std::string(marker);
    replace_stored_key(pool, "UPDATE settings SET customOpenAIConfig = ? WHERE id = '1'", config_json(kept));
  }
  return config;
}

// Takes the config by value because apiKey is replaced by the store's text before the JSON is
// written.
void save_custom_openai_config(ConnectionPool& pool, const Credentials& credentials, CustomOpenAIConfig config) {
  auto key = config.apiKey ? std::string(trim_whitespace(*config.apiKey)) : std::string();
  if (!key.empty()) {
    config.apiKey = store_key(credentials, custom_openai, key);
  } else {
    // A missing or blank key is passed on as empty text, and the returned value is not needed. A
    // store failure still throws here, before the JSON is written.
    store_key(credentials, custom_openai, "");
  }
  write_custom_config_json(pool, config.model, config_json(config));
}

std::optional<TranscriptSettingsRow> get_transcript_settings_row(ConnectionPool& pool) {
  auto connection = pool.acquire();
  auto row = connection->query("SELECT * FROM transcript_settings LIMIT 1");
  if (!row.step()) return std::nullopt;
  auto settings = map_transcript_settings_row(row);
  // Rows that name parakeet are reported as sherpa with its seed model. Only the returned copy
  // changes; the table keeps its old values.
  if (settings.provider == speech_providers::parakeet) {
    settings.provider = speech_providers::sherpa;
    settings.model = "sensevoice-int8";
  }
  return settings;
}

void save_transcript_settings(ConnectionPool& pool, std::string_view provider, std::string_view model) {
  auto connection = pool.acquire();
  connection->execute(
      "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model",
      provider, model);
}

// Returns true if the values were written: either no row existed, or the row still held exactly
// the new-library provider and model. If either differs, the WHERE clause blocks the update, no
// row changes and the result is false.
bool save_transcript_settings_unless_chosen(ConnectionPool& pool, std::string_view provider, std::string_view model) {
  auto connection = pool.acquire();
  return connection->execute(
             "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?, ?) "
             "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model "
             "WHERE transcript_settings.provider = ? AND transcript_settings.model = ?",
             provider, model, new_library_speech_provider, new_library_speech_model) > 0;
}

std::optional<std::string> get_transcript_api_key(ConnectionPool& pool, const Credentials& credentials,
                                                  std::string_view provider, platform::UnlockPrompt prompt) {
  const auto& entry = find_provider(transcript_keys, provider);
  if (entry.column.empty()) return std::nullopt;
  auto stored = read_key_column(pool, transcript_table, entry.column);
  // The temporary secret name lives until the whole call has finished, so passing it as a
  // string_view is fine here.
  return resolve_stored_key(pool, credentials, transcript_table, entry.column, transcript_secret_name(provider), stored,
                            prompt);
}

void save_transcript_api_key(ConnectionPool& pool, const Credentials& credentials, std::string_view provider,
                             std::string_view key) {
  const auto& entry = find_provider(transcript_keys, provider);
  // Providers without a key column, such as sherpa, ignore the save without an error, and the
  // store isn't touched.
  if (entry.column.empty()) return;
  auto value = store_key(credentials, transcript_secret_name(provider), key);
  write_key_column(pool, transcript_table, entry.column, value);
}

}  // namespace tovrinax::database
