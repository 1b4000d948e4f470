/*
 * Checks, without a server, how a provider name becomes an address, headers and a request body,
 * and how a server's refusal is read back. The cases compare whole results, such as a complete URL
 * or JSON body, so a member added or dropped by mistake fails as surely as a wrong value. The
 * later cases cover the texts around a request: cloud model names, refusals of a request
 * parameter, the failure line, and the stored settings of a custom server.
 */
#include "summary/llm_request.hpp"

#include "records/custom_openai_config.hpp"

#include <gtest/gtest.h>

namespace tovrinax::summary {
namespace {

TEST(ParseLlmProvider, reads_every_name_in_any_case_and_refuses_the_rest_as_given) {
  struct Case {
    std::string name;
    LlmProvider provider;
  };
  // Several spellings lead to one provider: builtin-ai, LocalLlama and Local-Llama all give
  // BuiltInAI.
  for (const auto& c : std::vector<Case>{{"OpenAI", LlmProvider::OpenAI},
                                         {"claude", LlmProvider::Claude},
                                         {"GROQ", LlmProvider::Groq},
                                         {"ollama", LlmProvider::Ollama},
                                         {"OpenRouter", LlmProvider::OpenRouter},
                                         {"builtin-ai", LlmProvider::BuiltInAI},
                                         {"LocalLlama", LlmProvider::BuiltInAI},
                                         {"Local-Llama", LlmProvider::BuiltInAI},
                                         {"custom-openai", LlmProvider::CustomOpenAI},
                                         {"LMSTUDIO", LlmProvider::LmStudio},
                                         {"lm-studio", LlmProvider::LmStudio}}) {
    EXPECT_EQ(parse_llm_provider(c.name), c.provider) << c.name;
  }
  // Names are not trimmed before they are compared, so a space on either side makes a known name
  // unknown. The error repeats the name exactly as given, its spaces included.
  for (std::string name : {" openai", "anthropic", "openai ", ""})
    EXPECT_EQ(parse_llm_provider(name).error(), "Unsupported LLM provider: " + name);
  EXPECT_EQ(provider_display_name(LlmProvider::BuiltInAI), "Built-in AI");
  EXPECT_EQ(provider_display_name(LlmProvider::LmStudio), "LM Studio");
}

TEST(BuildProviderRequest, gives_each_provider_its_address_and_headers) {
  struct Case {
    LlmProvider provider;
    // An empty ollama means the default local address. The custom address serves both CustomOpenAI
    // and LmStudio.
    std::optional<std::string> ollama, custom;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{
           {LlmProvider::OpenAI, {}, {}, "https://api.openai.com/v1/chat/completions"},
           {LlmProvider::Groq, {}, {}, "https://api.groq.com/openai/v1/chat/completions"},
           {LlmProvider::OpenRouter, {}, {}, "https://openrouter.ai/api/v1/chat/completions"},
           {LlmProvider::Ollama, {}, {}, "http://localhost:11434/v1/chat/completions"},
           // The Ollama address is taken as it stands, a trailing slash included.
           {LlmProvider::Ollama, "http://10.0.0.2:11434/", {}, "http://10.0.0.2:11434//v1/chat/completions"},
           {LlmProvider::CustomOpenAI, {}, "http://gw.example/v1///", "http://gw.example/v1/chat/completions"},
           {LlmProvider::LmStudio, {}, "http://localhost:1234/v1", "http://localhost:1234/v1/chat/completions"},
       }) {
    auto request = build_provider_request(c.provider, "", c.ollama, c.custom);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->url, c.url);
    // An empty key still sends the Bearer header.
    EXPECT_EQ(request->headers, (decltype(request->headers){{"authorization", "Bearer "}, {"content-type", "application/json"}}));
  }
  // Claude gets the bare key in x-api-key and a version header, with no Bearer token. The tab in
  // the key must come through unchanged.
  auto claude = build_provider_request(LlmProvider::Claude, "sk-ant\tx", {}, {});
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(claude->headers, (decltype(claude->headers){{"x-api-key", "sk-ant\tx"},
                                                        {"anthropic-version", "2023-06-01"},
                                                        {"content-type", "application/json"}}));
}

// Each failing key holds a control character that a header value may not carry: a line feed would
// end the header line, and 0x7f is the DEL character. A tab is the one control character let
// through here. Claude has its own message because its key is a header value by itself, not part
// of an authorization value.
TEST(BuildProviderRequest, refuses_keys_that_cannot_travel_in_a_header_and_a_missing_endpoint) {
  EXPECT_EQ(build_provider_request(LlmProvider::Claude, "sk\nx", {}, {}).error(), "Invalid API key format");
  EXPECT_EQ(build_provider_request(LlmProvider::OpenAI, "sk\nx", {}, {}).error(), "Invalid authorization header");
  EXPECT_EQ(build_provider_request(LlmProvider::Groq, std::string("sk\x7f"), {}, {}).error(), "Invalid authorization header");
  EXPECT_TRUE(build_provider_request(LlmProvider::OpenAI, "sk\tx", {}, {}));
  // The key is good here, so the missing address is what refuses the request.
  for (auto provider : {LlmProvider::CustomOpenAI, LlmProvider::LmStudio})
    EXPECT_EQ(build_provider_request(provider, "k", {}, {}).error(), "Custom OpenAI endpoint not configured");
  // The built-in model has no provider request at all, so building one for it must fail.
  EXPECT_FALSE(build_provider_request(LlmProvider::BuiltInAI, "", {}, {}));
}

TEST(BuildChatBody, carries_sampling_only_for_custom_servers_and_the_thinking_switch_where_it_is_understood) {
  Json messages = Json::array({Json{{"role", "system"}, {"content", ""}}, Json{{"role", "user"}, {"content", "hi"}}});
  // OpenAI is handed a token limit, a temperature and a top_p, and none of them may reach the
  // body. The system message is sent although its text is empty.
  EXPECT_EQ(build_chat_body({.provider = LlmProvider::OpenAI,
                             .model = "gpt",
                             .user_prompt = "hi",
                             .max_tokens = 100,
                             .temperature = 0.5f,
                             .top_p = 0.9f}),
            (Json{{"model", "gpt"}, {"messages", messages}}));
  EXPECT_EQ(build_chat_body({.provider = LlmProvider::Groq, .model = "g", .user_prompt = "hi"}), (Json{{"model", "g"}, {"messages", messages}}));
  // Ollama loses the token limit too, but gets reasoning_effort "none", because allow_thinking was
  // not set.
  EXPECT_EQ(build_chat_body({.provider = LlmProvider::Ollama, .model = "q", .user_prompt = "hi", .max_tokens = 100}),
            (Json{{"model", "q"}, {"messages", messages}, {"reasoning_effort", "none"}}));
  // LM Studio keeps the token limit and gets the thinking switch in two forms, reasoning_effort
  // and chat_template_kwargs.
  EXPECT_EQ(build_chat_body({.provider = LlmProvider::LmStudio, .model = "q", .user_prompt = "hi", .max_tokens = 4096}),
            (Json{{"model", "q"},
                  {"messages", messages},
                  {"max_tokens", 4096},
                  {"reasoning_effort", "none"},
                  {"chat_template_kwargs", {{"enable_thinking", false}}}}));
  // With allow_thinking set, neither form of the switch is sent. Widened to a double, 0.7f is
  // about 0.69999999 and does not equal 0.7, so the temperature has to be converted by its short
  // decimal form for this comparison to hold.
  EXPECT_EQ(build_chat_body({.provider = LlmProvider::CustomOpenAI,
                             .model = "c",
                             .user_prompt = "hi",
                             .temperature = 0.7f,
                             .top_p = 1.0f,
                             .allow_thinking = true}),
            (Json{{"model", "c"}, {"messages", messages}, {"temperature", 0.7}, {"top_p", 1.0}}));
  // Claude takes the system text as a member of its own, not as a message, and the limit of 8192
  // is set without the caller giving one.
  EXPECT_EQ(build_claude_body("claude-x", "sys", "user"),
            (Json{{"model", "claude-x"},
                  {"max_tokens", 8192},
                  {"system", "sys"},
                  {"messages", Json::array({Json{{"role", "user"}, {"content", "user"}}})}}));
}

TEST(IsCloudModelName, recognises_the_cloud_tag_and_suffix_after_the_last_slash) {
  // Surrounding spaces and letter case do not matter. The mark may be the whole tag, as in
  // qwen3:CLOUD, the end of a tag, or the end of a name without a tag.
  for (std::string yes : {"gpt-oss:120b-cloud", "qwen3:CLOUD", " deepseek-v3.1:671b-cloud ", "kimi-k2-cloud",
                          "library/glm:cloud"})
    EXPECT_TRUE(is_cloud_model_name(yes)) << yes;
  // A bare "cloud" has no name before the mark, and in my-cloud/llama3:8b the mark stands before
  // the slash, where it says nothing of the model.
  for (std::string no : {"cloud", "llama3:8b", "my-cloud/llama3:8b", "cloudy:7b", "qwen3:cloud1"})
    EXPECT_FALSE(is_cloud_model_name(no)) << no;
}

TEST(RefusalReaders, tell_a_refused_thinking_switch_from_refused_streaming) {
  struct Case {
    int status;
    std::string body;
    bool thinking, stream;
  };
  // A refusal counts with status 400 or 422; the same words with 500 are a server failure and must
  // not count. The parameter names are found under varied keys and in any case, while the "think
  // value" wording counts under error or message.
  for (const auto& c : std::vector<Case>{
           {400, R"({"error":{"message":"Unrecognized request argument: chat_template_kwargs"}})", true, false},
           {400, R"({"error":{"param":"Reasoning_Effort","message":"bad"}})", true, false},
           {422, R"({"field":"chat_template_kwargs"})", true, false},
           {400, R"({"error":"think value \"none\" is not supported for this model"})", true, false},
           {400, R"({"message":"invalid think value none"})", true, false},
           // The same words under another key are no refusal of the switch.
           {400, R"({"detail":"think value none is not supported"})", false, false},
           {422, R"({"error":"stream is not supported"})", false, true},
           {400, "stream: unsupported", false, true},
           {500, R"({"error":{"message":"chat_template_kwargs"}})", false, false},
           {500, R"({"error":"stream is not supported"})", false, false},
           {400, "", false, false},
       }) {
    EXPECT_EQ(detect_thinking_rejected(c.status, c.body), c.thinking) << c.body;
    EXPECT_EQ(detect_stream_rejected(c.status, c.body), c.stream) << c.body;
  }
}

TEST(FormatLlmRequestFailure, names_provider_status_and_size_but_not_the_body) {
  // The function is given the size of the answer and not its text, so nothing a server sent back
  // can reach the log through it.
  EXPECT_EQ(format_llm_request_failure(LlmProvider::LmStudio, 400, 57),
            "LLM API request failed; provider=LM Studio, status=400 Bad Request, response_bytes=57");
  // 599 has no standard reason phrase, so a fixed text takes its place.
  EXPECT_EQ(format_llm_request_failure(LlmProvider::OpenAI, 599, 0),
            "LLM API request failed; provider=OpenAI, status=599 <unknown status code>, response_bytes=0");
}

TEST(CustomOpenAIConfig, reads_the_two_required_keys_and_writes_all_six) {
  // Keys are matched by exact case: "Endpoint" is an unknown key, passed over, and does not
  // replace the value of "endpoint". Members that were absent are written back as null.
  auto config = read_json<CustomOpenAIConfig>(R"({"endpoint":"http://localhost:1234/v1","model":"m","apiKey":null,"Endpoint":"x"})");
  EXPECT_EQ(config.apiKey, std::nullopt);
  EXPECT_EQ(write_json(to_json_value(config)),
            R"({"endpoint":"http://localhost:1234/v1","apiKey":null,"model":"m","maxTokens":null,"temperature":null,"topP":null})");
  // In turn: the model is missing, a key comes twice, the required key has the wrong case, the
  // limit is negative, and the limit is 4294967296, one more than 32 unsigned bits can hold.
  for (const char* bad : {R"({"endpoint":"e"})", R"({"endpoint":"e","endpoint":"f","model":"m"})",
                          R"({"Endpoint":"e","model":"m"})", R"({"endpoint":"e","model":"m","maxTokens":-1})",
                          R"({"endpoint":"e","model":"m","maxTokens":4294967296})"})
    EXPECT_THROW(read_json<CustomOpenAIConfig>(bad), RecordError) << bad;
}

}  // namespace
}  // namespace tovrinax::summary
