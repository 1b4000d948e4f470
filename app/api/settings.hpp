// The summary-model and transcription configurations as the pages and the recording routines
// read them: the stored choice with the chosen provider's API key from the secret store.
#pragma once

#include "core/event_names.hpp"
#include "database/sqlite/pool.hpp"
#include "platform/secret_store.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <optional>
#include <string>

namespace tovrinax::api {

struct ModelConfig {
  std::string provider;
  std::string model;
  std::string whisperModel;
  std::optional<std::string> apiKey;
  std::optional<std::string> ollamaEndpoint;
  // True when the provider's key is kept in a keyring that stays locked: `apiKey` is then none
  // though the key is still saved. Absent otherwise (pages send the record without it).
  std::optional<bool> keyringLocked;
};

struct TranscriptConfig {
  std::string provider;
  std::string model;
  std::optional<std::string> apiKey;
  // As ModelConfig's.
  std::optional<bool> keyringLocked;
};

constexpr auto record_layout(std::type_identity<ModelConfig>) {
  using C = ModelConfig;
  return record<C>("ModelConfig", field<&C::provider>("provider"), field<&C::model>("model"),
                   field<&C::whisperModel>("whisperModel"), field<&C::apiKey>("apiKey"),
                   field<&C::ollamaEndpoint>("ollamaEndpoint"), field<&C::keyringLocked>("keyringLocked").omitted_when_absent());
}

constexpr auto record_layout(std::type_identity<TranscriptConfig>) {
  using C = TranscriptConfig;
  return record<C>("TranscriptConfig", field<&C::provider>("provider"), field<&C::model>("model"),
                   field<&C::apiKey>("apiKey"), field<&C::keyringLocked>("keyringLocked").omitted_when_absent());
}

// None when no configuration was ever saved. Throws DatabaseError.
std::optional<ModelConfig> load_model_config(database::ConnectionPool& pool, const platform::Credentials& credentials);
// The default ("sherpa", "sensevoice-int8", no key) when none was saved. Throws DatabaseError.
TranscriptConfig load_transcript_config(database::ConnectionPool& pool, const platform::Credentials& credentials);

}  // namespace tovrinax::api

namespace tovrinax {
// A page that saved the summary model's configuration tells the other pages with it.
template <> struct EventPayload<"model-config-updated"> : Carries<api::ModelConfig> {};
}  // namespace tovrinax
