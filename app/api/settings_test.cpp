// The settings commands (keys only in the secret store, names the program does not know refused),
// the custom endpoint test and the backend requests against stand-in servers on loopback.
#include "api/backend.hpp"
#include "api/endpoint_probe.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "testing/api_fixture.hpp"
#include "testing/wait_until.hpp"

#include <atomic>
#include <thread>

namespace tovrinax::api {
namespace {

using namespace std::chrono_literals;

// Adds nothing to LibraryTest; it only gives the command tests a suite name of their own.
class Settings : public LibraryTest {};

// Saves a transcription key and a chat key for the same provider, then checks that each comes back
// through its own command and that the database column holds only a marker.
TEST_F(Settings, transcription_keys_live_in_the_secret_store_under_their_own_names) {
  // This has to run before the first save, because it checks the defaults: a local provider with a
  // null key.
  EXPECT_EQ(*call("api_get_transcript_config"), (Json{{"provider", "localWhisper"}, {"model", "large-v3-turbo"}, {"apiKey", nullptr}}));
  ASSERT_TRUE(call("api_save_transcript_config", {{"provider", "openai"}, {"model", "whisper-1"}, {"apiKey", "sk-t"}}));
  // Both saves name openai but carry different keys, sk-t and sk-c. If they shared one entry, the
  // later save would overwrite the earlier and the first read below would return sk-c.
  ASSERT_TRUE(call("api_save_model_config", {{"provider", "openai"}, {"model", "gpt-4o"}, {"whisperModel", "large-v3"}, {"apiKey", "sk-c"}}));
  EXPECT_EQ(*call("api_get_transcript_api_key", {{"provider", "openai"}}), "sk-t");
  EXPECT_EQ(*call("api_get_api_key", {{"provider", "openai"}}), "sk-c");
  EXPECT_EQ(text("SELECT openaiApiKey FROM transcript_settings"), "@windows-credential-manager");
  // A known provider without a stored key gives an empty string, while an unknown name is an
  // error. Callers can therefore tell "no key yet" from a wrong provider.
  EXPECT_EQ(*call("api_get_transcript_api_key", {{"provider", "deepgram"}}), "");
  EXPECT_EQ(error_of(call("api_get_transcript_api_key", {{"provider", "nope"}})),
            "encountered unexpected or invalid data: Invalid provider: nope");

  // A key given with a provider that keeps none is not stored; a save still detaches the helper.
  struct Helper : SidecarManager {
    // Atomic because the test polls the count while the shutdown may be running on another thread.
    std::atomic<int> stops = 0;
    void graceful_shutdown() override { ++stops; }
  };
  // The test keeps its own shared pointer, so the count can still be read after the slot has let
  // go of the helper.
  auto helper = std::make_shared<Helper>();
  sidecar_slot(*app_)->install(helper);
  ASSERT_TRUE(call("api_save_model_config", {{"provider", "custom-openai"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "sk-x"}}));
  EXPECT_EQ(text("SELECT provider FROM settings"), "custom-openai");
  // The two entries are sk-t and sk-c from above; sk-x would have made a third.
  EXPECT_EQ(secrets_->entries().size(), 2u);
  // install hands back what the slot held before, so installing null doubles as a look inside: a
  // null result means the save had already taken the helper out.
  EXPECT_EQ(sidecar_slot(*app_)->install(nullptr), nullptr) << "the helper left the slot";
  (void)tovrinax::testing::wait_until([&] { return helper->stops > 0; });
  // The result of the wait is dropped on purpose, since this comparison covers it: a shutdown that
  // never came shows as 0, a repeated one as 2.
  EXPECT_EQ(helper->stops, 1);
}

TEST_F(Settings, custom_endpoint_fields_are_checked_in_order_and_stored_tidied) {
  struct Case {
    Json args;
    std::string error;
  };
  // The first row leaves both fields blank and expects the endpoint message, which fixes the order
  // of the checks. A leading space or an upper-case scheme fails the prefix check, so that check
  // sees the endpoint untrimmed and is case-sensitive. The numeric rows sit just outside their
  // ranges: 2.01, -0.1 and 0.
  for (const auto& c : std::vector<Case>{
           {{{"endpoint", " "}, {"model", " "}}, "請填寫端點網址"},
           {{{"endpoint", "http://h"}, {"model", "\t"}}, "請填寫模型名稱"},
           {{{"endpoint", " http://h"}, {"model", "m"}}, "端點網址必須以 http:// 或 https:// 開頭"},
           {{{"endpoint", "HTTP://h"}, {"model", "m"}}, "端點網址必須以 http:// 或 https:// 開頭"},
           {{{"endpoint", "http://h"}, {"model", "m"}, {"temperature", 2.01}}, "溫度必須介於 0.0 到 2.0 之間"},
           {{{"endpoint", "http://h"}, {"model", "m"}, {"topP", -0.1}}, "Top P 必須介於 0.0 到 1.0 之間"},
           {{{"endpoint", "http://h"}, {"model", "m"}, {"maxTokens", 0}}, "最大 token 數至少要是 1"},
       }) {
    EXPECT_EQ(error_of(call("api_save_custom_openai_config", c.args)), c.error) << c.args.dump();
  }
  // 3000000000 is above 2147483647, the largest signed 32-bit number. Only the failure is checked
  // here, not its wording.
  EXPECT_FALSE(call("api_save_custom_openai_config", {{"endpoint", "http://h"}, {"model", "m"}, {"maxTokens", 3000000000LL}}));
  // Still null after all the refused saves, so a failed check leaves no partial configuration
  // behind.
  EXPECT_EQ(*call("api_get_custom_openai_config"), nullptr);

  // topP 1.0 and maxTokens 1 lie exactly on their limits and must be accepted. The blanks around
  // the values must be gone when they are read back.
  ASSERT_TRUE(call("api_save_custom_openai_config", {{"endpoint", "https://gw.example/v1  "},
                                                     {"apiKey", " sk-key "},
                                                     {"model", " llama "},
                                                     {"temperature", 0.7},
                                                     {"topP", 1.0},
                                                     {"maxTokens", 1}}));
  EXPECT_EQ(*call("api_get_custom_openai_config"), (Json{{"endpoint", "https://gw.example/v1"},
                                                         {"apiKey", "sk-key"},
                                                         {"model", "llama"},
                                                         {"maxTokens", 1},
                                                         {"temperature", 0.7},
                                                         {"topP", 1.0}}));
  // The stored text carries the marker, the key sits in the secret store.
  EXPECT_EQ(text("SELECT json_extract(customOpenAIConfig, '$.apiKey') FROM settings"), "@windows-credential-manager");
  // The key must not reach the log either, neither from the save nor from the read.
  EXPECT_EQ(log_.text().find("sk-key"), std::string::npos);
}

// Answers every probe with the handler's status and body.
struct ChatStandIn {
  stand_in::ProviderStandIn server;
  // One entry per request, in order of arrival; a request without the header adds an empty string.
  std::vector<std::string> auth;
  std::vector<std::string> paths;
  ChatStandIn(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    // The handler outlives the constructor call, so status, body and delay are captured by value.
    // It also holds this, so the object must stay where it is while the server runs.
    server.on("POST", "*", [=, this](const httplib::Request& request, httplib::Response& response) {
      auth.push_back(request.get_header_value("Authorization"));
      paths.push_back(request.path);
      // Sleeps after recording the request, so a client that gives up early has still left its
      // entry.
      if (delay.count()) std::this_thread::sleep_for(delay);
      response.status = status;
      response.set_content(body, "application/json");
    });
  }
};

// The probe's answer, or its error worded in English, with the network switch offline as at every start.
std::string probe_error(const EndpointProbe& probe, const net::HttpClientOptions& client = endpoint_probe_client()) {
  // Success is turned into text too, so a table of cases can compare passing and failing probes in
  // the same way.
  try {
    test_custom_openai_connection(InterfaceLanguage::en, std::make_shared<net::NetModeChannel>(), probe, client);
    return "success";
  } catch (const CommandError& error) {
    return error.what();
  }
}

TEST(EndpointProbe, only_a_chat_completion_shape_passes) {
  constexpr std::string_view incompatible =
      "Endpoint is reachable but doesn't appear to be OpenAI-compatible. Response is missing 'choices' array or "
      "'message.content' / 'message.reasoning_content' field.";
  struct Case {
    std::string body;
    std::string result;
  };
  // The first row passes with a null content: the field has to be present, not filled. An object
  // in place of the choices array fails, and so do "[1,2]" and "42", which parse as JSON and
  // therefore get the shape message instead of the invalid JSON one.
  for (const auto& c : std::vector<Case>{
           {R"({"choices":[{"message":{"content":null}}]})", "success"},
           {R"({"choices":[{"message":{"reasoning_content":"..."}}]})", "success"},
           {R"({"choices":[]})", std::string(incompatible)},
           {R"({"choices":{"message":{"content":"x"}}})", std::string(incompatible)},
           {"[1,2]", std::string(incompatible)},
           {"42", std::string(incompatible)},
       }) {
    ChatStandIn service(200, c.body);
    // The trailing slashes are dropped before the route is appended: "/v1//" becomes
    // "/v1/chat/completions".
    EXPECT_EQ(probe_error({service.server.url("/v1//"), std::nullopt, "m"}), c.result) << c.body;
    EXPECT_EQ(service.paths, std::vector<std::string>{"/v1/chat/completions"});
  }
  ChatStandIn empty(200, "");
  // The parser's own wording stands between the two fixed parts, so only the start and the end are
  // compared. Nothing follows "Response: " because the body is empty.
  EXPECT_TRUE(probe_error({empty.server.url(), "  ", "m"}).starts_with("Endpoint is reachable but returned invalid JSON: "));
  EXPECT_TRUE(probe_error({empty.server.url(), "  ", "m"}).ends_with(". Response: "));
  EXPECT_EQ(empty.auth[0], "") << "a blank key sends no Authorization header";
}

TEST(EndpointProbe, a_timeout_a_refused_connection_and_offline_have_their_own_texts) {
  ChatStandIn slow(200, R"({"choices":[{"message":{"content":"x"}}]})", 800ms);
  auto quick = endpoint_probe_client();
  // 150 ms against an answer held back for 800 ms, so the client gives up well before the server
  // replies.
  quick.timeout = 150ms;
  // Each is told by its kind; the sentence is the kind's, in the interface language.
  EXPECT_TRUE(probe_error({slow.server.url(), "k", "m"}, quick).starts_with("connectionLost|"));

  int closed = 0;
  {
    stand_in::ProviderStandIn gone;
    closed = gone.port();
  }
  EXPECT_TRUE(probe_error({"http://127.0.0.1:" + std::to_string(closed), "k", "m"}).starts_with("refused|"));

  // The loopback probes above get through with the switch offline; this outside host does not. The
  // .invalid ending is reserved and never resolves, so no real service is involved.
  EXPECT_EQ(probe_error({"https://api.example.invalid/v1", "k", "m"}), "offline|" + net::net_offline_text(InterfaceLanguage::en));
}

// Announces a body of 100 bytes, sends 5 and drops the connection.
void cut_body(httplib::Response& response, int status) {
  response.status = status;
  response.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
    sink.write("{\"a\":", 5);
    // Returning false makes httplib abort the response, so the client waits for 95 bytes that
    // never come.
    return false;
  });
}

TEST(EndpointProbe, a_body_that_cannot_be_read_counts_as_empty) {
  stand_in::ProviderStandIn server;
  // The handler reads this by reference, so changing it between the probes switches the answer
  // from 200 to 401 without a second server.
  int status = 200;
  server.on("POST", "*", [&](const httplib::Request&, httplib::Response& response) { cut_body(response, status); });
  auto error = probe_error({server.url(), std::nullopt, "m"});
  EXPECT_TRUE(error.starts_with("Endpoint is reachable but returned invalid JSON: ")) << error;
  // The empty ending shows that the five bytes that did arrive are discarded, not quoted.
  EXPECT_TRUE(error.ends_with(". Response: ")) << error;
  status = 401;
  // An error status is reported ahead of any JSON problem, and the unreadable body leaves nothing
  // after the colon.
  EXPECT_EQ(probe_error({server.url(), std::nullopt, "m"}), "Connection failed with status 401 Unauthorized: ");
}

TEST(Backend, checks_and_profile_requests_report_status_and_failures) {
  stand_in::ProviderStandIn server;
  std::string seen_auth, seen_body;
  server.on("GET", "/docs", [&](const httplib::Request& request, httplib::Response& response) {
    seen_auth = request.get_header_value("Authorization");
    // A 404 is enough for the connection checks, which ask whether something answers and not
    // whether the page exists.
    response.status = 404;
  });
  server.on("POST", "/get-profile", [&](const httplib::Request& request, httplib::Response& response) {
    seen_body = request.body;
    response.set_content(R"({"id":"u1","email":"a@b.c","extra":1,"created_at":"c","updated_at":"u"})", "application/json");
  });
  server.on("POST", "/save-profile", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"status":"ok","message":"saved"})", "application/json");
  });
  server.on("POST", "/update-profile", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("boom", "text/plain");
  });
  BackendTarget target{server.url(), backend_client(), std::make_shared<net::NetModeChannel>()};

  EXPECT_EQ(test_backend_connection(target, std::string()), "Backend is reachable. Status: 404 Not Found");
  // An empty token still counts as a token: the header is sent with just the scheme. Passing
  // std::nullopt is the way to give none.
  EXPECT_EQ(seen_auth, "Bearer");
  EXPECT_EQ(debug_backend_connection(target),
            "Backend connection successful! Status: 404 Not Found, URL: " + server.url());

  auto profile = send_api_request(
      target, {.method = "POST", .path = "/get-profile", .body = R"({"email":"a@b.c"})", .decode = decode_profile});
  // decode_profile drops the unknown field extra and fills the absent name, company and position
  // with null.
  EXPECT_EQ(profile, (Json{{"id", "u1"}, {"name", nullptr}, {"email", "a@b.c"}, {"company", nullptr},
                           {"position", nullptr}, {"created_at", "c"}, {"updated_at", "u"}}));
  EXPECT_EQ(seen_body, R"({"email":"a@b.c"})");
  // The method is accepted in lower case, and a query string in the path still reaches the
  // /save-profile route.
  auto saved = send_api_request(
      target, {.method = "post", .path = "/save-profile?x=1", .auth_token = "t", .body = "{}", .decode = decode_any_json});
  EXPECT_EQ(saved.dump(), R"({"message":"saved","status":"ok"})");

  // Returns the error text, or "success" if the request went through, so each expectation below
  // fits on one line.
  auto failure = [&](std::string_view method, std::string_view path, const AnswerDecoder& decode) {
    try {
      send_api_request(target, {.method = method, .path = path, .auth_token = "t", .body = "{}", .decode = decode});
      return std::string("success");
    } catch (const CommandError& error) {
      return std::string(error.what());
    }
  };
  EXPECT_EQ(failure("POST", "/update-profile", decode_any_json), "HTTP 500 Internal Server Error: boom");
  EXPECT_EQ(failure("PATCH", "/save-profile", decode_any_json), "Unsupported HTTP method: PATCH");
  // The answer is valid JSON but not a profile, so a decoder's refusal is reported under the same
  // heading as a syntax error.
  EXPECT_TRUE(failure("POST", "/save-profile", decode_profile).starts_with("Failed to parse JSON: "));

  // An answer whose body breaks off: still an answer to the checks; its status decides the rest.
  stand_in::ProviderStandIn cut;
  // The broken /docs needs its own server, because the first one already answers that route in
  // full.
  cut.on("GET", "/docs", [](const httplib::Request&, httplib::Response& response) { cut_body(response, 404); });
  server.on("POST", "/cut-500", [](const httplib::Request&, httplib::Response& response) { cut_body(response, 500); });
  server.on("POST", "/cut-200", [](const httplib::Request&, httplib::Response& response) { cut_body(response, 200); });
  EXPECT_EQ(test_backend_connection({cut.url(), backend_client()}, std::nullopt),
            "Backend is reachable. Status: 404 Not Found");
  // With the body unreadable, "Unknown error" takes the place that "boom" had above.
  EXPECT_EQ(failure("POST", "/cut-500", decode_any_json), "HTTP 500 Internal Server Error: Unknown error");
  // A 200 with a broken body leaves nothing to decode, so it is reported as a lost connection
  // instead of a parse error.
  auto unread = failure("POST", "/cut-200", decode_any_json);
  EXPECT_TRUE(unread.starts_with("connectionLost|")) << unread;

  int closed = 0;
  {
    stand_in::ProviderStandIn gone;
    closed = gone.port();
  }
  BackendTarget nobody{"http://127.0.0.1:" + std::to_string(closed), backend_client(), std::make_shared<net::NetModeChannel>()};
  try {
    test_backend_connection(nobody, std::nullopt);
    // Without this line, a call that returned normally would let the test pass unnoticed.
    ADD_FAILURE() << "nothing listens there";
  } catch (const CommandError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("refused|")) << error.what();
  }
  EXPECT_EQ(resolve_backend_base_url(), "http://localhost:5167");
}

}  // namespace
}  // namespace tovrinax::api
