#include "providers/anthropic/anthropic.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "testing/captured_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::anthropic {
namespace {

class AnthropicModels : public ::testing::Test {
 protected:
  AnthropicModels() { stand_in_.point_clients_here(); }

  testing::CapturedLog log_;
  stand_in::ProviderStandIn stand_in_;
  net::ModelListCache<AnthropicModel> cache_;
};

TEST_F(AnthropicModels, the_claude_models_of_the_answer_come_back_with_their_names_and_are_cached) {
  auto mode = std::make_shared<net::NetModeChannel>();
  EXPECT_EQ(get_anthropic_models(mode, std::nullopt, cache_), builtin_anthropic_models());
  EXPECT_EQ(get_anthropic_models(mode, "sk-ant-offline", cache_), builtin_anthropic_models());
  EXPECT_TRUE(stand_in_.requests().empty());

  mode->set(true);
  auto models = get_anthropic_models(mode, " sk-ant-secret ", cache_);
  EXPECT_EQ(to_json_value(models).dump(),
            R"([{"id":"claude-sonnet-4-5-20250929","display_name":"Claude Sonnet 4.5"},)"
            R"({"id":"Claude-Haiku-Test","display_name":"Claude Haiku Test"},)"
            R"({"id":"claude-no-name","display_name":null}])");
  ASSERT_EQ(stand_in_.requests().size(), 1u);
  auto request = stand_in_.requests()[0];
  EXPECT_EQ(request.host, "api.anthropic.com");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-secret");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("authorization"), "");
  EXPECT_EQ(get_anthropic_models(mode, "other", cache_), models);
  EXPECT_EQ(stand_in_.requests().size(), 1u);
  EXPECT_EQ(log_.text().find("sk-ant-secret"), std::string::npos);

  // An entry without an id spoils the whole answer.
  net::ModelListCache<AnthropicModel> empty;
  stand_in_.answer("GET", "/v1/models", {.body = R"({"data":[{"display_name":"x"}]})"}, "api.anthropic.com");
  EXPECT_EQ(get_anthropic_models(mode, "k", empty), builtin_anthropic_models());
  EXPECT_EQ(log_.count("WARN", "app_lib::anthropic::anthropic", "Failed to parse Anthropic response: "), 1u);
}

TEST(AnthropicModelFilter, only_ids_that_begin_with_claude_and_a_dash) {
  std::vector<AnthropicApiModel> entries{{"claude-"}, {"CLAUDE-X"}, {"claude3"}, {"my-claude-1"}, {"claude-y", "Y"}, {"claude-y"}};
  EXPECT_EQ(to_anthropic_models(entries),
            (std::vector<AnthropicModel>{{"claude-"}, {"CLAUDE-X"}, {"claude-y", "Y"}, {"claude-y"}}));
  for (const auto& model : builtin_anthropic_models()) EXPECT_TRUE(model.id.starts_with("claude-"));
}

}  // namespace
}  // namespace tovrinax::anthropic
