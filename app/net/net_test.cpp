#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "net/offline.hpp"
#include "net/stand_in_server.hpp"
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tovrinax::net {
namespace {

using namespace std::chrono_literals;

TEST(Url, parses_and_normalises_absolute_addresses) {
  struct Case {
    std::string text;
    std::optional<std::string> serialized;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTPS://Example.ORG", "https://example.org/"},
           {"https://example.org:443/a?b#c", "https://example.org/a?b#c"},
           {"http://h:8080/x", "http://h:8080/x"},
           {"file:///etc/passwd", "file:///etc/passwd"},
           {"example.org", std::nullopt},
           {"mailto:ann@example.org", std::nullopt},
           {"javascript:alert(1)", std::nullopt},
           {"https://", std::nullopt},
           {"https://exa mple.org", std::nullopt},
       }) {
    auto url = parse_url(c.text);
    EXPECT_EQ(url ? std::optional(url->serialized) : std::nullopt, c.serialized) << c.text;
  }
}

TEST(Url, origin_for_log_keeps_only_scheme_host_and_an_explicit_port) {
  EXPECT_EQ(url_origin_for_log("https://user:secret@api.example.com/v1/chat?key=abc"), "https://api.example.com");
  EXPECT_EQ(url_origin_for_log("http://localhost:5167/docs"), "http://localhost:5167");
  EXPECT_EQ(url_origin_for_log("https://example.com:443/x"), "https://example.com");
  EXPECT_EQ(url_origin_for_log("http://[::1]:11434"), "http://[::1]:11434");
  for (std::string bad : {"", "not a url", "localhost:5167", "file:///etc/passwd"})
    EXPECT_EQ(url_origin_for_log(bad), "<invalid-url>") << bad;
}

TEST(Url, loopback_hosts) {
  for (std::string host : {"localhost", "LOCALHOST", "api.localhost", "127.0.0.1", "127.1.2.3", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (std::string host : {"example.org", "127.0.0.1.example.org", "128.0.0.1", "127.0.0", "localhost.example", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(Http, status_text_with_standard_phrase_or_unknown) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// The switch as a test needs it, put back to offline (where every start begins) afterwards.
class SwitchGuard {
 public:
  explicit SwitchGuard(bool online) { set_online(online); }
  ~SwitchGuard() { set_online(false); }
};

TEST(Http, sends_method_headers_and_body_and_reads_the_answer) {
  testing::StandInServer server;
  std::string seen_body, seen_auth, seen_type;
  server.server().Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    seen_body = request.body;
    seen_auth = request.get_header_value("Authorization");
    seen_type = request.get_header_value("Content-Type");
    response.status = 201;
    response.set_header("X-Answer", "yes");
    response.set_content("{\"ok\":true}", "application/json");
  });
  auto answer = send_http_request({.timeout = 5s}, {.method = "POST",
                                                     .url = server.url("/echo"),
                                                     .headers = {{"Authorization", "Bearer k"},
                                                                 {"Content-Type", "application/json"}},
                                                     .body = "{\"a\":1}"});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "{\"ok\":true}");
  EXPECT_EQ(seen_body, "{\"a\":1}");
  EXPECT_EQ(seen_auth, "Bearer k");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_NE(std::find(answer->headers.begin(), answer->headers.end(), std::pair<std::string, std::string>{"x-answer", "yes"}),
            answer->headers.end());
}

TEST(Http, failures_are_classed_as_timeout_connect_or_offline) {
  testing::StandInServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(600ms);
    response.set_content("late", "text/plain");
  });
  auto slow = send_http_request({.timeout = 200ms}, {.method = "GET", .url = server.url("/slow")});
  ASSERT_FALSE(slow);
  EXPECT_EQ(net_error_class(slow.error()), "timeout") << slow.error().text;

  // A port that was free a moment ago: nothing listens there.
  int closed_port = 0;
  {
    testing::StandInServer gone;
    closed_port = gone.port();
  }
  auto refused = send_http_request({.timeout = 5s}, {.method = "GET", .url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(net_error_class(refused.error()), "connect") << refused.error().text;

  // Offline: an outside address is refused before anything is sent; this computer is still reached.
  SwitchGuard offline(false);
  auto outside = send_http_request({.timeout = 5s}, {.method = "GET", .url = "https://example.invalid/"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, NetErrorKind::offline);
  EXPECT_EQ(display_net_error(outside.error()), net_offline_text());
  EXPECT_EQ(net_error_class(outside.error()), "request");
  server.server().Get("/here", [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  EXPECT_TRUE(send_http_request({.timeout = 5s}, {.method = "GET", .url = server.url("/here")}));
}

TEST(Http, a_body_cut_short_keeps_the_status_of_the_answer) {
  testing::StandInServer server;
  // Announces 100 bytes, sends 5 and drops the connection.
  server.server().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("hello", 5);
      return false;
    });
  });
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/cut");
  });
  for (std::string path : {"/cut", "/moved"}) {
    auto cut = send_http_request({.timeout = 5s}, {.method = "GET", .url = server.url(path)});
    ASSERT_FALSE(cut) << path;
    EXPECT_EQ(cut.error().answered_status, 500) << path;
    EXPECT_EQ(net_error_class(cut.error()), "decode") << cut.error().text;
  }
  // Nothing answered at all: no status.
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(600ms);
    response.set_content("late", "text/plain");
  });
  auto slow = send_http_request({.timeout = 200ms}, {.method = "GET", .url = server.url("/slow")});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().answered_status, std::nullopt);
}

TEST(Http, a_header_with_a_line_break_is_refused_before_anything_is_sent) {
  testing::StandInServer server;
  int requests = 0;
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("x", "text/plain");
  });
  for (const HttpHeaders& headers : {HttpHeaders{{"Authorization", "Bearer k\r\nX-Injected: 1"}},
                                     HttpHeaders{{"Authorization", std::string("Bearer k\0x", 10)}},
                                     HttpHeaders{{"X-A\nB", "v"}}, HttpHeaders{{"X-A: B", "v"}}}) {
    auto refused = send_http_request({.timeout = 5s}, {.method = "GET", .url = server.url("/"), .headers = headers});
    ASSERT_FALSE(refused) << headers[0].first;
    EXPECT_EQ(net_error_class(refused.error()), "request");
  }
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(send_http_request({.timeout = 5s}, {.method = "GET", .url = server.url("/"), .headers = {{"Authorization", "Bearer "}}}));
}

}  // namespace
}  // namespace tovrinax::net
