/*
 * Runs the LM Studio settings, migration, model lists and readiness check against temporary
 * folders, a test app with a database and a ProviderStandIn server. Plain tests cover the
 * functions that need no app; the LmStudioApp fixture adds the commands and the settings row, and
 * its tests look at the row, the files and the log. The server's replies can be replaced per path,
 * and a replaced reply stays for the rest of the test, so later steps build on earlier ones.
 */
#include "summary/lmstudio.hpp"

#include "database/settings_repository.hpp"
#include "provider_stand_in.hpp"
#include "testing/library_app.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::summary {
namespace {

namespace fs = std::filesystem;
using stand_in::ProviderStandIn;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(LmStudioSettings, a_file_that_does_not_read_gives_the_defaults_and_a_blank_endpoint_the_default_address) {
  TempDir dir;
  struct Case {
    std::optional<std::string> file;
    LmStudioSettings settings;
  };
  // The record reads as a whole or not at all: a numeric endpoint or a repeated name gives up the
  // rest too, so migratedNotice falls back to false. An unknown member is ignored, and a readable
  // address comes back with its blanks and "/v1", as loading does not clean it.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, {}},
           {R"({"endpoint":"   "})", {}},
           {R"({"migratedNotice":true})", {"http://127.0.0.1:1234", true}},
           {R"({"endpoint":5,"migratedNotice":true})", {}},
           {R"({"endpoint":"a","endpoint":"b"})", {}},
           {R"({"endpoint":" http://x:1/v1/ ","extra":1})", {" http://x:1/v1/ ", false}},
           {"not json", {}},
       }) {
    // Removes the file of the case before, so that the case without a file really has none.
    fs::remove(dir / "lmstudio.json");
    if (c.file) write(dir / "lmstudio.json", *c.file);
    EXPECT_EQ(load_lmstudio_settings(dir.path()), c.settings) << c.file.value_or("<none>");
  }
  EXPECT_EQ(load_lmstudio_settings(std::nullopt), LmStudioSettings{});
  ASSERT_TRUE(save_lmstudio_settings(dir / "made" / "here", {"http://h:1234", true}));
  EXPECT_EQ(read_file(dir / "made" / "here" / "lmstudio.json"),
            "{\n  \"endpoint\": \"http://h:1234\",\n  \"migratedNotice\": true\n}");
}

TEST(LmStudioSettings, addresses_in_normal_form_and_the_default_port) {
  struct Normal {
    std::string address, normal;
  };
  for (const Normal& c : std::vector<Normal>{{"  http://localhost:1234/v1/ ", "http://localhost:1234"},
                                             {"http://h:1///", "http://h:1"},
                                             {"http://h:1//v1", "http://h:1/"},
                                             {"http://h:1/v1/v1", "http://h:1/v1"},
                                             {"http://h:1/V1", "http://h:1/V1"},
                                             {"/v1", "http://127.0.0.1:1234"},
                                             {"/", "http://127.0.0.1:1234"},
                                             {"", "http://127.0.0.1:1234"},
                                             {"localhost:1234", "localhost:1234"}})
    EXPECT_EQ(lmstudio_endpoint(c.address), c.normal) << c.address;
  for (std::string yes : {"http://localhost:1234/v1", "HTTP://LOCALHOST:1234", "localhost:1234", "https://127.0.0.1:1234",
                          " [::1]:1234/x "})
    EXPECT_TRUE(is_lmstudio_default_address(yes)) << yes;
  for (std::string no : {"http://127.0.0.1:12345", "http://localhost", "http://192.168.1.2:1234", "ftp://localhost:1234"})
    EXPECT_FALSE(is_lmstudio_default_address(no)) << no;
  EXPECT_EQ(lmstudio_migration_target(" Custom-OPENAI ", "http://localhost:1234/v1"), "lmstudio");
  EXPECT_EQ(lmstudio_migration_target("openai", "http://localhost:1234/v1"), std::nullopt);
  EXPECT_EQ(lmstudio_migration_target("custom-openai", std::nullopt), std::nullopt);
  EXPECT_EQ(lmstudio_migration_target("custom-openai", "http://localhost:8080/v1"), std::nullopt);
  EXPECT_TRUE(is_lmstudio_llama_server({0, "lmstudio", "C:\\LM Studio\\LLAMA-SERVER.exe", 100}));
  EXPECT_FALSE(is_lmstudio_llama_server({0, "other", "llama-server", 100}));
  EXPECT_FALSE(is_lmstudio_llama_server({0, "lmstudio", "lm studio", 100}));
}

class LmStudioApp : public database::testing::AppWithDataFolder {
 protected:
  LmStudioApp() {
    register_lmstudio_commands(app_->commands());
    // An ASSERT cannot be used in a constructor, as it returns from the function; ADD_FAILURE
    // records the error instead. The tests need this database: pool() uses the AppState without
    // checking for null.
    if (auto created = call("initialize_fresh_database"); !created) ADD_FAILURE() << created.error();
  }
  database::ConnectionPool& pool() { return *app_->state().try_get<database::AppState>()->db_manager->pool(); }
  void settings_row(const std::string& provider, const std::string& model, const std::optional<std::string>& config) {
    auto connection = pool().acquire();
    // Inserts or replaces the one row with id '1', so a test can call this again for each setup.
    connection->execute(
        "INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint, customOpenAIConfig) "
        "VALUES ('1', ?, ?, 'large-v3', 'http://localhost:11434', ?) ON CONFLICT(id) DO UPDATE SET "
        "provider = excluded.provider, model = excluded.model, whisperModel = excluded.whisperModel, "
        "ollamaEndpoint = excluded.ollamaEndpoint, customOpenAIConfig = excluded.customOpenAIConfig",
        provider, model, config);
  }
};

TEST_F(LmStudioApp, settings_commands_keep_the_notice_flag_and_store_addresses_in_normal_form) {
  EXPECT_EQ(call("lmstudio_get_settings").value(), (Json{{"endpoint", "http://127.0.0.1:1234"}, {"migratedNotice", false}}));
  ASSERT_TRUE(call("lmstudio_ack_migration"));
  EXPECT_EQ(read_file(data_ / "lmstudio.json"), "{\n  \"endpoint\": \"http://127.0.0.1:1234\",\n  \"migratedNotice\": false\n}");
  // The flag is set here to show that changing the address leaves migratedNotice alone, also when
  // an empty address brings back the default.
  write(data_ / "lmstudio.json", R"({"endpoint":"http://old:1234","migratedNotice":true})");
  EXPECT_EQ(call("lmstudio_set_endpoint", {{"endpoint", " http://192.168.1.5:1234/v1/ "}}).value(),
            (Json{{"endpoint", "http://192.168.1.5:1234"}, {"migratedNotice", true}}));
  EXPECT_EQ(call("lmstudio_set_endpoint", {{"endpoint", ""}}).value()["endpoint"], "http://127.0.0.1:1234");
  EXPECT_EQ(load_lmstudio_settings(data_), (LmStudioSettings{"http://127.0.0.1:1234", true}));
}

TEST_F(LmStudioApp, a_custom_endpoint_on_port_1234_moves_to_lmstudio_once) {
  // Blanks and case in the provider and a blank model try the tolerant match on the row. The
  // feature files are matched exactly, so "Custom-OpenAI" in live_copilot.json stays byte for
  // byte, while translator.json is rewritten with its other members.
  settings_row(" Custom-OpenAI ", "  ", R"({"endpoint":"http://localhost:1234/v1","model":"qwen3-8b"})");
  write(data_ / "translator.json", R"({"provider":"custom-openai","model":"m","targetLanguage":"fr"})");
  write(data_ / "live_copilot.json", R"({"provider":"Custom-OpenAI"})");
  migrate_custom_openai_to_lmstudio(app_);
  auto row = database::get_settings_row(pool()).value();
  EXPECT_EQ(row.provider, "lmstudio");
  EXPECT_EQ(row.model, "qwen3-8b") << "a blank model takes the endpoint's";
  EXPECT_EQ(row.whisperModel, "large-v3");
  EXPECT_EQ(row.ollamaEndpoint, "http://localhost:11434");
  EXPECT_EQ(load_lmstudio_settings(data_), (LmStudioSettings{"http://localhost:1234", true}));
  EXPECT_EQ(read_file(data_ / "translator.json"),
            "{\n  \"provider\": \"lmstudio\",\n  \"model\": \"m\",\n  \"targetLanguage\": \"fr\"\n}");
  EXPECT_EQ(read_file(data_ / "live_copilot.json"), R"({"provider":"Custom-OpenAI"})");
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::lmstudio",
                       "LM Studio migration: summary provider custom-openai (port 1234) -> lmstudio"),
            1u);

  // The next start finds nothing to move and leaves the acknowledged notice alone.
  ASSERT_TRUE(call("lmstudio_ack_migration"));
  // The provider is "lmstudio" now, so no target is found and migratedNotice is not set again.
  migrate_custom_openai_to_lmstudio(app_);
  EXPECT_FALSE(load_lmstudio_settings(data_).migratedNotice);
}

TEST_F(LmStudioApp, other_setups_are_left_as_they_are) {
  // Another port, another provider, no custom settings and settings that do not read: each gives
  // no migration target, so the row stays and no lmstudio.json appears.
  for (auto [provider, config] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"custom-openai", R"({"endpoint":"http://127.0.0.1:8080/v1","model":"m"})"},
           {"openai", R"({"endpoint":"http://127.0.0.1:1234/v1","model":"m"})"},
           {"custom-openai", std::nullopt},
           {"custom-openai", "not json"}}) {
    settings_row(provider, "kept", config);
    migrate_custom_openai_to_lmstudio(app_);
    EXPECT_EQ(database::get_settings_row(pool())->provider, provider);
    EXPECT_FALSE(fs::exists(data_ / "lmstudio.json"));
  }
  // The unreadable settings do log a warning, but its text does not hold this phrase.
  EXPECT_EQ(log_.text().find("LM Studio migration"), std::string::npos);
}

// ---- model lists and readiness ---------------------------------------------------------------

std::vector<std::string> ids(const std::vector<LmStudioModel>& models) {
  std::vector<std::string> out;
  for (const auto& model : models) out.push_back(model.id);
  return out;
}

TEST(LmStudioModels, the_native_list_is_asked_first_and_read_into_sorted_models) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  auto clients = net::default_http_client(mode);
  // The "/v1/" of the given address is cut off, so the result carries the bare address. The loaded
  // model comes first although "Gemma" sorts before "Qwen".
  auto list = fetch_lmstudio_models(clients, server.url("/v1/"));
  EXPECT_EQ(to_json_value(list).dump(),
            R"({"status":"ok","api":"v1","models":[)"
            R"({"id":"qwen3-8b","displayName":"Qwen3 8B","loaded":true,"kind":"llm","sizeBytes":5000000000,"context":8192},)"
            R"({"id":"gemma-3-4b","displayName":"Gemma 3 4B","loaded":false,"kind":"llm","sizeBytes":null,"context":131072}],)"
            R"("endpoint":")" + server.url() + R"("})");
  EXPECT_EQ(server.requests()[0].path, "/api/v1/models");

  // The native list missing: v0; v0 without states: the OpenAI-compatible list.
  server.clear_log();
  server.answer("GET", "/api/v1/models", {.status = 404, .body = "{}"});
  list = fetch_lmstudio_models(clients, server.url());
  EXPECT_EQ(list.api, "v0");
  EXPECT_EQ(ids(list.models), (std::vector<std::string>{"qwen3-8b", "gemma-3-4b"}));
  // No entry has a "state", so the v0 parser refuses the list and the third path is asked. The 404
  // set for v1 above still holds.
  server.answer("GET", "/api/v0/models", {.body = R"({"data":[{"id":"qwen3-8b"}]})"});
  list = fetch_lmstudio_models(clients, server.url());
  EXPECT_EQ(list.api, "openai");
  EXPECT_EQ(ids(list.models), std::vector<std::string>{"qwen3-8b"});
  EXPECT_EQ(list.models[0].loaded, std::nullopt);

  server.clear_log();
  server.answer("GET", "/v1/models", {.status = 404, .body = "{}"});
  EXPECT_EQ(fetch_lmstudio_models(clients, server.url()).status, "not_lmstudio");
  EXPECT_EQ(server.requests().size(), 3u);

  int closed = 0;
  {
    // The server is destroyed at the end of the block. Its port was in use a moment ago and is
    // closed now, so nothing answers there.
    ProviderStandIn gone;
    closed = gone.port();
  }
  auto nobody = fetch_lmstudio_models(clients, "http://127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(to_json_value(nobody)["status"], "unreachable");
  EXPECT_EQ(to_json_value(nobody)["api"], nullptr);
}

TEST(LmStudioModels, parsers_take_instances_contexts_and_types_as_the_server_gives_them) {
  // One model with three instances gives three entries. The first takes 8192 from config over
  // 4096. The second has no id and takes the key, and as "big" is no number, the maximum of 100.
  // The third has no config and takes its own 2048.
  auto v1 = parse_lmstudio_v1_models(parse_json(R"({"models":[
      {"key":"b","display_name":"b","type":"llm","max_context_length":100,
       "loaded_instances":[{"id":"b:1","config":{"context_length":8192},"context_length":4096},
                           {"config":{"context_length":"big"}}, {"id":"b:3","context_length":2048}]},
      {"key":"A","max_context_length":-1,"loaded_instances":[]},
      {"key":"","display_name":"nameless"},
      {"key":"e","type":"EMBEDDINGS"},
      {"key":"c","type":"vlm","size_bytes":1.5}]})"));
  ASSERT_TRUE(v1);
  // The first three share a display name, so the stable sort keeps the server's order. "A" and "c"
  // follow as not loaded; the -1 and the 1.5 are no usable whole numbers and read as none. The
  // entry with an empty key and the embedding model are left out.
  EXPECT_EQ(*v1, (std::vector<LmStudioModel>{{"b:1", "b", true, "llm", std::nullopt, 8192},
                                             {"b", "b", true, "llm", std::nullopt, 100},
                                             {"b:3", "b", true, "llm", std::nullopt, 2048},
                                             {"A", "A", false, std::nullopt, std::nullopt, std::nullopt},
                                             {"c", "c", false, "vlm", std::nullopt, std::nullopt}}));
  EXPECT_FALSE(parse_lmstudio_v1_models(parse_json(R"({"data":[]})")));
  EXPECT_EQ(parse_lmstudio_v1_models(parse_json(R"({"models":[]})")), std::vector<LmStudioModel>{});

  // "A" has a number as its state, so its state is unknown and it sorts with "c", which is not
  // loaded. For "c" the loaded length 1 wins over the maximum 9.
  auto v0 = parse_lmstudio_v0_models(parse_json(R"({"data":[{"id":"b","state":"loaded"},{"id":"A","state":7},
      {"id":"c","state":"not-loaded","loaded_context_length":1,"max_context_length":9},{"id":"e","type":"Embedding"}]})"));
  EXPECT_EQ(ids(*v0), (std::vector<std::string>{"b", "A", "c"}));
  EXPECT_EQ((*v0)[1].loaded, std::nullopt);
  EXPECT_EQ((*v0)[2].context, 1u);
  // Embedding models are told by their id here. An empty id is kept and sorts first; the number 3
  // is not text and is skipped.
  EXPECT_EQ(ids(*parse_openai_model_list(parse_json(R"({"data":[{"id":"b"},{"id":"A"},{"id":"text-EMBED-1"},{"id":""},{"id":3}]})"))),
            (std::vector<std::string>{"", "A", "b"}));
}

TEST(LmStudioReady, a_configured_model_needs_no_server_and_otherwise_the_first_loaded_model_is_taken) {
  auto mode = std::make_shared<net::NetModeChannel>();
  TempDir folder;
  ProviderStandIn server;
  const InterfaceLanguage told_in = InterfaceLanguage::fr;  // the refusals' language, handed in by the caller
  // With a model given, the result is built from the settings alone: the folder has no file, so
  // the default address is used and `server` is not asked.
  auto ready = check_lmstudio_ready(told_in, mode, "  my-model  ", folder.path());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->endpoint, "http://127.0.0.1:1234/v1");
  EXPECT_EQ(ready->model, "my-model");
  EXPECT_EQ(ready->apiKey, std::nullopt);
  EXPECT_EQ(ready->maxTokens, std::nullopt);

  ASSERT_TRUE(save_lmstudio_settings(folder.path(), {server.url() + "/v1", false}));
  ready = check_lmstudio_ready(told_in, mode, "", folder.path());
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->endpoint, server.url() + "/v1");
  EXPECT_EQ(ready->model, "qwen3-8b");

  // An empty native list is a valid answer and ends the lookup, so v0 is not asked and the refusal
  // is about no loaded model.
  server.answer("GET", "/api/v1/models", {.body = R"({"models":[]})"});
  EXPECT_EQ(check_lmstudio_ready(told_in, mode, " ", folder.path()).error(), lookup_message(told_in, "lmstudio.noneLoaded"));
  // With both native lists failing, the OpenAI-compatible one names "m" but not whether it is
  // loaded, so it cannot be chosen.
  server.answer("GET", "/api/v1/models", {.status = 500, .body = "{}"});
  server.answer("GET", "/api/v0/models", {.status = 500, .body = "{}"});
  server.answer("GET", "/v1/models", {.body = R"({"data":[{"id":"m"}]})"});
  EXPECT_EQ(check_lmstudio_ready(told_in, mode, "", folder.path()).error(), lookup_message(told_in, "lmstudio.noneLoaded"));
  // Now all three paths answer 500: a server is there, but none of its lists can be read.
  server.answer("GET", "/v1/models", {.status = 500, .body = "{}"});
  EXPECT_EQ(check_lmstudio_ready(told_in, mode, "", folder.path()).error(), lookup_message(told_in, "lmstudio.notLmStudio"));
  ASSERT_TRUE(save_lmstudio_settings(folder.path(), {"http://127.0.0.1:9", false}));
  EXPECT_EQ(check_lmstudio_ready(told_in, mode, "", folder.path()).error(), lookup_message(told_in, "lmstudio.unreachable"));
}

}  // namespace
}  // namespace tovrinax::summary
