#include "providers/openai/openai.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "testing/captured_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::openai {
namespace {

using stand_in::ProviderStandIn;

std::vector<std::string> ids(const std::vector<OpenAIModel>& models) {
  std::vector<std::string> out;
  for (const auto& model : models) out.push_back(model.id);
  return out;
}

class OpenAIModels : public ::testing::Test {
 protected:
  // The code under test has a fixed address, so the redirection has to be in place before a test
  // body makes its first call.
  OpenAIModels() { stand_in_.point_clients_here(); }

  testing::CapturedLog log_;
  ProviderStandIn stand_in_;
  net::ModelListCache<OpenAIModel> cache_;
};

TEST_F(OpenAIModels, without_a_key_or_offline_the_builtin_list_comes_back_and_nothing_is_sent) {
  auto mode = std::make_shared<net::NetModeChannel>();
  auto builtin = ids(builtin_openai_models());
  ASSERT_EQ(builtin.size(), 23u);
  EXPECT_EQ(builtin.front(), "gpt-5");
  // One of the ids with a capital letter, which must survive although the filter compares in lower
  // case.
  EXPECT_EQ(builtin[18], "gpt-4-0125-Preview");
  for (const auto& id : builtin) EXPECT_TRUE(is_openai_chat_model(id)) << id;
  // No key, an empty key and a blank key are treated alike, which is why the log line is counted
  // three times.
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("   ")})
    EXPECT_EQ(ids(get_openai_models(mode, key, cache_)), builtin);
  EXPECT_EQ(log_.count("INFO", "app_lib::openai::openai", "No OpenAI API key provided, returning fallback models"), 3u);

  ASSERT_FALSE(mode->read().online);
  // With a usable key the offline mode is what stops the request, and it is logged as a failed
  // fetch.
  EXPECT_EQ(ids(get_openai_models(mode, "sk-offline-secret", cache_)), builtin);
  EXPECT_TRUE(stand_in_.requests().empty()) << "a request left the computer while offline";
  EXPECT_EQ(log_.count("WARN", "app_lib::openai::openai",
                       "Failed to fetch OpenAI models: " + net::debug_net_error(net::offline_net_error()) + ". Using fallback."),
            1u);
}

TEST_F(OpenAIModels, online_the_chat_models_of_the_answer_are_kept_and_cached_for_every_key) {
  auto mode = std::make_shared<net::NetModeChannel>();
  mode->set(true);
  // The blanks and the line break around the key must be gone from the header, where they would
  // spoil the value.
  auto first = get_openai_models(mode, "  sk-test-secret \n", cache_);
  EXPECT_EQ(ids(first), (std::vector<std::string>{"gpt-4o", "GPT-4.1-Nano", "o3-mini", "chatgpt-4o-latest"}));
  ASSERT_EQ(stand_in_.count("GET", "/v1/models"), 1u);
  auto request = stand_in_.requests()[0];
  EXPECT_EQ(request.host, "api.openai.com");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-test-secret");

  // A different key, but the list is still fresh, so the cached one is returned and the request
  // count stays at 1.
  EXPECT_EQ(get_openai_models(mode, "another-key", cache_), first);
  EXPECT_EQ(stand_in_.count("GET", "/v1/models"), 1u) << "a fresh list was asked again";
  EXPECT_EQ(log_.count("INFO", "app_lib::openai::openai", "Returning cached OpenAI models (4 models)"), 1u);
  EXPECT_EQ(log_.count("INFO", "app_lib::openai::openai", "Fetched 4 OpenAI models from API"), 1u);
  EXPECT_EQ(log_.text().find("sk-test-secret"), std::string::npos) << "the key reached the log";
}

TEST_F(OpenAIModels, an_unusable_answer_gives_the_builtin_list_and_leaves_the_cache_alone) {
  auto mode = std::make_shared<net::NetModeChannel>();
  mode->set(true);
  struct Case {
    stand_in::CannedAnswer answer;
    std::string warning;
  };
  // A refused key, three bodies that do not fit the layout (`owned_by` missing, `owned_by` null,
  // no `data`), and two that parse but leave no chat model. In the last one "o1" lacks the dash of
  // its prefix.
  for (const Case& c : std::vector<Case>{
           {{.status = 401, .body = "{}"}, "OpenAI API returned status 401 Unauthorized. Using fallback models."},
           {{.body = R"({"data":[{"id":"gpt-4o","object":"model"}]})"}, "Failed to parse OpenAI response: "},
           {{.body = R"({"data":[{"id":"gpt-4o","object":"model","owned_by":null}]})"}, "Failed to parse OpenAI response: "},
           {{.body = R"({"models":[]})"}, "Failed to parse OpenAI response: "},
           {{.body = R"({"data":[]})"}, "No chat models returned from OpenAI API. Using fallback."},
           {{.body = R"({"data":[{"id":"o1","object":"model","owned_by":"x"}]})"}, "No chat models returned from OpenAI API."},
       }) {
    stand_in_.answer("GET", "/v1/models", c.answer, "api.openai.com");
    // Three cases share one warning text, so each is measured against the count before its call.
    auto warned = log_.count("WARN", "app_lib::openai::openai", c.warning);
    EXPECT_EQ(ids(get_openai_models(mode, "k", cache_)), ids(builtin_openai_models())) << c.answer.body;
    EXPECT_EQ(log_.count("WARN", "app_lib::openai::openai", c.warning), warned + 1) << c.warning;
    // Caching the fallback would keep the real list away until it expired.
    EXPECT_FALSE(cache_.fresh()) << "the built-in list was cached";
  }
}

TEST(OpenAIModelCache, a_list_is_fresh_for_less_than_three_hundred_seconds) {
  net::ModelListCache<OpenAIModel> cache;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cache.fresh(start));
  // Store and check take explicit times, so the edge is tested without waiting: 299 seconds is
  // fresh, exactly 300 is not.
  cache.store({{"gpt-4o"}}, start);
  EXPECT_TRUE(cache.fresh(start + std::chrono::seconds(299)));
  EXPECT_FALSE(cache.fresh(start + std::chrono::seconds(300)));
}

TEST(OpenAIChatModels, prefixes_decide_and_exclusions_win) {
  for (std::string id : {"gpt-4o", "GPT-4O-MINI", "o1-preview", "o3-x", "o4-mini", "chatgpt-4o-latest", "Gpt-5"})
    EXPECT_TRUE(is_openai_chat_model(id)) << id;
  // Each fails for one of three reasons: no dash after "o1", an excluded word such as "audio" in
  // any case, or a prefix that is not at the front, as in "ft:gpt-4o".
  for (std::string id : {"o1", "o3", "text-embedding-3-small", "gpt-4o-audio-preview", "gpt-4o-realtime", "tts-1",
                         "gpt-4o-mini-TTS", "gpt-3.5-turbo-instruct", "whisper-1", "dall-e-3", "babbage-002",
                         "davinci-002", "ft:gpt-4o", "my-gpt-4o", "GPT-4-EMBEDDING"})
    EXPECT_FALSE(is_openai_chat_model(id)) << id;
}

}  // namespace
}  // namespace tovrinax::openai
