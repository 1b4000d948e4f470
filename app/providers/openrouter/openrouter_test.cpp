#include "providers/openrouter/openrouter.hpp"
#include "text/failure.hpp"

#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"

#include <gtest/gtest.h>

namespace tovrinax::openrouter {
namespace {

class OpenRouterModels : public ::testing::Test {
 protected:
  OpenRouterModels() { stand_in_.point_clients_here(); }
  stand_in::ProviderStandIn stand_in_;
};

TEST_F(OpenRouterModels, every_model_comes_back_with_its_context_size_and_prices_as_written) {
  // A new channel counts as offline until set(true), which gives the refusal below without any
  // request being sent.
  auto mode = std::make_shared<net::NetModeChannel>();
  auto offline = get_openrouter_models(InterfaceLanguage::zh_tw, mode);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::offline));
  EXPECT_TRUE(stand_in_.requests().empty());

  mode->set(true);
  auto models = get_openrouter_models(InterfaceLanguage::zh_tw, mode);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(to_json_value(*models).dump(),
            R"([{"id":"openai/gpt-4o","name":"OpenAI: GPT-4o","context_length":64000,)"
            R"("prompt_price":"0.0000025","completion_price":"0.00001"},)"
            R"({"id":"meta/llama-free","name":"Unknown","context_length":4096,"prompt_price":null,"completion_price":null}])");
  // One request in total: the offline call added none.
  ASSERT_EQ(stand_in_.requests().size(), 1u);
  EXPECT_EQ(stand_in_.requests()[0].host, "openrouter.ai");
  EXPECT_EQ(stand_in_.requests()[0].header("authorization"), "");

  // Entry "a" has a top provider without a size, so its own 4096 stands, and a price for the
  // prompt only. Entry "b" has nothing but an id.
  stand_in_.answer("GET", "/api/v1/models",
                   {.body = R"({"data":[{"id":"a","top_provider":{},"context_length":4096,"pricing":{"prompt":"0"}},{"id":"b"}]})"},
                   "openrouter.ai");
  EXPECT_EQ(to_json_value(get_openrouter_models(InterfaceLanguage::zh_tw, mode).value()).dump(),
            R"([{"id":"a","name":"Unknown","context_length":4096,"prompt_price":"0","completion_price":null},)"
            R"({"id":"b","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null}])");
  stand_in_.answer("GET", "/api/v1/models", {.body = R"({"data":[]})"}, "openrouter.ai");
  EXPECT_TRUE(get_openrouter_models(InterfaceLanguage::zh_tw, mode).value().empty());
}

TEST_F(OpenRouterModels, one_malformed_entry_or_an_error_status_fails_the_call) {
  auto mode = std::make_shared<net::NetModeChannel>();
  mode->set(true);
  // In turn: a price given as a number, a fractional size, a negative size for an unsigned field,
  // and no "data" at all.
  for (std::string body : {R"({"data":[{"id":"a","pricing":{"prompt":0.5}}]})", R"({"data":[{"id":"a","context_length":128000.5}]})",
                           R"({"data":[{"id":"a","context_length":-1}]})", R"({"models":[]})"}) {
    stand_in_.answer("GET", "/api/v1/models", {.body = body}, "openrouter.ai");
    auto models = get_openrouter_models(InterfaceLanguage::zh_tw, mode);
    ASSERT_FALSE(models) << body;
    EXPECT_EQ(models.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::server_error)) << "an answer that cannot be read, not its JSON error";
  }
  // The body "{}" could not be parsed either; the 404 in the expected text shows that the status
  // is looked at first.
  stand_in_.answer("GET", "/api/v1/models", {.status = 404, .body = "{}"}, "openrouter.ai");
  EXPECT_EQ(get_openrouter_models(InterfaceLanguage::zh_tw, mode).error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::server_error, {{"status", "404"}}));
}

}  // namespace
}  // namespace tovrinax::openrouter
