/*
 * Exercises the thinking options at two levels: the load and save functions on a temporary folder,
 * then the two commands on a headless app with a temporary XDG_DATA_HOME. The file tests write raw
 * JSON, load it and compare the switches, the version and the bytes left on disk. The command
 * tests send JSON through `call` and check the reply, a later read or the data folder. Together
 * they pin down that migration happens on reading and not on saving.
 */
#include "summary/llm_options.hpp"

#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::summary {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is written out before
// the next load.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LlmOptionsFile, reads_defaults_migrates_old_files_and_writes_the_record_unchanged) {
  tovrinax::testing::TempDir folder;
  const fs::path file = folder.path() / "llm_options.json";
  LlmOptions defaults = default_llm_options();
  EXPECT_EQ(load_llm_options(folder.path()), defaults);
  EXPECT_TRUE(defaults.qaAllowThinking && defaults.projectAllowThinking && defaults.glossaryAutoCorrect);
  EXPECT_FALSE(defaults.summaryAllowThinking);
  EXPECT_EQ(defaults.defaultsVersion, 2u);

  struct Case {
    std::string file;
    bool risk, lookup;
    std::uint32_t version;
  };
  // The reset needs both live switches: version 1 with the risk switch alone keeps it on, yet
  // still comes back as version 2. Version 5 is newer than the current one, so both switches and
  // the 5 survive.
  for (const auto& c : std::vector<Case>{
           {"{}", false, false, 2},
           {R"({"defaultsVersion":1,"liveRiskAllowThinking":true,"liveLookupAllowThinking":true})", false, false, 2},
           {R"({"liveRiskAllowThinking":true,"liveLookupAllowThinking":true,"unknown":1})", false, false, 2},
           {R"({"defaultsVersion":1,"liveRiskAllowThinking":true})", true, false, 2},
           {R"({"defaultsVersion":5,"liveRiskAllowThinking":true,"liveLookupAllowThinking":true})", true, true, 5},
       }) {
    write_text(file, c.file);
    auto options = load_llm_options(folder.path());
    EXPECT_EQ(options.liveRiskAllowThinking, c.risk) << c.file;
    EXPECT_EQ(options.liveLookupAllowThinking, c.lookup) << c.file;
    EXPECT_EQ(options.defaultsVersion, c.version) << c.file;
    EXPECT_EQ(read(file), c.file) << "loading writes nothing back";
  }
  // A wrong type, a repeated key, broken JSON and an empty file each give the complete defaults,
  // not a mix with the keys that could be read.
  for (std::string bad : {R"({"qaAllowThinking":"true"})", R"({"qaAllowThinking":true,"qaAllowThinking":false})", "{", ""}) {
    write_text(file, bad);
    EXPECT_EQ(load_llm_options(folder.path()), defaults) << bad;
  }

  // A record built directly starts at version 0, while `default_llm_options()` carries 2; the 0 at
  // the end of the saved text proves that saving does not raise it.
  LlmOptions saved;
  saved.summaryAllowThinking = true;
  ASSERT_TRUE(save_llm_options(folder.path() / "made", saved));
  auto text = read(folder.path() / "made" / "llm_options.json");
  EXPECT_TRUE(text.starts_with("{\n  \"summaryAllowThinking\": true,\n  \"translationAllowThinking\": false,")) << text;
  EXPECT_TRUE(text.ends_with("\"defaultsVersion\": 0\n}")) << text;
}

class LlmOptionsCommands : public ::testing::Test {
 protected:
  LlmOptionsCommands() {
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    app_ = tovrinax::testing::make_test_app();
    register_llm_options_commands(app_->commands());
    data_ = app_->data_dir().value();
  }
  ~LlmOptionsCommands() override {
    app_->runtime().stop();
    ::unsetenv("XDG_DATA_HOME");
  }
  CommandResult call(std::string name, Json args = Json::object()) {
    return tovrinax::testing::call(*app_, std::move(name), std::move(args));
  }

  // Declared first and so destroyed last: the folder outlives the app that works in it.
  tovrinax::testing::TempDir home_;
  std::shared_ptr<App> app_;
  fs::path data_;
};

TEST_F(LlmOptionsCommands, set_stores_the_record_as_given_and_get_reads_it_back_migrated) {
  EXPECT_EQ((*call("llm_options_get"))["defaultsVersion"], 2);
  auto set = call("llm_options_set", {{"options", {{"summaryAllowThinking", true}, {"liveRiskAllowThinking", true},
                                                   {"liveLookupAllowThinking", true}}}});
  ASSERT_TRUE(set) << set.error();
  // The keys left out of the request take their member initializers, hence version 0 and
  // `qaAllowThinking` on.
  EXPECT_EQ((*set)["defaultsVersion"], 0);
  EXPECT_EQ((*set)["qaAllowThinking"], true);
  auto got = *call("llm_options_get");
  EXPECT_EQ(got["summaryAllowThinking"], true);
  EXPECT_EQ(got["liveRiskAllowThinking"], false) << "an old record with both live switches on is reset on load";
  EXPECT_EQ(got["defaultsVersion"], 2);
  EXPECT_EQ(got.size(), 15u);
}

TEST_F(LlmOptionsCommands, set_refuses_what_is_not_a_record_and_stores_nothing) {
  // The version must fit an unsigned 32-bit integer: 4294967296 is 2^32, one above the largest
  // value.
  for (const Json& options : {Json{{"qaAllowThinking", "true"}}, Json{{"defaultsVersion", -1}},
                              Json{{"defaultsVersion", 4294967296LL}}, Json{{"defaultsVersion", 1.5}}}) {
    auto refused = call("llm_options_set", {{"options", options}});
    ASSERT_FALSE(refused) << options.dump();
    EXPECT_TRUE(refused.error().starts_with("invalid args `options` for command `llm_options_set`: ")) << refused.error();
  }
  EXPECT_EQ(call("llm_options_set").error(), "missing required key `options` for command `llm_options_set`");
  EXPECT_FALSE(fs::exists(data_ / "llm_options.json"));
}

}  // namespace
}  // namespace tovrinax::summary
