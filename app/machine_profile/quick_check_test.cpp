/*
 * Holds the quick check and its small helpers to their exact limits. The verdict, the provider
 * names and the model label are plain functions of their arguments, so tables of inputs and
 * expected results cover them. The stored performance check is read from a temporary folder
 * against a time the test passes in, and the graphics memory query runs a program placed in front
 * on PATH. Each pair of neighbouring numbers marks one limit, so a changed comparison shows up as
 * a failed row.
 */
#include "machine_profile/quick_check.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::machine_profile {
namespace {

using namespace std::chrono_literals;

TEST(QuickCheckVerdict, codes_and_level_from_memory_speed_and_first_token) {
  struct Case {
    std::optional<std::uint64_t> free_mb;
    std::optional<double> speed;
    std::optional<std::uint64_t> first_ms;
    bool online;
    Json expected;
  };
  // The rows sit on either side of a limit: 1023 MB is "bad" and 1024 "warn", a speed of 7.9 is
  // "bad" and 8 "warn", a first token at 5000 ms passes and 5001 adds "slowStart". A missing
  // memory reading adds no code, while a missing speed is "noLlm". The online row drops its 500 MB
  // from the result as well as from the verdict.
  std::vector<Case> cases = {
      {1023, 30, std::nullopt, false, {{"level", "bad"}, {"codes", {"lowVram"}}, {"freeMb", 1023}, {"charsPerSec", 30.0}}},
      {1024, 30, std::nullopt, false, {{"level", "warn"}, {"codes", {"tightVram"}}, {"freeMb", 1024}, {"charsPerSec", 30.0}}},
      {3072, 20, 5000, false, {{"level", "good"}, {"codes", Json::array()}, {"freeMb", 3072}, {"charsPerSec", 20.0}}},
      {500, 30, std::nullopt, true, {{"level", "good"}, {"codes", Json::array()}, {"freeMb", nullptr}, {"charsPerSec", 30.0}}},
      {std::nullopt, 7.9, std::nullopt, false, {{"level", "bad"}, {"codes", {"slowLlm"}}, {"freeMb", nullptr}, {"charsPerSec", 7.9}}},
      {std::nullopt, 8, std::nullopt, false, {{"level", "warn"}, {"codes", {"slowLlm"}}, {"freeMb", nullptr}, {"charsPerSec", 8.0}}},
      {std::nullopt, std::nullopt, std::nullopt, false, {{"level", "bad"}, {"codes", {"noLlm"}}, {"freeMb", nullptr}, {"charsPerSec", nullptr}}},
      {4096, 30, 5001, false, {{"level", "warn"}, {"codes", {"slowStart"}}, {"freeMb", 4096}, {"charsPerSec", 30.0}}},
      {900, 30, 5001, false, {{"level", "bad"}, {"codes", {"lowVram", "slowStart"}}, {"freeMb", 900}, {"charsPerSec", 30.0}}},
      {900, 10, std::nullopt, false, {{"level", "bad"}, {"codes", {"lowVram", "slowLlm"}}, {"freeMb", 900}, {"charsPerSec", 10.0}}},
  };
  for (const auto& c : cases) {
    auto verdict = to_json_value(assess_quick_check(c.free_mb, c.speed, c.first_ms, c.online));
    EXPECT_EQ(verdict, c.expected) << verdict.dump();
    // The struct declares the two measurements first, so "level" in front proves that the order
    // comes from record_layout.
    EXPECT_EQ(verdict.begin().key(), "level") << "the keys in the page's order";
  }
}

TEST(QuickCheckHelpers, provider_source_and_model_label) {
  // The comparison is exact, which is why "LMStudio" lands in localOther while "lmstudio" is
  // lmStudio.
  std::vector<std::pair<std::string, LlmSource>> sources = {
      {"", LlmSource::none},          {"builtin-ai", LlmSource::builtin}, {"lmstudio", LlmSource::lmStudio},
      {"custom-openai", LlmSource::lmStudio}, {"ollama", LlmSource::ollama}, {"gemini", LlmSource::online},
      {"openrouter", LlmSource::online}, {"LMStudio", LlmSource::localOther}, {"koboldcpp", LlmSource::localOther},
  };
  for (const auto& [provider, source] : sources) EXPECT_EQ(classify_llm_provider(provider), source) << provider;

  EXPECT_EQ(pick_model_label("openai", " gpt-x ", "groq", "other"), "gpt-x");
  // Letter case is ignored between the two provider names, and the borrowed model name is trimmed
  // like the model itself.
  EXPECT_EQ(pick_model_label("openai", "  ", "OpenAI", "  gpt-row  "), "gpt-row");
  EXPECT_EQ(pick_model_label("openai", "", "groq", "gpt-row"), std::nullopt);
  EXPECT_EQ(pick_model_label("openai", "", "openai ", "gpt-row"), std::nullopt) << "the other name is compared whole";
  EXPECT_EQ(pick_model_label("openai", "", "openai", "   "), std::nullopt);
  EXPECT_EQ(pick_model_label("openai", "", std::nullopt, std::nullopt), std::nullopt);
}

TEST(QuickCheckHelpers, a_stored_check_counts_for_seven_days) {
  tovrinax::testing::TempDir folder;
  auto checked = *database::parse_rfc3339("2026-12-01T09:30:00+00:00");
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // the next load reads it. Each call replaces the earlier text.
  auto store = [&](const std::string& text) { std::ofstream(folder.path() / "perf_check_last.json") << text; };
  EXPECT_EQ(load_last_perf_check(folder.path(), checked), std::nullopt) << "no file";

  store(R"({"checkedAt": "2026-12-01T09:30:00+00:00", "llm": {"charsPerSec": 23.4}})");
  // 604800 s is 7 × 86400, exactly seven days, and still counts; one second more does not.
  EXPECT_EQ(load_last_perf_check(folder.path(), checked + 604800s), 23.4);
  EXPECT_EQ(load_last_perf_check(folder.path(), checked + 604801s), std::nullopt);
  EXPECT_EQ(load_last_perf_check(folder.path(), checked - 3600s), 23.4) << "a time ahead of the clock counts as fresh";

  // A null section, a speed written as text, an unreadable time, a time given as a number, cut-off
  // JSON and a root that is no object: each must end in none and not in an exception.
  for (const char* bad : {R"({"checkedAt": "2026-12-01T09:30:00+00:00", "llm": null})",
                          R"({"checkedAt": "2026-12-01T09:30:00+00:00", "llm": {"charsPerSec": "23"}})",
                          R"({"checkedAt": "yesterday", "llm": {"charsPerSec": 23}})",
                          R"({"checkedAt": 1764581400, "llm": {"charsPerSec": 23}})", "{", "[]"}) {
    store(bad);
    EXPECT_EQ(load_last_perf_check(folder.path(), checked), std::nullopt) << bad;
  }
  store(R"({"checkedAt": "2026-12-01T09:30:00Z", "llm": {"charsPerSec": 12}})");
  EXPECT_EQ(load_last_perf_check(folder.path(), checked), 12.0) << "an integer speed";
}

TEST(QuickCheckHelpers, the_largest_free_memory_of_the_cards) {
  // The padded line with its carriage return still reads as 7000, "[N/A]" is skipped, and the
  // result is the maximum, neither the last line nor the sum.
  EXPECT_EQ(parse_gpu_free_memory("1200\n 7000 \r\n[N/A]\n300\n"), 7000u);
  EXPECT_EQ(parse_gpu_free_memory("[N/A]\n"), std::nullopt);
  EXPECT_EQ(parse_gpu_free_memory(""), std::nullopt);

  // The test folder goes first on PATH, so its nvidia-smi is found before one installed on the
  // machine.
  tovrinax::testing::ScopedEnv path("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH")));
  tovrinax::testing::ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "A,8188,2000;B,12288,9000");
  EXPECT_EQ(query_gpu_free_memory(), 9000u);
  tovrinax::testing::ScopedEnv none("NVIDIA_SMI_STAND_IN_CARDS", std::nullopt);
  EXPECT_EQ(query_gpu_free_memory(), std::nullopt);
}

}  // namespace
}  // namespace tovrinax::machine_profile
