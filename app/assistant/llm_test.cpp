#include "assistant/llm.hpp"

#include "gpu_state/gpu_state.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

TEST(AssistantModel, token_estimates_and_local_providers) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  EXPECT_EQ(estimate_tokens("aaaaaaaaaa"), 4u);
  EXPECT_EQ(estimate_tokens(std::string(100, 'a')), 33u);
  EXPECT_EQ(estimate_tokens("會議會議會議會議會議"), 8u);
  EXPECT_EQ(estimate_tokens("😀"), 1u);

  constexpr auto zh = InterfaceLanguage::zh_tw;
  EXPECT_EQ(resolve_live_provider(zh, "summary", std::string(" LM-Studio ")).value(), "lmstudio");
  EXPECT_EQ(resolve_live_provider(zh, "", std::string("localllama")).value(), "builtin-ai");
  EXPECT_EQ(resolve_live_provider(zh, "summary", std::nullopt).error(), "摘要功能還沒準備好，所以暫時不能即時翻譯");
  EXPECT_EQ(resolve_live_provider(zh, "summary", std::string("openai")).error(),
            "即時翻譯只使用在這台電腦上執行的 AI；目前連接的是線上服務");
  EXPECT_EQ(resolve_live_provider(InterfaceLanguage::en, "summary", std::nullopt).error(),
            "The summary feature is not ready yet, so live translation is not available for now");
  EXPECT_EQ(resolve_live_model(zh, {.provider = "ollama",
                                    .summary_provider = std::string("Ollama"),
                                    .summary_model = std::string("qwen3")})
                .value(),
            "qwen3");
  EXPECT_EQ(
      resolve_live_model(InterfaceLanguage::en,
                         {.provider = "ollama", .summary_provider = std::string("ollama"), .summary_model = std::string(" ")})
          .error(),
      "The AI you connected has no model chosen, so live translation cannot run");
  EXPECT_EQ(resolve_live_model(zh, {.provider = "custom-openai", .custom_model = std::string("m")}).value(), "m");
  EXPECT_EQ(usage_label(AssistantTask::LiveActions), "liveSuggest");
}

// The built-in model's helper, when a request starts it, runs its GPU build only from the pack the
// request brings: a target resolved with the App's pack keeps it, one resolved without has none.
TEST(AssistantModel, a_resolved_target_carries_the_speed_up_pack_it_was_resolved_with) {
  testing::MigratedLibrary db;
  db.run("INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'builtin-ai', 'gemma4:e2b', 'small')");
  auto pack = std::make_shared<GpuPackState>();
  auto target = resolve_llm_target(db.pool, {.services = {.gpu_pack = pack}});
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->provider, summary::LlmProvider::BuiltInAI);
  EXPECT_EQ(target->gpu_pack, pack);
  auto live = resolve_llm_target(db.pool, {.services = {.gpu_pack = pack}, .feature = LlmFeature::LiveTranslation});
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->gpu_pack, pack);
  auto without = resolve_llm_target(db.pool, {});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->gpu_pack, nullptr);
}

}  // namespace
}  // namespace tovrinax::meeting_search
