#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "net/offline.hpp"
#include "net/url.hpp"
#include "provider_stand_in.hpp"
#include "records/caught.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace tovrinax::net {
namespace {

using namespace std::chrono_literals;
using stand_in::ProviderStandIn;

// Each test that needs the network switch has one of its own, offline as at every start.

// Turns `mode` offline after `delay`, from another thread.
std::future<void> go_offline_after(NetModeHandle mode, std::chrono::milliseconds delay) {
  return std::async(std::launch::async, [mode, delay] {
    std::this_thread::sleep_for(delay);
    mode->set(false);
  });
}

// The whole body, or the error that ended it.
std::expected<std::string, NetError> fetch(const HttpClientPair& clients, const std::string& url) {
  auto response = TRY(send_http_request(prepare_get(clients, url)));
  return read_body_bytes(std::move(response));
}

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

TEST(Http, requests_for_this_computer_go_to_the_local_client_and_everything_else_to_the_general_one) {
  auto mode = std::make_shared<NetModeChannel>();
  auto clients = default_http_client(mode);
  for (std::string url : {"http://127.0.0.5/", "http://127.255.255.254:9/x", "http://[::1]:8080/", "http://LOCALHOST/",
                          "http://LocalHost:11434/api/tags", "http://127.1/", "http://[0:0:0:0:0:0:0:1]/"})
    EXPECT_TRUE(prepare_get(clients, url).local()) << url;
  for (std::string url : {"http://localhost./", "http://192.168.1.20/", "http://0.0.0.0/", "http://[::ffff:127.0.0.1]/",
                          "http://[::2]/", "http://api.localhost/", "http://localhost.localdomain/",
                          "https://127.0.0.1.example.org/", "not a url"})
    EXPECT_FALSE(prepare_get(clients, url).local()) << url;
  EXPECT_TRUE(clients.local.is_local());
  EXPECT_FALSE(clients.general.is_local());
}

TEST(Http, sends_method_headers_and_json_body_and_reads_the_answer) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  auto request = prepare_post(clients, server.url("/echo"));
  request.header("Authorization", "Bearer k").json(Json{{"a", 1}});
  auto response = send_http_request(std::move(request));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status(), 200);
  EXPECT_FALSE(response->guarded());
  EXPECT_EQ(response->header("Content-Type"), "application/json");
  auto echoed = read_json_body(std::move(*response));
  ASSERT_TRUE(echoed) << echoed.error().text;
  EXPECT_EQ((*echoed)["method"], "POST");
  EXPECT_EQ((*echoed)["body"], R"({"a":1})");
  EXPECT_EQ((*echoed)["headers"]["authorization"], "Bearer k");
  EXPECT_EQ((*echoed)["headers"]["content-type"], "application/json");

  // A 500 is an answer like any other; its body reads as text.
  server.answer("GET", "/broken", {.status = 500, .body = "server says no", .content_type = "text/plain"});
  auto broken = send_http_request(prepare_get(clients, server.url("/broken")));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status(), 500);
  EXPECT_EQ(read_text_body(std::move(*broken)).value(), "server says no");

  // A body that is no JSON is a decode error, not an offline one.
  server.answer("GET", "/html", {.body = "<html>", .content_type = "text/html"});
  auto html = read_json_body(send_http_request(prepare_get(clients, server.url("/html"))).value());
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind, NetErrorKind::http);
  EXPECT_EQ(net_error_class(html.error()), "decode");
}

TEST(Http, failures_are_told_apart_as_timeout_connect_build_and_offline) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  server.answer("GET", "/late", {.body = "late", .delay = 600ms});
  auto quick = build_http_client_pair(mode, {.timeout = 200ms}).value();
  auto slow = send_http_request(prepare_get(quick, server.url("/late")));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is_timeout()) << slow.error().text;

  int closed_port = 0;
  {
    ProviderStandIn gone;
    closed_port = gone.port();
  }
  auto clients = default_http_client(mode);
  auto refused = send_http_request(prepare_get(clients, "http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_connect()) << refused.error().text;

  auto garbage = prepare_get(clients, "not a url");
  auto unparsed = send_http_request(std::move(garbage));
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().kind, NetErrorKind::http);
  EXPECT_EQ(unparsed.error().failure, HttpFailure::build);

  // Offline: an outside name is refused before anything is sent; this computer is still reached.
  ASSERT_FALSE(mode->read().online);
  server.clear_log();
  auto outside = send_http_request(prepare_get(clients, "https://outside.example/echo"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, NetErrorKind::offline);
  EXPECT_EQ(display_net_error(InterfaceLanguage::zh_tw, outside.error()), net_offline_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(debug_net_error(outside.error()), "Offline");
  EXPECT_TRUE(server.requests().empty()) << "an offline request reached the network";
  EXPECT_TRUE(fetch(clients, server.url("/echo")));
  EXPECT_EQ(server.count("GET", "/echo"), 1u);
}

// A request to this computer goes out whatever the switch says: a route that would take it to
// another computer is not followed by the loopback client, so offline means offline there too.
TEST(HttpOffline, a_route_from_a_loopback_address_to_another_computer_is_not_taken) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  ASSERT_FALSE(mode->read().online);
  auto port = std::to_string(server.port());
  testing::ScopedEnv route("TOVRINAX_HTTP_CONNECT_TO",
                           "localhost:" + port + ":192.0.2.10:" + port + ",[::1]:" + port + ":[2001:db8::1]:" + port);
  auto clients = build_http_client_pair(mode, {.timeout = 2s, .connect_timeout = 1s}).value();
  auto answer = send_http_request(prepare_get(clients, "http://localhost:" + port + "/echo"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(server.count("GET", "/echo"), 1u) << "the request stayed on this computer";
}

TEST(Http, outside_hosts_are_reached_through_the_configured_route_while_online) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  mode->set(true);
  auto clients = default_http_client(mode);
  auto answer = send_http_request(prepare_get(clients, "https://outside.example/echo"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_TRUE(answer->guarded());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].tls);
  EXPECT_EQ(server.requests()[0].host, "outside.example");
}

TEST(Http, a_redirect_leaves_this_computer_only_from_the_general_client_while_online) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  auto clients = default_http_client(mode);
  auto to_outside = server.url("/redirect?to=https://outside.example/echo");
  for (bool online : {false, true}) {
    mode->set(online);
    server.clear_log();
    auto answer = send_http_request(prepare_get(clients, to_outside));
    ASSERT_FALSE(answer) << "online=" << online;
    EXPECT_EQ(answer.error().failure, HttpFailure::redirect);
    EXPECT_NE(answer.error().text.find("redirect refused: it would leave this computer"), std::string::npos)
        << answer.error().text;
    ASSERT_EQ(server.requests().size(), 1u) << "the outside host was contacted";
    EXPECT_EQ(server.requests()[0].path, "/redirect");
  }
  // A loopback server may send the local client to another loopback address.
  auto local_hop = fetch(clients, server.url("/redirect?to=http://localhost:" + std::to_string(server.port()) + "/hops/0"));
  EXPECT_EQ(local_hop.value_or(local_hop.error().text), "arrived");

  // Online, the general client follows a redirect to another outside address over https, but an
  // outside server may not send it into this computer or its network, nor down to plain http.
  mode->set(true);
  auto onward = fetch(clients, "https://outside.example/redirect?to=https://huggingface.co/hops/0");
  EXPECT_EQ(onward.value_or(onward.error().text), "arrived");
  auto port = std::to_string(server.port());
  for (std::string target : std::vector<std::string>{server.url("/hops/0"), "http://localhost:" + port + "/hops/0", "https://0.0.0.0:" + port + "/",
                             "https://127.0.0.1:" + port + "/", "https://[::1]:" + port + "/", "https://192.168.1.20/",
                             "https://169.254.169.254/latest", "https://[fe80::1]/", "https://[::ffff:10.0.0.1]/",
                             "https://api.localhost/", "http://outside.example/hops/0"}) {
    server.clear_log();
    auto answer = fetch(clients, "https://outside.example/redirect?to=" + target);
    ASSERT_FALSE(answer) << target;
    EXPECT_EQ(answer.error().failure, HttpFailure::redirect) << target;
    EXPECT_NE(answer.error().text.find("redirect refused"), std::string::npos) << answer.error().text;
    EXPECT_EQ(server.requests().size(), 1u) << target << " was contacted";
  }
}

// What the user is told of a failed request names what happened: a redirect the program does not
// follow is not a broken connection, whichever rule refused it.
TEST(Http, each_refused_redirect_is_told_as_one_and_a_broken_connection_as_such) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  server.on("GET", "/loop", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/loop");
  });
  server.on("GET", "/cut", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  int closed_port = 0;
  {
    ProviderStandIn gone;
    closed_port = gone.port();
  }
  auto clients = default_http_client(mode);
  auto port = std::to_string(server.port());
  struct Case {
    std::string name;
    bool online;
    std::string url;
    FailureKind told;
  };
  const Case cases[] = {
      {"a loop", false, server.url("/loop"), FailureKind::redirect_refused},
      {"eleven hops", false, server.url("/hops/11"), FailureKind::redirect_refused},
      {"off this computer from the local client", true, server.url("/redirect?to=https://outside.example/echo"),
       FailureKind::redirect_refused},
      {"from https to plain http", true, "https://outside.example/redirect?to=http://outside.example/echo",
       FailureKind::redirect_refused},
      {"from outside into this computer", true, "https://outside.example/redirect?to=https://127.0.0.1:" + port + "/echo",
       FailureKind::redirect_refused},
      {"to no web address", false, server.url("/redirect?to=ftp://127.0.0.1/file"), FailureKind::redirect_refused},
      {"a refused connection", false, "http://127.0.0.1:" + std::to_string(closed_port) + "/", FailureKind::refused},
      {"an answer cut off", false, server.url("/cut"), FailureKind::connection_lost},
  };
  for (const auto& c : cases) {
    mode->set(c.online);
    auto answer = fetch(clients, c.url);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().told, c.told) << c.name << ": " << answer.error().text;
    EXPECT_EQ(display_net_error(InterfaceLanguage::de, answer.error()), failure_sentence(InterfaceLanguage::de, c.told)) << c.name;
  }
}

TEST(Url, host_reach_tells_this_computer_private_networks_and_the_outside_apart) {
  for (std::string host : {"127.0.0.1", "127.9.9.9", "0.0.0.0", "localhost", "LOCALHOST.", "api.localhost", "[::1]", "[::]",
                           "[::ffff:127.0.0.1]"})
    EXPECT_EQ(host_reach(host), HostReach::this_computer) << host;
  for (std::string host : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.20", "169.254.169.254", "100.64.0.1",
                           "[fc00::1]", "[fd12::1]", "[fe80::1]", "[::ffff:192.168.0.1]"})
    EXPECT_EQ(host_reach(host), HostReach::private_network) << host;
  for (std::string host : {"8.8.8.8", "172.32.0.1", "192.169.0.1", "huggingface.co", "localhost.example.org", "[2001:db8::1]",
                           "[::ffff:8.8.8.8]"})
    EXPECT_EQ(host_reach(host), HostReach::outside) << host;
}

// Whole-body reads stop at their limit, counted after decompression: a 300 MB answer and a small
// gzip answer that unpacks to 2 GB both end with the layer's error instead of taking the memory.
TEST(Http, a_body_read_stops_at_its_limit_counted_after_decompression) {
  auto mode = std::make_shared<NetModeChannel>();
  constexpr std::uint64_t mib = 1024 * 1024;
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  const std::string json = "application/json; charset=utf-8";
  server.answer("GET", "/huge", {.body = "[", .content_type = json, .flood_bytes = 300 * mib});
  server.answer("GET", "/bomb", {.body = " ", .content_type = json, .flood_bytes = 2048 * mib, .gzip = true});
  for (std::string path : {"/huge", "/bomb"}) {
    auto body = read_json_body(send_http_request(prepare_get(clients, server.url(path))).value());
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error().failure, HttpFailure::too_large) << path;
    EXPECT_EQ(body.error().text, "error reading a body from connection: the answer is larger than 33554432 bytes");
  }

  // A reader's own limit on a body read piece by piece.
  auto response = send_http_request(prepare_get(clients, server.url("/slow?chunks=10&interval_ms=0&size=1000"))).value();
  response.limit_body(4500);
  std::size_t received = 0;
  std::expected<std::optional<std::string>, NetError> chunk;
  while ((chunk = read_body_chunk(response)) && *chunk) received += (*chunk)->size();
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().failure, HttpFailure::too_large);
  EXPECT_LE(received, 4500u);

  // A request that names its encoding gets the bytes as sent; any other gets them unpacked.
  server.answer("GET", "/packed", {.body = "hello ", .content_type = json, .flood_bytes = 600, .gzip = true});
  auto identity = prepare_get(clients, server.url("/packed"));
  identity.header("Accept-Encoding", "identity");
  auto raw = read_body_bytes(send_http_request(std::move(identity)).value()).value();
  EXPECT_TRUE(raw.starts_with("\x1f\x8b")) << "the gzip stream was unpacked";
  auto unpacked = fetch(clients, server.url("/packed")).value();
  EXPECT_EQ(unpacked.size(), 600u);
  EXPECT_TRUE(unpacked.starts_with("hello hello "));
}

TEST(Http, ten_redirects_are_followed_and_the_eleventh_is_refused) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  EXPECT_EQ(fetch(clients, server.url("/hops/10")).value(), "arrived");
  auto eleven = fetch(clients, server.url("/hops/11"));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().text.find("too many redirects"), std::string::npos) << eleven.error().text;

  // Without redirects the 3xx itself is the answer, its Location untouched.
  auto plain = build_http_client_pair(mode, {.no_redirects = true}).value();
  auto moved = send_http_request(prepare_get(plain, server.url("/redirect?to=/hops/0")));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status(), 302);
  EXPECT_EQ(moved->header("location"), "/hops/0");
  // The same for one request of a client that follows them, and the next request follows again.
  auto one = send_http_request(prepare_get(clients, server.url("/redirect?to=/hops/0")).no_redirects());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status(), 302);
  EXPECT_EQ(fetch(clients, server.url("/redirect?to=/hops/0")).value(), "arrived");
}

TEST(Http, credentials_stay_with_the_origin_they_were_sent_to) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  auto same = prepare_get(clients, server.url("/redirect?to=/echo"));
  same.header("Authorization", "Bearer k").header("x-api-key", "k2").header("X-Other", "kept");
  auto echoed = read_json_body(send_http_request(std::move(same)).value()).value();
  EXPECT_EQ(echoed["headers"]["authorization"], "Bearer k");

  auto other = prepare_get(clients, server.url("/redirect?to=http://localhost:" + std::to_string(server.port()) + "/echo"));
  other.header("Authorization", "Bearer k").header("x-api-key", "k2").header("X-Other", "kept");
  echoed = read_json_body(send_http_request(std::move(other)).value()).value();
  EXPECT_FALSE(echoed["headers"].contains("authorization"));
  EXPECT_FALSE(echoed["headers"].contains("x-api-key"));
  EXPECT_EQ(echoed["headers"]["x-other"], "kept");
}

TEST(Http, the_local_client_may_reuse_a_connection_and_the_general_client_never_does) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  std::vector<int> ports;
  std::mutex mutex;
  server.on("GET", "/port", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    ports.push_back(request.remote_port);
    response.set_content("ok", "text/plain");
  });
  auto clients = default_http_client(mode);
  ASSERT_TRUE(fetch(clients, server.url("/port")));
  ASSERT_TRUE(fetch(clients, server.url("/port")));
  mode->set(true);
  ASSERT_TRUE(fetch(clients, "http://outside.example/port"));
  ASSERT_TRUE(fetch(clients, "http://outside.example/port"));
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0], ports[1]) << "the local client opened a second connection";
  EXPECT_NE(ports[2], ports[3]) << "the general client kept its connection";
}

TEST(Http, a_header_that_would_break_its_line_is_refused_before_anything_is_sent) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  for (const HttpHeaders& headers : {HttpHeaders{{"Authorization", "Bearer k\r\nX-Injected: 1"}},
                                     HttpHeaders{{"Authorization", std::string("Bearer k\0x", 10)}},
                                     HttpHeaders{{"X-A\nB", "v"}}, HttpHeaders{{"X-A: B", "v"}}}) {
    auto request = prepare_get(clients, server.url("/echo"));
    request.headers(headers);
    auto refused = send_http_request(std::move(request));
    ASSERT_FALSE(refused) << headers[0].first;
    EXPECT_EQ(refused.error().failure, HttpFailure::build);
    EXPECT_EQ(refused.error().text.find('\n'), std::string::npos);
    EXPECT_EQ(refused.error().text.find("Bearer"), std::string::npos) << "a header value reached an error text";
  }
  EXPECT_TRUE(server.requests().empty());
}

// ---- the switch against requests and bodies in flight ----------------------------------------

TEST(HttpOffline, a_slow_body_is_cut_when_the_switch_goes_offline) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  mode->set(true);
  auto clients = default_http_client(mode);
  auto response = send_http_request(prepare_get(clients, "https://outside.example/slow?chunks=100&interval_ms=100"));
  ASSERT_TRUE(response) << response.error().text;
  ASSERT_TRUE(read_body_chunk(*response).value().has_value());
  auto switched = go_offline_after(mode, 300ms);
  std::size_t chunks = 1;
  std::optional<NetError> ended;
  for (;;) {
    auto chunk = read_body_chunk(*response);
    if (!chunk) {
      ended = chunk.error();
      break;
    }
    if (!*chunk) break;
    ++chunks;
  }
  switched.wait();
  ASSERT_TRUE(ended) << "the body was read to its end";
  EXPECT_EQ(ended->kind, NetErrorKind::offline);
  EXPECT_LT(chunks, 100u);
  // Every later read gives the same answer.
  EXPECT_EQ(read_body_chunk(*response).error().kind, NetErrorKind::offline);
}

TEST(HttpOffline, a_request_waiting_for_its_answer_ends_at_the_switch_even_when_it_is_turned_back_on) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  server.answer("GET", "/late", {.body = "late", .delay = 3s});
  mode->set(true);
  auto clients = default_http_client(mode);
  auto flip = std::async(std::launch::async, [mode] {
    std::this_thread::sleep_for(200ms);
    mode->set(false);
    mode->set(true);
  });
  // The switch is back on long before the server answers; the request still ends as offline.
  auto answer = send_http_request(prepare_get(clients, "https://outside.example/late"));
  flip.wait();
  ASSERT_FALSE(answer) << "the answer of a request that outlived a switch to offline was taken";
  EXPECT_EQ(answer.error().kind, NetErrorKind::offline);
}

TEST(HttpOffline, a_body_from_this_computer_is_read_to_its_end_whatever_the_switch_does) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  mode->set(true);
  auto clients = default_http_client(mode);
  auto response = send_http_request(prepare_get(clients, server.url("/slow?chunks=5&interval_ms=100")));
  ASSERT_TRUE(response);
  auto switched = go_offline_after(mode, 150ms);
  auto body = read_body_bytes(std::move(*response));
  switched.wait();
  EXPECT_EQ(body.value_or("failed"), std::string(5 * 16, 'x'));
}

TEST(HttpOffline, a_stream_gives_one_offline_item_and_ends) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  mode->set(true);
  auto clients = default_http_client(mode);
  auto stream = guarded_body_stream(send_http_request(prepare_get(clients, "https://outside.example/slow?chunks=100&interval_ms=50")).value());
  auto first = stream.next();
  ASSERT_TRUE(first && *first);
  mode->set(false);
  std::vector<NetErrorKind> errors;
  while (auto item = stream.next())
    if (!*item) errors.push_back(item->error().kind);
  EXPECT_EQ(errors, std::vector<NetErrorKind>{NetErrorKind::offline});
  EXPECT_FALSE(stream.next().has_value());
}

TEST(HttpOffline, work_run_while_online_is_not_started_offline_and_is_abandoned_at_the_switch) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  bool ran = false;
  auto refused = run_while_online(mode, [&](std::stop_token) {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, NetErrorKind::offline);
  EXPECT_FALSE(ran);

  mode->set(true);
  auto clients = default_http_client(mode);
  auto switched = go_offline_after(mode, 200ms);
  auto download = run_while_online(mode, [&](std::stop_token token) -> std::string {
    auto request = prepare_get(clients, "https://outside.example/slow?chunks=100&interval_ms=50");
    request.cancel_with(token);
    auto response = send_http_request(std::move(request));
    if (!response) return "send failed";
    auto body = read_body_bytes(std::move(*response));
    return body ? "complete" : debug_net_error(body.error());
  });
  switched.wait();
  ASSERT_FALSE(download) << *download;
  EXPECT_EQ(download.error().kind, NetErrorKind::offline);
}

TEST(HttpOffline, a_cancelled_reply_reads_as_cancelled_even_when_the_switch_turned_at_the_same_moment) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.point_clients_here();
  mode->set(true);
  auto clients = default_http_client(mode);
  auto response = send_http_request(prepare_get(clients, "https://outside.example/slow?chunks=100&interval_ms=50"));
  ASSERT_TRUE(response);
  std::stop_source cancel;
  auto both = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    cancel.request_stop();
    mode->set(false);
  });
  auto text = read_reply_text_cancellable(std::move(*response), cancel.get_token());
  both.wait();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, NetErrorKind::cancelled);
  EXPECT_EQ(text.error().text, "Summary generation was cancelled");
}

// ---- reading bodies --------------------------------------------------------------------------

TEST(HttpBody, a_large_body_streams_to_a_file_in_pieces_and_stops_when_cancelled) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  testing::TempDir dir;
  const std::string url = server.url("/slow?chunks=256&interval_ms=0&size=65536");
  {
    auto response = send_http_request(prepare_get(clients, url)).value();
    std::ofstream file(dir / "model.bin", std::ios::binary);
    std::size_t largest = 0;
    while (auto chunk = read_body_chunk(response).value()) {
      largest = std::max(largest, chunk->size());
      file << *chunk;
    }
    file.close();
    EXPECT_EQ(std::filesystem::file_size(dir / "model.bin"), 256u * 65536u);
    EXPECT_LT(largest, 8u * 1024 * 1024) << "the body was held in memory whole";
  }
  std::stop_source cancel;
  auto request = prepare_get(clients, server.url("/slow?chunks=100&interval_ms=20&size=1024"));
  request.cancel_with(cancel.get_token());
  auto response = send_http_request(std::move(request)).value();
  std::size_t received = 0;
  std::optional<NetError> ended;
  for (;;) {
    auto chunk = read_body_chunk(response);
    if (!chunk) {
      ended = chunk.error();
      break;
    }
    if (!*chunk) break;
    received += (*chunk)->size();
    if (received >= 4096) cancel.request_stop();
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, NetErrorKind::cancelled);
  EXPECT_LT(received, 100u * 1024);
}

TEST(HttpBody, the_callers_own_waits_for_the_answer_and_for_the_next_piece) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  server.answer("GET", "/late", {.body = "late", .delay = 1500ms});
  auto clients = default_http_client(mode);
  auto request = prepare_get(clients, server.url("/late"));
  request.answer_within(200ms);
  auto late = send_http_request(std::move(request));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().failure, HttpFailure::wait);
  EXPECT_FALSE(late.error().is_timeout());

  // A read that waits in vain leaves the body where it was.
  auto response = send_http_request(prepare_get(clients, server.url("/slow?chunks=2&interval_ms=800&size=4"))).value();
  EXPECT_EQ(read_body_chunk(response, 2000ms).value(), "xxxx");
  auto idle = read_body_chunk(response, 50ms);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().failure, HttpFailure::wait);
  EXPECT_EQ(read_body_chunk(response).value(), "xxxx");
  EXPECT_EQ(read_body_chunk(response).value(), std::nullopt);
}

TEST(HttpBody, lines_and_server_sent_events_are_read_as_they_arrive) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  // "é" is cut between two chunks; the last line has no line end.
  server.on("GET", "/lines", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/x-ndjson", [](std::size_t, httplib::DataSink& sink) {
      for (std::string piece : {std::string("{\"a\":1}\r\n{\"b\":\"caf\xC3"), std::string("\xA9\"}\n\n{\"c\""), std::string(":3}")}) {
        sink.write(piece.data(), piece.size());
        std::this_thread::sleep_for(20ms);
      }
      sink.done();
      return true;
    });
  });
  auto clients = default_http_client(mode);
  for (bool keep_tail : {false, true}) {
    BodyLines lines(send_http_request(prepare_get(clients, server.url("/lines"))).value());
    lines.keep_unterminated_tail(keep_tail);
    std::vector<std::string> seen;
    while (auto line = lines.next()) seen.push_back(line->value());
    std::vector<std::string> expected{"{\"a\":1}", "{\"b\":\"café\"}", ""};
    if (keep_tail) expected.push_back("{\"c\":3}");
    EXPECT_EQ(seen, expected);
  }

  server.answer("GET", "/events",
                {.body = ": hello\n\ndata: first\n\nevent: delta\ndata: a\ndata:b\nid: 7\n\ndata: cut off",
                 .content_type = "text/event-stream"});
  ServerSentEvents events(send_http_request(prepare_get(clients, server.url("/events"))).value());
  auto first = events.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->event, "message");
  EXPECT_EQ((*first)->data, "first");
  auto second = events.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->event, "delta");
  EXPECT_EQ((*second)->data, "a\nb");
  EXPECT_EQ((*second)->id, "7");
  EXPECT_FALSE(events.next().has_value()) << "an event without its blank line was dispatched";
}

TEST(HttpBody, text_bodies_are_decoded_by_their_declared_charset_and_byte_order_mark) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  auto clients = default_http_client(mode);
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"text/plain; charset=GBK", "\xC4\xE3\xBA\xC3", "你好"},
           {"text/plain;charset=\"big5\"", "\xA7\x41\xA6\x6E", "你好"},
           {"text/plain; charset=iso-8859-1", "caf\xE9", "café"},
           {"text/plain; charset=utf-16", std::string("h\0i\0", 4), "hi"},
           {"text/plain; charset=big5", "\xEF\xBB\xBFhi", "hi"},
           {"application/json", "caf\xC3\xA9 \xFF", "café \xEF\xBF\xBD"},
           {"text/plain; charset=no-such-thing", "ok", "ok"},
       }) {
    server.answer("GET", "/text", {.body = c.body, .content_type = c.content_type});
    auto text = read_text_body(send_http_request(prepare_get(clients, server.url("/text"))).value());
    EXPECT_EQ(text.value_or("failed"), c.text) << c.content_type;
  }
}

TEST(HttpBody, a_body_that_breaks_off_is_a_read_error_after_its_status_arrived) {
  auto mode = std::make_shared<NetModeChannel>();
  ProviderStandIn server;
  // Announces 100 bytes, sends 5 and drops the connection.
  server.on("GET", "/cut", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("hello", 5);
      return false;
    });
  });
  auto clients = default_http_client(mode);
  auto response = send_http_request(prepare_get(clients, server.url("/cut")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 500);
  auto body = read_text_body(std::move(*response));
  ASSERT_FALSE(body);
  EXPECT_EQ(net_error_class(body.error()), "decode") << body.error().text;
}

}  // namespace
}  // namespace tovrinax::net
