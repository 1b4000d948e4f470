#include "providers/groq/groq.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "testing/captured_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::groq {
namespace {

TEST(GroqModels, chat_models_with_their_owners_or_the_one_fallback_model) {
  auto mode = std::make_shared<net::NetModeChannel>();
  testing::CapturedLog log;
  stand_in::ProviderStandIn stand_in;
  stand_in.point_clients_here();
  net::ModelListCache<GroqModel> cache;
  EXPECT_EQ(to_json_value(get_groq_models(mode, "   ", cache)).dump(), R"([{"id":"llama-3.3-70b-versatile","owned_by":null}])");
  EXPECT_EQ(get_groq_models(mode, "gsk-offline", cache), groq_fallback_models());
  EXPECT_TRUE(stand_in.requests().empty());

  mode->set(true);
  auto models = get_groq_models(mode, " gsk-secret ", cache);
  EXPECT_EQ(to_json_value(models).dump(),
            R"([{"id":"llama-3.3-70b-versatile","owned_by":"Meta"},{"id":"qwen/qwen3-32b","owned_by":null},)"
            R"({"id":"moonshotai/kimi-k2-instruct","owned_by":"Moonshot AI"}])");
  ASSERT_EQ(stand_in.count("GET", "/openai/v1/models"), 1u);
  EXPECT_EQ(stand_in.requests()[0].host, "api.groq.com");
  EXPECT_EQ(stand_in.requests()[0].header("authorization"), "Bearer gsk-secret");
  EXPECT_EQ(get_groq_models(mode, "other", cache), models);
  EXPECT_EQ(stand_in.count("GET", "/openai/v1/models"), 1u);

  // An entry without "object" or with a number as id spoils the answer; a stale cache is no fallback.
  for (std::string body : {R"({"data":[{"id":"m","owned_by":"x"}]})", R"({"data":[{"id":5,"object":"model"}]})",
                           R"({"data":[{"id":"whisper-large-v3","object":"model"}]})"}) {
    net::ModelListCache<GroqModel> fresh_cache;
    stand_in.answer("GET", "/openai/v1/models", {.body = body});
    EXPECT_EQ(get_groq_models(mode, "k", fresh_cache), groq_fallback_models()) << body;
  }
  mode->set(false);
  EXPECT_EQ(log.text().find("gsk-secret"), std::string::npos);
}

TEST(GroqModels, speech_embedding_guard_and_tool_use_models_are_not_chat_models) {
  for (std::string id : {"WHISPER-large", "nomic-Embed-text", "llama-Guard-3", "llama3-groq-70b-Tool-Use-preview"})
    EXPECT_FALSE(is_groq_chat_model(id)) << id;
  for (std::string id : {"llama-3.3-70b-versatile", "toolbox-model", "gemma2-9b-it"}) EXPECT_TRUE(is_groq_chat_model(id)) << id;
}

}  // namespace
}  // namespace tovrinax::groq
