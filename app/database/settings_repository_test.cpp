/*
 * Checks the settings repository from both ends of each key: what the row's column holds and what
 * the secret store holds. Tests either go through the save functions or plant column text with raw
 * SQL, as an earlier program might have left it, then read back through the repository. The
 * fixture is built anew for each test, so the tables start without a row and the store without
 * entries. Raw UPDATE statements therefore need a save first, which creates row "1".
 */
#include "database/settings_repository.hpp"

#include "testing/database_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::database {
namespace {

using testing::MigratedDatabase;

// The store is shared with the credentials object, so a test can look at entries or make writes
// fail behind the repository's back.
class SettingsRepository : public ::testing::Test {
 protected:
  MigratedDatabase db_;
  std::shared_ptr<platform::MemorySecretStore> store_ = std::make_shared<platform::MemorySecretStore>();
  // Declared after `store_` because members are initialised in declaration order. The name given
  // here becomes the prefix of the entries, as in "Tovrinax/openai".
  Credentials credentials_{store_, "Tovrinax"};

  // Reads the column past the repository, so the marker or a plain key shows as stored.
  // Identifiers cannot be bound as SQL parameters, so both names are formatted into the statement;
  // pass literals only.
  std::optional<std::string> column(std::string_view table, std::string_view name) {
    return db_.scalar<std::string>(fmt::format("SELECT {} FROM {} WHERE id = '1'", name, table));
  }
};

TEST_F(SettingsRepository, a_saved_key_goes_to_the_store_and_the_row_holds_the_marker) {
  // The spaces are trimmed before the key reaches the store: "  sk-test  " becomes "sk-test".
  save_api_key(db_.pool(), credentials_, "openai", "  sk-test  ");
  EXPECT_EQ(store_->entries().at("Tovrinax/openai"), "sk-test");
  EXPECT_EQ(column("settings", "openaiApiKey"), "@windows-credential-manager");
  // A row created by a key save carries the seed values.
  EXPECT_EQ(column("settings", "provider"), "openai");
  EXPECT_EQ(column("settings", "model"), "gpt-4o-2024-11-20");
  EXPECT_EQ(column("settings", "whisperModel"), "large-v3");
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "openai"), "sk-test");

  // A blank key deletes the entry and leaves the empty text.
  save_api_key(db_.pool(), credentials_, "openai", "   ");
  EXPECT_FALSE(store_->entries().contains("Tovrinax/openai"));
  EXPECT_EQ(column("settings", "openaiApiKey"), "");
  // A deleted key reads as empty text, not as nullopt, which is the answer when the marker is
  // there but its entry is missing.
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "openai"), "");
}

TEST_F(SettingsRepository, a_plain_key_left_in_the_row_moves_to_the_store_on_first_read) {
  save_model_config(db_.pool(), {.provider = "claude", .model = "sonnet", .whisper_model = "large-v3"});
  db_.exec("UPDATE settings SET anthropicApiKey = '  sk-plain ' WHERE id = '1'");
  // The one read does three things: answers the trimmed key, writes it to the store and puts the
  // marker in the column.
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "claude"), "sk-plain");
  EXPECT_EQ(store_->entries().at("Tovrinax/claude"), "sk-plain");
  EXPECT_EQ(column("settings", "anthropicApiKey"), "@windows-credential-manager");

  // A store that refuses leaves the plain key where it is, and the read still answers it.
  db_.exec("UPDATE settings SET groqApiKey = 'gsk' WHERE id = '1'");
  store_->refuse_writes("locked");
  // The marker may replace the plain text only after the store has taken the key; the other order
  // would lose the only copy here.
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "groq"), "gsk");
  EXPECT_EQ(column("settings", "groqApiKey"), "gsk");
}

TEST_F(SettingsRepository, a_marker_that_cannot_be_written_back_is_logged_and_tried_again_on_the_next_read) {
  save_model_config(db_.pool(), {.provider = "openai", .model = "gpt", .whisper_model = "large-v3"});
  // The trigger makes each UPDATE of the table fail while reads still work, so the store accepts
  // the key but the marker cannot be written. The two plain keys cover both places a key can sit:
  // a column of its own and the JSON of the custom endpoint.
  db_.exec(
      "UPDATE settings SET openRouterApiKey = 'or-plain', customOpenAIConfig = "
      "'{\"endpoint\":\"http://x\",\"apiKey\":\"c-plain\",\"model\":\"m\"}' WHERE id = '1';"
      "CREATE TRIGGER read_only BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'read only'); END;");
  tovrinax::testing::CapturedLog log;
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "openrouter"), "or-plain");
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "custom-openai"), "c-plain");
  // One warning for each of the two reads; the failure is logged and the caller still gets the
  // key.
  EXPECT_EQ(log.count("WARN", "app_lib::database::repositories::setting",
                      "Could not replace the stored API key with the Credential Manager marker: "),
            2u);
  EXPECT_EQ(store_->entries().at("Tovrinax/openrouter"), "or-plain");
  EXPECT_EQ(store_->entries().at("Tovrinax/custom-openai"), "c-plain");
  // The key is now in both places. Because the column still holds plain text, the next read starts
  // the move again.
  EXPECT_EQ(column("settings", "openRouterApiKey"), "or-plain");

  db_.exec("DROP TRIGGER read_only");
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "openrouter"), "or-plain");
  EXPECT_EQ(column("settings", "openRouterApiKey"), "@windows-credential-manager");
}

TEST_F(SettingsRepository, marker_with_spaces_counts_and_a_missing_entry_reads_as_no_key) {
  save_model_config(db_.pool(), {.provider = "openai", .model = "gpt", .whisper_model = "large-v3"});
  // If the padded marker were taken for a plain key, the read would move the marker text into the
  // store as though it were the key.
  db_.exec("UPDATE settings SET ollamaApiKey = '  @windows-credential-manager ' WHERE id = '1'");
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "ollama"), std::nullopt);
  EXPECT_EQ(column("settings", "ollamaApiKey"), "  @windows-credential-manager ");
  (void)store_->write("Tovrinax/ollama", "ol-key");
  // The row did not change between the two reads; the entry is looked up each time, so one that
  // appears later is found.
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "ollama"), "ol-key");
}

TEST_F(SettingsRepository, provider_names_are_exact) {
  // Near misses on purpose: "OpenAI" differs only in case, and "anthropic" resembles the column
  // name anthropicApiKey while the accepted provider name is "claude".
  for (const char* name : {"OpenAI", "anthropic", "", "whisper"}) {
    try {
      get_api_key(db_.pool(), credentials_, name);
      ADD_FAILURE() << name;
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), fmt::format("encountered unexpected or invalid data: Invalid provider: {}", name));
    }
    EXPECT_THROW(save_api_key(db_.pool(), credentials_, name, "k"), DatabaseError) << name;
  }
  // This name can be read through get_api_key but not saved through save_api_key: its key lives
  // inside the endpoint's JSON, which save_custom_openai_config writes.
  EXPECT_THROW(save_api_key(db_.pool(), credentials_, "custom-openai", "k"), DatabaseError);
  // Keyless providers answer without touching the (empty) table.
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "lmstudio"), std::nullopt);
  // Saving a key for a keyless provider is accepted and does nothing, so not even the seed row
  // appears.
  save_api_key(db_.pool(), credentials_, "builtin-ai", "k");
  EXPECT_FALSE(get_settings_row(db_.pool()));
}

TEST_F(SettingsRepository, a_refused_key_writes_nothing) {
  store_->refuse_writes("no keyring");
  // The store is written before the row. With the order reversed, a refusal would leave a marker
  // that points to no entry.
  EXPECT_THROW(save_api_key(db_.pool(), credentials_, "openai", "sk"), DatabaseError);
  EXPECT_FALSE(get_settings_row(db_.pool()));
}

TEST_F(SettingsRepository, model_config_overwrites_its_four_columns_and_keeps_the_rest) {
  // Creates the row first, so the model save below has to take the update branch and leave
  // groqApiKey alone.
  save_api_key(db_.pool(), credentials_, "groq", "g");
  save_model_config(db_.pool(), {.provider = "ollama",
                                 .model = "llama3",
                                 .whisper_model = "base",
                                 .ollama_endpoint = std::string("http://localhost:11434")});
  auto row = get_settings_row(db_.pool()).value();
  EXPECT_EQ(row.provider, "ollama");
  EXPECT_EQ(row.model, "llama3");
  EXPECT_EQ(row.whisperModel, "base");
  EXPECT_EQ(row.ollamaEndpoint, "http://localhost:11434");
  EXPECT_EQ(row.groqApiKey, "@windows-credential-manager");
  save_model_config(db_.pool(), {.provider = "ollama", .model = "llama3", .whisper_model = "base"});
  // An endpoint left out of the config clears the column; it does not mean "keep the old one".
  EXPECT_FALSE(get_settings_row(db_.pool())->ollamaEndpoint);
}

TEST_F(SettingsRepository, custom_endpoint_keeps_its_key_in_the_store) {
  save_custom_openai_config(db_.pool(), credentials_,
                            {.endpoint = "http://127.0.0.1:8080/v1", .apiKey = " ck ", .model = "m", .temperature = 0.7f});
  // The whole text is compared, so field order counts, and options that were not given are written
  // as null.
  EXPECT_EQ(column("settings", "customOpenAIConfig"),
            R"({"endpoint":"http://127.0.0.1:8080/v1","apiKey":"@windows-credential-manager","model":"m",)"
            R"("maxTokens":null,"temperature":0.7,"topP":null})");
  EXPECT_EQ(column("settings", "provider"), "custom-openai");
  auto config = get_custom_openai_config(db_.pool(), credentials_).value();
  EXPECT_EQ(config.apiKey, "ck");
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "custom-openai"), "ck");

  // A plain key written by an older version moves on read.
  db_.exec(R"(UPDATE settings SET customOpenAIConfig = '{"endpoint":"e","apiKey":"plain","model":"m"}')");
  // The planted JSON lacks maxTokens, temperature and topP, so the read must accept their absence.
  EXPECT_EQ(get_custom_openai_config(db_.pool(), credentials_)->apiKey, "plain");
  EXPECT_EQ(store_->entries().at("Tovrinax/custom-openai"), "plain");
  EXPECT_NE(column("settings", "customOpenAIConfig")->find("@windows-credential-manager"), std::string::npos);
}

TEST_F(SettingsRepository, unreadable_custom_config_names_the_fault) {
  save_model_config(db_.pool(), {.provider = "openai", .model = "gpt", .whisper_model = "large-v3"});
  struct Case {
    const char* stored;
    const char* message;
  };
  // Three different faults: a required field missing, text that is not JSON at all, and a repeated
  // field, which is refused instead of letting one value win. Empty text counts as broken JSON,
  // not as "no configuration".
  for (auto c : {Case{"{}", "missing field `endpoint`"}, Case{"", "Invalid JSON in customOpenAIConfig: "},
                 Case{R"({"endpoint":"a","endpoint":"b","model":"m"})", "duplicate field `endpoint`"}}) {
    // Stays checked out until the end of the iteration, so the repository call below works on
    // another connection of the pool.
    auto connection = db_.pool().acquire();
    connection->execute("UPDATE settings SET customOpenAIConfig = ? WHERE id = '1'", c.stored);
    try {
      get_custom_openai_config(db_.pool(), credentials_);
      ADD_FAILURE() << c.stored;
    } catch (const DatabaseError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      EXPECT_EQ(error.kind(), ErrorKind::invalid_data);
    }
  }
}

TEST_F(SettingsRepository, transcription_keys_have_targets_of_their_own) {
  save_api_key(db_.pool(), credentials_, "openai", "chat-key");
  // Same provider name as the chat key above. With a common entry name this save would overwrite
  // "chat-key".
  save_transcript_api_key(db_.pool(), credentials_, "openai", "asr-key");
  EXPECT_EQ(get_api_key(db_.pool(), credentials_, "openai"), "chat-key");
  EXPECT_EQ(get_transcript_api_key(db_.pool(), credentials_, "openai"), "asr-key");
  // The row was created by the key save, so it carries the seed provider "sherpa" even though the
  // key belongs to "openai".
  EXPECT_EQ(column("transcript_settings", "provider"), "sherpa");
  EXPECT_EQ(column("transcript_settings", "openaiApiKey"), "@windows-credential-manager");
  // "parakeet" is known but keyless and gives nullopt; "claude" is a chat provider only, so the
  // transcription side refuses it.
  EXPECT_EQ(get_transcript_api_key(db_.pool(), credentials_, "parakeet"), std::nullopt);
  EXPECT_THROW(get_transcript_api_key(db_.pool(), credentials_, "claude"), DatabaseError);
}

TEST_F(SettingsRepository, retired_parakeet_reads_as_sherpa_but_other_spellings_do_not) {
  save_transcript_settings(db_.pool(), "parakeet", "tdt");
  auto row = get_transcript_settings_row(db_.pool()).value();
  EXPECT_EQ(row.provider, "sherpa");
  EXPECT_EQ(row.model, "sensevoice-int8");
  // The replacement happens while reading; the stored row keeps the old name until something saves
  // over it.
  EXPECT_EQ(column("transcript_settings", "provider"), "parakeet");
  save_transcript_settings(db_.pool(), "Parakeet", "tdt");
  EXPECT_EQ(get_transcript_settings_row(db_.pool())->provider, "Parakeet");
}

}  // namespace
}  // namespace tovrinax::database
