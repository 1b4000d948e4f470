// The two one-row settings tables (`settings`, `transcript_settings`, row id "1") and the API
// keys of their providers. A key never stays in a row: its column holds the marker and the key
// lives in the secret store; a plain key an older version left in a column moves there on its
// first read. Every write is an insert of row "1" that updates the row when it exists.
// Failures throw DatabaseError; the repository's own refusals are of kind invalid_data.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/rows.hpp"
#include "platform/secret_store.hpp"
#include "records/custom_openai_config.hpp"
#include "records/speech_providers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::database {

using platform::Credentials;

std::optional<SettingsRow> get_settings_row(ConnectionPool& pool);
// The summary model and the speech model as the settings row stores them.
struct ModelConfig {
  std::string_view provider;
  std::string_view model;
  std::string_view whisper_model;
  std::optional<std::string> ollama_endpoint;
};
void save_model_config(ConnectionPool& pool, const ModelConfig& config);

// The chat provider's key: "openai", "claude", "groq", "ollama", "openrouter", "custom-openai";
// none for "lmstudio" and "builtin-ai". Other names: "Invalid provider: {}".
// A key kept in a keyring that stays locked throws ErrorKind::keyring_locked; `prompt` says
// whether the keyring's unlock prompt may show again after the user dismissed one (only a read
// the user asked for may; reads that come back by themselves must not).
std::optional<std::string> get_api_key(ConnectionPool& pool, const Credentials& credentials, std::string_view provider,
                                       platform::UnlockPrompt prompt = platform::UnlockPrompt::unless_declined);
void save_api_key(ConnectionPool& pool, const Credentials& credentials, std::string_view provider, std::string_view key);

// Its key read as `get_api_key` reads one.
std::optional<CustomOpenAIConfig> get_custom_openai_config(
    ConnectionPool& pool, const Credentials& credentials,
    platform::UnlockPrompt prompt = platform::UnlockPrompt::unless_declined);
// Its model alone, read without its key (so never from the keyring).
std::optional<std::string> get_custom_openai_model(ConnectionPool& pool);
void save_custom_openai_config(ConnectionPool& pool, const Credentials& credentials, CustomOpenAIConfig config);

// The stored row, except that the retired provider "parakeet" reads as "sherpa"/"sensevoice-int8".
std::optional<TranscriptSettingsRow> get_transcript_settings_row(ConnectionPool& pool);
void save_transcript_settings(ConnectionPool& pool, std::string_view provider, std::string_view model);

// The speech engine a new library is given before anyone chooses one.
inline constexpr std::string_view new_library_speech_provider = speech_providers::local_whisper;
inline constexpr std::string_view new_library_speech_model = "large-v3-turbo";
// Stores the speech engine only where none was chosen: no row yet, or the row still holds the
// engine a new library is given. One statement, so a choice stored meanwhile is never replaced.
// True when it stored.
bool save_transcript_settings_unless_chosen(ConnectionPool& pool, std::string_view provider, std::string_view model);

// The transcription provider's key: "localWhisper", "deepgram", "elevenLabs", "groq", "openai";
// none for "sherpa" and "parakeet".
// A locked keyring as for `get_api_key`.
std::optional<std::string> get_transcript_api_key(
    ConnectionPool& pool, const Credentials& credentials, std::string_view provider,
    platform::UnlockPrompt prompt = platform::UnlockPrompt::unless_declined);
void save_transcript_api_key(ConnectionPool& pool, const Credentials& credentials, std::string_view provider,
                             std::string_view key);

// Refuse a provider name the chat or transcription key tables do not know (compared exactly), with
// the same "Invalid provider: {}" the key operations give.
void require_chat_provider(std::string_view provider);
void require_transcript_provider(std::string_view provider);

// Whether `error` is a key read's or save's ErrorKind::keyring_locked (a save then kept nothing).
bool is_keyring_locked(const std::exception& error);

// The secret-store names of the transcription keys, apart from the chat providers' names.
std::string transcript_secret_name(std::string_view provider);

}  // namespace tovrinax::database
