#include "summary/llm_client.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "records/failure_kind.hpp"
#include "testing/captured_log.hpp"
#include "testing/repeat.hpp"
#include "testing/temp_dir.hpp"
#include "testing/slowdown.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace tovrinax::summary {
namespace {

using namespace std::chrono_literals;
using stand_in::ProviderStandIn;

class ChatRequests : public ::testing::Test {
 protected:
  // The test's own network switch.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  ChatRequests() {
    stand_in_.point_clients_here();
    clients_ = net::build_http_client_pair(mode_).value();
  }

  // LM Studio on the stand-in's loopback side, thinking off (so the body carries the switch).
  ChatRequestArgs lmstudio() {
    ChatRequestArgs args;
    args.provider = LlmProvider::LmStudio;
    args.model = "qwen3-8b";
    args.custom_endpoint = stand_in_.url("/v1/");
    args.system_prompt = "You write meeting summaries.";
    args.user_prompt = "Transcript: hello";
    args.net_mode = mode_;
    args.http_clients = clients_;
    args.language = InterfaceLanguage::en;  // the failures checked below are worded in English
    return args;
  }

  std::vector<Json> chat_bodies() {
    std::vector<Json> bodies;
    for (const auto& request : stand_in_.requests())
      if (request.path.ends_with("/chat/completions")) bodies.push_back(parse_json(request.body));
    return bodies;
  }

  tovrinax::testing::CapturedLog log_;
  ProviderStandIn stand_in_;
  net::HttpClientPair clients_;
};

TEST_F(ChatRequests, a_streamed_answer_whose_think_tag_is_split_across_chunks_shows_only_the_answer) {
  stand_in_.add_chat_rule(Json{{"chunks", {"<th", "ink>x</think>Hello"}}});
  std::string live;
  auto args = lmstudio();
  args.on_delta = [&](const std::string& piece) { live += piece; };
  auto answer = run_chat_request(args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (ChatAnswer{"Hello", true}));
  EXPECT_EQ(live, "Hello");

  auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["stream"], true);
  EXPECT_EQ(bodies[0]["reasoning_effort"], "none");
  EXPECT_EQ(stand_in_.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::llm_client",
                       "🐞 LLM Request to LM Studio: model=qwen3-8b, stream=true, thinking=Off"),
            1u);
}

TEST_F(ChatRequests, a_refused_thinking_switch_is_retried_once_without_it) {
  stand_in_.add_chat_rule(Json{{"rejectKeys", {"reasoning_effort"}}, {"reply", "Fine."}});
  auto answer = run_chat_request(lmstudio());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, "Fine.");
  auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[0].contains("reasoning_effort"));
  EXPECT_FALSE(bodies[1].contains("reasoning_effort"));
  EXPECT_FALSE(bodies[1].contains("chat_template_kwargs"));
  EXPECT_EQ(bodies[1]["stream"], true);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::llm_client", "LM Studio rejected the thinking switch; retrying once without it"),
            1u);
}

TEST_F(ChatRequests, refused_streaming_is_retried_without_it_and_a_third_refusal_is_reported_with_its_body) {
  // Streaming refused: the thinking keys stay, "stream" turns false, the answer comes as one document.
  stand_in_.add_chat_rule(Json{{"rejectStream", true}, {"times", 1}});
  stand_in_.add_chat_rule(Json{{"reply", "<think>r</think>Whole"}});
  auto answer = run_chat_request(lmstudio());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (ChatAnswer{"Whole", true}));
  auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["stream"], false);
  EXPECT_EQ(bodies[1]["reasoning_effort"], "none");

  stand_in_.clear_chat_rules();
  stand_in_.clear_log();
  stand_in_.add_chat_rule(Json{{"rejectKeys", {"reasoning_effort"}}, {"rejectStream", true}, {"times", 2}});
  stand_in_.add_chat_rule(Json{{"status", 400}, {"errorBody", "still no stream here"}});
  auto refused = run_chat_request(lmstudio());
  EXPECT_EQ(refused.error(),
            "serverError:400|The model provider answered with an error (HTTP 400). Try again later, or choose another "
            "model. (still no stream here)");
  EXPECT_EQ(chat_bodies().size(), 3u);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::llm_client",
                       "LLM API request failed; provider=LM Studio, status=400 Bad Request, response_bytes=20"),
            1u);
}

TEST_F(ChatRequests, a_stall_after_the_first_token_ends_with_the_idle_time_out_naming_what_arrived) {
  stand_in_.add_chat_rule(Json{{"chunks", {"Hel", "lo"}}, {"stallAfter", 1}});
  auto args = lmstudio();
  args.idle_timeout = 1s;
  auto answer = run_chat_request(args);
  EXPECT_EQ(answer.error(),
            "The LLM timed out: no new output for 1 s. Stopped after about 3 characters; the model may be stuck or the "
            "computer too busy. Please try again.");
}

TEST_F(ChatRequests, a_cancel_ends_the_request_and_closes_the_connection) {
  stand_in_.add_chat_rule(Json{{"chunks", {"Hel", "lo"}}, {"stallAfter", 1}, {"heartbeatMs", 50}});
  std::stop_source cancel;
  std::promise<void> first_piece;
  std::once_flag once;
  auto args = lmstudio();
  args.cancel = cancel.get_token();
  args.on_delta = [&](const std::string&) { std::call_once(once, [&] { first_piece.set_value(); }); };
  auto running = std::async(std::launch::async, [&] { return run_chat_request(args); });
  ASSERT_EQ(first_piece.get_future().wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  cancel.request_stop();
  ASSERT_EQ(running.wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "Summary generation was cancelled");
  EXPECT_TRUE(stand_in_.wait_for_stream_closes(1, 10s));

  // A token cancelled before the start sends nothing and logs nothing.
  stand_in_.clear_log();
  auto before = run_chat_request(args);
  EXPECT_EQ(before.error(), "Summary generation was cancelled");
  EXPECT_TRUE(stand_in_.requests().empty());
}

// llama.cpp's server sends each token in an envelope of its own that names the model, as its file's
// path when it was started without an alias: an answer as long as the request allows is whole.
TEST_F(ChatRequests, an_answer_of_the_whole_token_limit_in_a_local_servers_envelopes_is_read_whole) {
  auto args = lmstudio();
  args.model = "/home/ann/models/HuggingFaceTB/SmolLM2-360M-Instruct-GGUF/SmolLM2-360M-Instruct-Q8_0.gguf";
  args.max_tokens = 200;
  Json chunks = Json::array();
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    chunks.push_back(" word");
    expected += " word";
  }
  stand_in_.add_chat_rule(Json{{"chunks", chunks}, {"finishReason", "length"}});
  auto answer = run_chat_request(args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, expected.substr(1));
  EXPECT_TRUE(answer->cut_off);
}

// A server that never stops talking: the streamed answer ends at what the request allows (its
// token limit), one JSON answer at the whole-body limit, and a cancel still ends the read.
TEST_F(ChatRequests, an_endless_answer_stops_at_the_request_limit_and_can_be_cancelled) {
  constexpr std::uint64_t mib = 1024 * 1024;
  const std::string too_long = lookup_message(InterfaceLanguage::en, "llm.answerTooLong");
  auto args = lmstudio();
  args.max_tokens = 4096;
  stand_in_.add_chat_rule(Json{{"floodBytes", 300 * mib}, {"times", 1}});
  std::size_t shown = 0;
  args.on_delta = [&](const std::string& piece) { shown += piece.size(); };
  auto streamed = run_chat_request(args);
  EXPECT_EQ(streamed.error(), too_long);
  EXPECT_NE(log_.text().find("larger than 4194304 bytes"), std::string::npos) << "the limit goes to the log";
  EXPECT_LE(shown, 4194304u);

  stand_in_.add_chat_rule(Json{{"floodBytes", 300 * mib}, {"format", "json"}, {"gzip", true}, {"times", 1}});
  EXPECT_EQ(run_chat_request(lmstudio()).error(), too_long);
  EXPECT_NE(log_.text().find("more than 33554432 bytes"), std::string::npos);

  stand_in_.add_chat_rule(Json{{"floodBytes", 300 * mib}, {"intervalMs", 100}});
  std::stop_source cancel;
  std::promise<void> first_piece;
  std::once_flag once;
  auto slow = lmstudio();
  slow.cancel = cancel.get_token();
  slow.on_delta = [&](const std::string&) { std::call_once(once, [&] { first_piece.set_value(); }); };
  auto running = std::async(std::launch::async, [&] { return run_chat_request(slow); });
  ASSERT_EQ(first_piece.get_future().wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  cancel.request_stop();
  ASSERT_EQ(running.wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "Summary generation was cancelled");
  EXPECT_TRUE(stand_in_.wait_for_stream_closes(1, 10s));
}

// A server that repeats the key in its error must not get it into the error text.
TEST_F(ChatRequests, an_error_that_repeats_the_key_is_shown_with_the_key_masked) {
  auto args = lmstudio();
  args.provider = LlmProvider::OpenAI;
  args.custom_endpoint.reset();
  args.api_key = "sk-stand-in-0123456789abcdef";
  stand_in_.add_chat_rule(Json{{"status", 401}, {"errorBody", "Incorrect API key provided: sk-stand-in-0123456789abcdef (sk-stand-in-0123456789abcdef)"}});
  mode_->set(true);
  auto refused = run_chat_request(args);
  EXPECT_EQ(refused.error(),
            "serverError:401|The model provider did not accept the API key (HTTP 401). Check the key in the settings. "
            "(Incorrect API key provided: *** (***))");
  EXPECT_EQ(mask_api_key("key short", "short"), "key short") << "a short key would mask ordinary words";
}

TEST_F(ChatRequests, the_first_response_and_the_whole_request_have_their_own_clocks) {
  stand_in_.add_chat_rule(Json{{"delayMs", 3000}, {"times", 1}});
  auto args = lmstudio();
  args.total_timeout = 1s;
  EXPECT_EQ(run_chat_request(args).error(),
            "The LLM timed out: no response started within 1 s. The model may be thinking too long, still loading, or "
            "stuck. Use a non-thinking model, or check that \"Allow thinking\" is off in the Summary settings.");

  stand_in_.add_chat_rule(Json{{"reasoning", {"a", "b", "c", "d", "e", "f"}}, {"intervalMs", 400}});
  args.total_timeout = 1500ms;
  auto answer = run_chat_request(args);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("The LLM timed out: over the per-request limit of 1 s. The model kept "
                                         "\"thinking\" (about "))
      << answer.error();
}

TEST_F(ChatRequests, stream_errors_broken_chunks_and_unannounced_streams) {
  struct Case {
    Json rule;
    std::expected<ChatAnswer, std::string> expected;
  };
  auto delta = [](const char* text, Json finish = nullptr) {
    return write_json(Json{{"choices", Json::array({Json{{"delta", {{"content", text}}}, {"finish_reason", finish}}})}});
  };
  const std::string broke_off = "connectionLost|The connection to the server broke off or took too long.";
  for (const auto& c : std::vector<Case>{
           {Json{{"events", {"{broken", delta("Kept"), "[DONE]", delta("ignored")}}}, ChatAnswer{"Kept", false}},
           {Json{{"events", {delta("Part"), R"({"error":{"message":"model crashed"}})"}}},
            std::unexpected("The LLM stream returned an error: model crashed")},
           // Events under a JSON content type, and a last event without its blank line.
           {Json{{"events", {delta("Late", "stop")}}, {"contentType", "application/json"}}, ChatAnswer{"Late", false}},
           // Events that stop with neither "[DONE]" nor a finish reason were cut off mid-answer.
           {Json{{"events", {delta("Half an ans")}}}, std::unexpected(broke_off)},
           {Json{{"events", {delta("Half an ans")}}, {"contentType", "application/json"}}, std::unexpected(broke_off)},
           {Json{{"format", "json"}, {"reply", "Whole"}, {"reasoning", {"why"}}}, ChatAnswer{"Whole", true}},
           {Json{{"format", "json"}, {"reply", ""}, {"contentType", "text/plain"}}, ChatAnswer{"", false}},
           {Json{{"events", Json::array()}}, std::unexpected(broke_off)},
           {Json{{"events", Json::array()}, {"contentType", "application/json"}},
            std::unexpected("serverError|The model provider answered with something that is not a model’s reply")},
           {Json{{"reasoning", {"long thought"}}, {"chunks", {""}}, {"finishReason", "length"}},
            std::unexpected("The model spent its whole output budget")},
           // An answer broken off at the budget comes with the word that it is not whole.
           {Json{{"chunks", {"Half ", "an"}}, {"finishReason", "length"}}, ChatAnswer{"Half an", false, true}},
           {Json{{"format", "json"}, {"reply", "Half"}, {"finishReason", "length"}}, ChatAnswer{"Half", false, true}},
           {Json{{"format", "json"}, {"reply", "Whole"}, {"finishReason", "stop"}}, ChatAnswer{"Whole", false, false}},
       }) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule(c.rule);
    auto answer = run_chat_request(lmstudio());
    if (c.expected) {
      ASSERT_TRUE(answer) << c.rule.dump() << ": " << answer.error();
      EXPECT_EQ(*answer, *c.expected) << c.rule.dump();
    } else {
      ASSERT_FALSE(answer) << c.rule.dump();
      EXPECT_TRUE(answer.error().starts_with(c.expected.error())) << c.rule.dump() << ": " << answer.error();
    }
  }
}

// A server that answers 200 with something else than a model's reply (a web page where the address
// leads to another program, JSON of another shape) is said to in the user's language, with where to
// look, by the local and the online drivers alike; the parser's words go to the log.
TEST_F(ChatRequests, a_reply_that_is_not_a_models_answer_is_told_in_the_users_language) {
  mode_->set(true);
  const std::string expected =
      "serverError|" + lookup_message(InterfaceLanguage::de, "llm.unreadableAnswer");
  for (auto provider : {LlmProvider::LmStudio, LlmProvider::Claude, LlmProvider::OpenAI}) {
    for (const std::string body : {"<!doctype html><title>Router login</title>", R"({"choices":[]})", R"({"content":[]})"}) {
      stand_in_.clear_chat_rules();
      stand_in_.add_chat_rule(Json{{"status", 200}, {"errorBody", body}});
      auto args = lmstudio();
      args.language = InterfaceLanguage::de;
      args.provider = provider;
      if (provider != LlmProvider::LmStudio) {
        args.custom_endpoint.reset();
        args.api_key = "sk-stand-in-key";
      }
      auto answer = run_chat_request(args);
      ASSERT_FALSE(answer) << body;
      EXPECT_EQ(answer.error(), expected) << body;
    }
  }
  EXPECT_NE(log_.text().find("Failed to parse LLM response"), std::string::npos) << "the cause goes to the log";
}

TEST_F(ChatRequests, online_providers_get_their_own_wire_format_and_headers) {
  mode_->set(true);
  stand_in_.add_chat_rule(Json{{"reply", "Bonjour"}, {"reasoning", {"hmm"}}});
  ChatRequestArgs args = lmstudio();
  args.provider = LlmProvider::Claude;
  args.model = "claude-sonnet-4-5";
  args.api_key = "sk-ant-secret";
  args.max_tokens = 100;
  auto answer = run_chat_request(args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (ChatAnswer{"Bonjour", true}));
  auto request = stand_in_.requests().back();
  EXPECT_EQ(request.host, "api.anthropic.com");
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-secret");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(parse_json(request.body),
            (Json{{"model", "claude-sonnet-4-5"},
                  {"max_tokens", 8192},
                  {"system", "You write meeting summaries."},
                  {"messages", Json::array({Json{{"role", "user"}, {"content", "Transcript: hello"}}})}}));

  args.provider = LlmProvider::OpenAI;
  args.api_key = "sk-openai";
  answer = run_chat_request(args);
  ASSERT_TRUE(answer) << answer.error();
  request = stand_in_.requests().back();
  EXPECT_EQ(request.host, "api.openai.com");
  EXPECT_TRUE(request.tls);
  EXPECT_EQ(request.header("authorization"), "Bearer sk-openai");
  EXPECT_EQ(parse_json(request.body).contains("max_tokens"), false);
  EXPECT_EQ(log_.text().find("sk-openai"), std::string::npos) << "a key never reaches the log";
  EXPECT_EQ(log_.text().find("sk-ant-secret"), std::string::npos);

  mode_->set(false);
  answer = run_chat_request(args);
  EXPECT_TRUE(answer.error().starts_with("offline|")) << answer.error();
}

// A key copied from a provider's page often brings a space or a line break along; it is sent as
// the key, as the settings' model lists read it, and still masked when a server repeats it.
TEST_F(ChatRequests, a_key_pasted_with_white_space_around_it_is_sent_as_the_key) {
  mode_->set(true);
  for (std::string pasted : {" sk-openai-0123456789", "sk-openai-0123456789\n", "\tsk-openai-0123456789\r\n"}) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule(Json{{"reply", "Bonjour"}});
    ChatRequestArgs args = lmstudio();
    args.provider = LlmProvider::OpenAI;
    args.api_key = pasted;
    auto answer = run_chat_request(args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(stand_in_.requests().back().header("authorization"), "Bearer sk-openai-0123456789");

    args.provider = LlmProvider::Claude;
    answer = run_chat_request(args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(stand_in_.requests().back().header("x-api-key"), "sk-openai-0123456789");

    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule(Json{{"status", 401}, {"errorBody", "Incorrect API key provided: sk-openai-0123456789"}});
    answer = run_chat_request(args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().find("sk-openai"), std::string::npos) << answer.error();
  }
}

// Two lines pasted as the key cannot be sent; the user reads what to do in their language.
TEST_F(ChatRequests, a_key_with_a_line_break_inside_is_not_sent_and_the_user_is_told_to_copy_it_again) {
  mode_->set(true);
  for (auto provider : {LlmProvider::OpenAI, LlmProvider::Claude, LlmProvider::Groq}) {
    ChatRequestArgs args = lmstudio();
    args.provider = provider;
    args.api_key = "sk-first-0123456789\nsk-second-0123456789";
    args.language = InterfaceLanguage::ja;
    auto answer = run_chat_request(args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), lookup_message(InterfaceLanguage::ja, "llm.keyUnusable"));
    EXPECT_NE(answer.error(), lookup_message(InterfaceLanguage::en, "llm.keyUnusable"));
  }
  EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(ChatRequests, ollama_cloud_models_need_the_network_and_local_ones_do_not) {
  auto args = lmstudio();
  args.provider = LlmProvider::Ollama;
  args.ollama_base_url = stand_in_.url();
  args.model = "gpt-oss:120b-cloud";
  EXPECT_EQ(run_chat_request(args).error(), net::net_offline_text(InterfaceLanguage::en));
  EXPECT_TRUE(stand_in_.requests().empty());
  args.model = "llama3:8b";
  auto answer = run_chat_request(args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, "Hello from the stand-in.");
  EXPECT_EQ(stand_in_.requests().back().path, "/v1/chat/completions");
}

TEST_F(ChatRequests, a_model_server_on_this_computer_that_refuses_is_told_as_not_running_there) {
  // A port nothing listens on: each connection to it is refused at once.
  int closed_port = 0;
  {
    ProviderStandIn gone;
    closed_port = gone.port();
  }
  const auto at = [&](std::string_view host, std::string_view path) {
    return fmt::format("http://{}:{}{}", host, closed_port, path);
  };
  struct Case {
    std::string name;
    LlmProvider provider;
    std::string address;
    std::string told;
  };
  const Case cases[] = {
      {"Ollama", LlmProvider::Ollama, at("127.0.0.1", ""),
       "Ollama auf diesem Computer antwortet nicht. Starten Sie Ollama oder wählen Sie in den Einstellungen unter "
       "Zusammenfassung ein anderes Modell und versuchen Sie es dann erneut."},
      {"LM Studio", LlmProvider::LmStudio, at("127.0.0.1", "/v1"),
       "LM Studio auf diesem Computer antwortet nicht. Starten Sie LM Studio oder wählen Sie in den Einstellungen unter "
       "Zusammenfassung ein anderes Modell und versuchen Sie es dann erneut."},
      {"a custom server", LlmProvider::CustomOpenAI, at("127.0.0.1", "/v1"),
       fmt::format("Der Modellserver unter http://127.0.0.1:{} auf diesem Computer antwortet nicht. Starten Sie ihn oder "
                   "wählen Sie in den Einstellungen unter Zusammenfassung ein anderes Modell und versuchen Sie es dann "
                   "erneut.",
                   closed_port)},
  };
  for (const auto& c : cases) {
    auto args = lmstudio();
    args.language = InterfaceLanguage::de;
    args.provider = c.provider;
    args.model = "llama3:8b";
    if (c.provider == LlmProvider::Ollama)
      args.ollama_base_url = c.address;
    else
      args.custom_endpoint = c.address;
    auto answer = run_chat_request(args);
    ASSERT_FALSE(answer) << c.name;
    auto failure = read_failure_text(answer.error());
    ASSERT_TRUE(failure) << c.name << ": " << answer.error();
    EXPECT_EQ(failure->kind, FailureKind::refused) << c.name << ": the page still knows it as a refusal";
    EXPECT_EQ(failure->sentence, c.told) << c.name;
  }
}

// A provider's refusal is said in the interface language with the step its status points to,
// the provider's own words kept after it, and the status kept for the pages.
TEST_F(ChatRequests, a_refusal_is_said_in_the_interface_language_with_the_step_its_status_points_to) {
  struct Case {
    InterfaceLanguage language;
    int status;
    const char* body;
    const char* told;
  };
  const Case cases[] = {
      {InterfaceLanguage::de, 401, "invalid x-api-key",
       "Der Modellanbieter hat den API-Schlüssel nicht angenommen (HTTP 401). Prüfen Sie den Schlüssel in den "
       "Einstellungen. (invalid x-api-key)"},
      {InterfaceLanguage::de, 429, "{\"error\":{\"message\":\"Rate limit reached\"}}",
       "Der Modellanbieter begrenzt die Anfragen (HTTP 429). Warten Sie eine Minute oder prüfen Sie das Kontingent "
       "Ihres Tarifs. (Rate limit reached)"},
      {InterfaceLanguage::de, 503, "  \n",
       "Der Modellanbieter hat mit einem Fehler geantwortet (HTTP 503). Versuchen Sie es später erneut oder wählen Sie "
       "ein anderes Modell."},
      // The provider's words in the language's own parentheses, as every detail the program adds.
      {InterfaceLanguage::ja, 500, "overloaded",
       "モデルの提供元がエラーを返しました（HTTP 500）。しばらくしてからもう一度試すか、別のモデルを選んでください。（overloaded）"},
      {InterfaceLanguage::zh_tw, 403, "forbidden",
       "模型供應商不接受這個 API 金鑰（HTTP 403）。請到設定裡檢查金鑰。（forbidden）"},
      // Simplified Chinese names the provider as the pages do ("在线服务提供商"), not a supplier of goods.
      {InterfaceLanguage::zh_cn, 429, "slow down",
       "模型提供商正在限制请求（HTTP 429）。请等一分钟，或检查套餐的用量上限。（slow down）"},
      // A model the server does not have (removed from Ollama, a name mistyped): no waiting makes
      // it appear, so the step is another model, not a later try.
      {InterfaceLanguage::en, 404, R"({"error":{"message":"model \"qwen3-8b\" not found, try pulling it first"}})",
       "The model provider does not have the model “qwen3-8b” (HTTP 404). Choose a model it has in the settings. "
       "(model \"qwen3-8b\" not found, try pulling it first)"},
      {InterfaceLanguage::ko, 404, R"({"error":{"message":"The model `qwen3-8b` does not exist or you do not have access to it."}})",
       "모델 제공자에게 “qwen3-8b” 모델이 없습니다(HTTP 404). 설정에서 제공자가 가진 모델을 고르세요. "
       "(The model `qwen3-8b` does not exist or you do not have access to it.)"},
      // A 404 that names no model is an address with nothing behind it, not a missing model.
      {InterfaceLanguage::en, 404, "404 page not found",
       "The model provider answered with an error (HTTP 404). Try again later, or choose another model. (404 page not found)"},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule(Json{{"status", c.status}, {"errorBody", c.body}});
    auto args = lmstudio();
    args.language = c.language;
    auto answer = run_chat_request(args);
    ASSERT_FALSE(answer) << c.status;
    auto failure = read_failure_text(answer.error());
    ASSERT_TRUE(failure) << c.status << ": " << answer.error();
    EXPECT_EQ(failure->kind, FailureKind::server_error) << c.status;
    EXPECT_EQ(failure->detail, std::to_string(c.status));
    EXPECT_EQ(failure->sentence, c.told) << c.status;
  }
}

// The provider's own words are the message of its JSON error, on one line and of a sentence's
// length; a gateway's HTML page before the model server adds nothing to the sentence.
TEST_F(ChatRequests, a_refusal_keeps_the_providers_message_not_its_json_or_an_html_page) {
  const std::string refused = "The model provider answered with an error (HTTP {}). Try again later, or choose another model.";
  const std::string long_words = "x" + testing::repeat("Ä", 400);
  struct Case {
    int status;
    std::string body;
    std::string words;
    std::string sentence = {};  // when not the general refusal's
  };
  const Case cases[] = {
      {502,
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n"
       "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
       ""},
      {503, "\n<!DOCTYPE html><html><body>Service Unavailable</body></html>", ""},
      {400, R"({"error":{"message":"The model `gpt-9` does not exist","type":"invalid_request_error"}})",
       "The model `gpt-9` does not exist"},
      {404, R"({"error":"model 'llama9' not found, try pulling it first"})", "model 'llama9' not found, try pulling it first",
       "The model provider does not have the model “qwen3-8b” (HTTP 404). Choose a model it has in the settings."},
      {422, R"({"detail":"max_tokens must be at least 1"})", "max_tokens must be at least 1"},
      {400, R"([{"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}}])", "API key not valid."},
      {500, R"({"code":17})", R"({"code":17})"},
      {500, "upstream\n\n  timed out\r\n", "upstream timed out"},
      {500, long_words, "x" + testing::repeat("Ä", 149) + "…"},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule(Json{{"status", c.status}, {"errorBody", c.body}});
    auto answer = run_chat_request(lmstudio());
    ASSERT_FALSE(answer) << c.body;
    auto failure = read_failure_text(answer.error());
    ASSERT_TRUE(failure) << answer.error();
    auto told = c.sentence.empty() ? fmt::format(fmt::runtime(refused), c.status) : c.sentence;
    if (!c.words.empty()) told += " (" + c.words + ")";
    EXPECT_EQ(failure->sentence, told) << c.body;
  }
}

TEST_F(ChatRequests, the_builtin_model_needs_the_data_folder_and_its_helper) {
  auto args = lmstudio();
  args.provider = LlmProvider::BuiltInAI;
  EXPECT_EQ(run_chat_request(args).error(), "app_data_dir is required for BuiltInAI provider");
  tovrinax::testing::TempDir data;
  args.app_data_dir = data.path();
  EXPECT_EQ(run_chat_request(args).error(), lookup_message(InterfaceLanguage::en, "builtin.modelGone"))
      << "answered by the built-in client";
  EXPECT_TRUE(stand_in_.requests().empty());
}

}  // namespace
}  // namespace tovrinax::summary
