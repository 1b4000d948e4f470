/*
 * Pins what callers get when they ask for a model: the token estimate, how a live request settles
 * its provider and model name, and the wording of refusals. The first test feeds literal values to
 * the helpers. The other two go through resolve_llm_target on migrated libraries; their choices
 * name no provider, so the stored settings decide the outcome.
 */
#include "assistant/llm.hpp"

#include "gpu_state/gpu_state.hpp"
#include "testing/migrated_library.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

TEST(AssistantModel, token_estimates_and_local_providers) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  // Ten letters give 10 × 0.3 × 1.1 = 3.3, rounded up to 4. A hundred give exactly 33, so
  // floating-point noise in the product must not tip the estimate to 34.
  EXPECT_EQ(estimate_tokens("aaaaaaaaaa"), 4u);
  EXPECT_EQ(estimate_tokens(std::string(100, 'a')), 33u);
  // Ten CJK characters give 10 × 0.7 × 1.1 = 7.7, rounded up to 8.
  EXPECT_EQ(estimate_tokens("會議會議會議會議會議"), 8u);
  // The emoji takes four bytes but counts as one character: 0.33 rounds up to 1, where counting
  // bytes would give 1.32 and so 2.
  EXPECT_EQ(estimate_tokens("😀"), 1u);

  constexpr auto zh = InterfaceLanguage::zh_tw;
  // The stored provider is normalized before it is matched: outer blanks, letter case and the
  // hyphen do not matter.
  EXPECT_EQ(resolve_live_provider(zh, "summary", std::string(" LM-Studio ")).value(), "lmstudio");
  // An empty choice falls back to the summary provider just as "summary" does, and "localllama" is
  // accepted as another name for the built-in one.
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
  // A model name of blanks only counts as missing, and with no custom model to fall back on the
  // request is refused.
  EXPECT_EQ(
      resolve_live_model(InterfaceLanguage::en,
                         {.provider = "ollama", .summary_provider = std::string("ollama"), .summary_model = std::string(" ")})
          .error(),
      "The AI you connected has no model chosen, so live translation cannot run");
  EXPECT_EQ(resolve_live_model(zh, {.provider = "custom-openai", .custom_model = std::string("m")}).value(), "m");
  // The recorded label differs from the enumerator's name, so renaming either one does not carry
  // over to the other.
  EXPECT_EQ(usage_label(AssistantTask::LiveActions), "liveSuggest");
}

// The built-in model's helper, when a request starts it, runs its GPU build only from the pack the
// request brings: a target resolved with the App's pack keeps it, one resolved without has none.
TEST(AssistantModel, a_resolved_target_carries_the_speed_up_pack_it_was_resolved_with) {
  testing::MigratedLibrary db;
  db.run("INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'builtin-ai', 'gemma4:e2b', 'small')");
  auto pack = std::make_shared<GpuPackState>();
  auto target = resolve_llm_target(db.pool, {.services = {.gpu_pack = pack}});
  // Stops the test here on a refusal, because reading a member through an expected that holds an
  // error is undefined.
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

// Each refusal of a model that is not on this computer names the feature that asked, or none: a
// feature without words of its own (the glossary, recipes, titles, enrichment, the speed probe and
// the others that leave the feature unsaid) never reads as Ask Pip, and says what to do instead.
TEST(AssistantModel, a_refused_provider_is_refused_in_the_words_of_the_feature_that_asked) {
  // An absent feature leaves the choice's default untouched, which tests callers that never set
  // the field.
  struct Case {
    std::optional<LlmFeature> feature;
    const char* online_key;
    const char* none_key;
  };
  const Case cases[] = {
      {std::nullopt, "llm.onlineProvider", "llm.noLocalModel"},
      {LlmFeature::AskPip, "llm.ask.onlineProvider", "llm.ask.noSummaryProvider"},
      {LlmFeature::Assistant, "llm.copilot.onlineProvider", "llm.copilot.noSummaryProvider"},
      {LlmFeature::ProjectSummary, "llm.project.onlineProvider", "llm.project.noSummaryProvider"},
      {LlmFeature::LiveTranslation, "llm.live.onlineProvider", "llm.live.noSummaryProvider"},
  };
  // Only two of the three get a settings row here: an online provider in one, a blank provider in
  // the other.
  testing::MigratedLibrary online, none, blank;
  online.run("INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'openai', 'gpt-4o', 'small')");
  blank.run("INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', ' ', '', 'small')");
  for (const auto& c : cases)
    for (auto language : {InterfaceLanguage::zh_tw, InterfaceLanguage::en, InterfaceLanguage::ja}) {
      LlmTargetChoice choice{.services = {.language = language}};
      if (c.feature) choice.feature = *c.feature;
      const auto label = std::string(c.online_key) + " in " + std::to_string(static_cast<int>(language));
      auto refused = resolve_llm_target(online.pool, choice);
      ASSERT_FALSE(refused) << label;
      EXPECT_EQ(refused.error(), lookup_message(language, c.online_key)) << label;
      // No stored provider and a blank one must end in the same refusal.
      for (auto* library : {&none, &blank}) {
        auto unset = resolve_llm_target(library->pool, choice);
        ASSERT_FALSE(unset) << label;
        EXPECT_EQ(unset.error(), lookup_message(language, c.none_key)) << label;
      }
      if (!c.feature) {
        for (const auto* pip : {"Ask Pip", "問 Pip", "Pip に質問"})
          EXPECT_EQ(refused.error().find(pip), std::string::npos) << label;
      }
    }
  // The checks above compare with the message table and would pass with any wording; this one
  // fixes the English text itself.
  EXPECT_EQ(lookup_message(InterfaceLanguage::en, "llm.onlineProvider"),
            "Only an AI that runs on this computer can do this, and an online service is chosen in the Summary "
            "settings. Choose a local model there first");
}

}  // namespace
}  // namespace tovrinax::meeting_search
