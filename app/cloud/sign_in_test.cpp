/*
 * Tests the sign-in at two levels. The callback checks and the pages are called directly with
 * fixed inputs; the flow tests run the whole sign-in with an in-memory secret store and a fake
 * open_browser that records the address. From that address a test reads the port and the state,
 * which are chosen anew for each attempt, and can then play the browser over a real loopback
 * socket.
 */
#include "cloud/sign_in.hpp"

#include "core/config.hpp"
#include "net/net_mode.hpp"
#include "platform/secret_store.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

namespace tovrinax::cloud {
namespace {

// Only compared as text, since no socket is opened for these cases; the default Host line in
// request_head repeats it.
constexpr std::uint16_t callback_port = 51234;
constexpr std::string_view callback_state = "state-1";
constexpr std::string_view callback_issuer = "http://127.0.0.1:4000/realms/tovrinax";

// An empty host leaves the Host line out. The Accept line gives the head a header besides Host,
// and the blank line ends it.
std::string request_head(std::string_view request_line, std::string_view host = "Host: 127.0.0.1:51234") {
  std::string text(request_line);
  text += "\r\n";
  if (!host.empty()) {
    text += host;
    text += "\r\n";
  }
  text += "Accept: */*\r\n\r\n";
  return text;
}

TEST(SignInCallback, requests_are_checked_in_order) {
  struct Case {
    const char* what;
    std::string request;
    CallbackCheck expected;
  };
  // Cases that break more than one rule show the order: a wrong state with error=access_denied is
  // a wrong state, not a refusal. The bare path is also a wrong state, since it passes the path
  // check but has no state to compare.
  std::vector<Case> cases = {
      {"code", request_head("GET /callback?state=state-1&code=abc HTTP/1.1"), CallbackCode{"abc"}},
      {"decoded code", request_head("GET /callback?code=a%2Fb+c&state=state-1 HTTP/1.1"), CallbackCode{"a/b c"}},
      {"first pair counts", request_head("GET /callback?state=state-1&code=one&code=two HTTP/1.1"), CallbackCode{"one"}},
      {"matching iss", request_head("GET /callback?state=state-1&iss=http%3A%2F%2F127.0.0.1%3A4000%2Frealms%2Ftovrinax&code=c HTTP/1.1"),
       CallbackCode{"c"}},
      {"host in any case", request_head("GET /callback?state=state-1&code=c HTTP/1.1", "hOsT:   127.0.0.1:51234  "), CallbackCode{"c"}},
      {"error", request_head("GET /callback?state=state-1&error=access_denied HTTP/1.1"), CallbackRefused{}},
      {"post", request_head("POST /callback?state=state-1&code=c HTTP/1.1"), CallbackReject{405}},
      {"favicon", request_head("GET /favicon.ico HTTP/1.1"), CallbackReject{404}},
      {"trailing slash", request_head("GET /callback/?state=state-1&code=c HTTP/1.1"), CallbackReject{404}},
      {"no target", request_head("GET"), CallbackReject{404}},
      {"bare path", request_head("GET /callback HTTP/1.1"), CallbackWrongState{}},
      {"localhost host", request_head("GET /callback?state=state-1&code=c HTTP/1.1", "Host: localhost:51234"), CallbackReject{400}},
      {"no host", request_head("GET /callback?state=state-1&code=c HTTP/1.1", ""), CallbackReject{400}},
      {"wrong state", request_head("GET /callback?state=state-2&code=c HTTP/1.1"), CallbackWrongState{}},
      {"no state", request_head("GET /callback?code=c HTTP/1.1"), CallbackWrongState{}},
      {"wrong state with an error", request_head("GET /callback?state=x&error=access_denied HTTP/1.1"), CallbackWrongState{}},
      {"other iss", request_head("GET /callback?state=state-1&iss=http%3A%2F%2Fevil&code=c HTTP/1.1"), CallbackReject{400}},
      {"empty code", request_head("GET /callback?state=state-1&code= HTTP/1.1"), CallbackReject{400}},
  };
  for (const auto& [what, request, expected] : cases) {
    auto got = check_callback_request(request, callback_port, callback_state, callback_issuer);
    // Compares which alternative came back, and stops the test on a mismatch because std::get
    // below would throw on the wrong one.
    ASSERT_EQ(got.index(), expected.index()) << what;
    if (auto* code = std::get_if<CallbackCode>(&expected)) {
      EXPECT_EQ(std::get<CallbackCode>(got).code, code->code) << what;
    }
    if (auto* reject = std::get_if<CallbackReject>(&expected)) {
      EXPECT_EQ(std::get<CallbackReject>(got).status, reject->status) << what;
    }
  }
}

TEST(SignInCallback, the_page_speaks_the_interface_language_and_names_the_variant) {
  // The full markup is compared here and for the English wrong-state page; the other checks look
  // for fragments only.
  EXPECT_EQ(render_sign_in_page(InterfaceLanguage::fr, "Mirola", true),
            "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>Mirola</title><body style=\"font:18px "
            "sans-serif;text-align:center;padding:64px 24px\"><p>Connexion reçue. Revenez à Mirola. Vous pouvez "
            "fermer cet onglet.</p></body></html>");
  EXPECT_NE(render_sign_in_page(InterfaceLanguage::zh_tw, "Mirola", false).find("lang=\"zh-TW\""), std::string::npos);
  EXPECT_NE(render_sign_in_page(InterfaceLanguage::zh_tw, "Mirola", false).find("沒有完成登入"), std::string::npos);
  const auto german = render_sign_in_page(InterfaceLanguage::de, "Mirola", false);
  EXPECT_NE(german.find("lang=\"de\""), std::string::npos) << german;
  EXPECT_NE(german.find("Die Anmeldung wurde nicht abgeschlossen. Kehren Sie zu Mirola zurück"), std::string::npos) << german;
  // The variant's name must reach both the title and the sentence.
  auto page = render_sign_in_page(InterfaceLanguage::en, sign_in_product_name(true), false);
  EXPECT_NE(page.find("<title>Mirola RC</title>"), std::string::npos);
  EXPECT_NE(page.find("Sign-in was not completed. Go back to Mirola RC and try again."), std::string::npos);

  EXPECT_EQ(render_wrong_state_page(InterfaceLanguage::en, "Mirola"),
            "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Mirola</title><body style=\"font:18px "
            "sans-serif;text-align:center;padding:64px 24px\"><p>This sign-in page belongs to another sign-in (perhaps "
            "an old tab). The sign-in that Mirola started is still waiting: finish it in the page Mirola opened, or go "
            "back to Mirola and sign in again.</p></body></html>");
  EXPECT_NE(render_wrong_state_page(InterfaceLanguage::zh_cn, "Mirola").find("仍在等待"), std::string::npos);
  EXPECT_NE(render_wrong_state_page(InterfaceLanguage::zh_tw, "Mirola").find("仍在等待"), std::string::npos);
  EXPECT_NE(render_wrong_state_page(InterfaceLanguage::fr, "Mirola").find("lang=\"fr\""), std::string::npos);
}

// Whether something listens on 127.0.0.1:port.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // A refused connection means that the port is closed; for a listening socket the kernel
  // completes the connection even before accept is called.
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST(SignInFlow, ends_without_a_browser_answer_and_closes_its_port) {
  platform::Credentials secrets(std::make_shared<platform::MemorySecretStore>(), "Tovrinax");
  std::vector<std::string> opened;
  SignInServices services;
  services.secrets = &secrets;
  // A new channel counts as offline, which the first attempt relies on.
  services.net_mode = std::make_shared<net::NetModeChannel>();
  services.open_browser = [&](const std::string& url) -> std::expected<void, std::string> {
    opened.push_back(url);
    return {};
  };
  services.time_limit = std::chrono::milliseconds(300);

  EXPECT_EQ(sign_in_with_browser(services).error(), CloudError::netoff);
  EXPECT_TRUE(opened.empty());

  services.net_mode->set(true);
  EXPECT_EQ(sign_in_with_browser(services).error(), CloudError::login_timeout);
  ASSERT_EQ(opened.size(), 1u);
  auto redirect = find_query_value(opened[0], "redirect_uri");
  ASSERT_TRUE(redirect && redirect->starts_with("http://127.0.0.1:") && redirect->ends_with("/callback")) << opened[0];
  int port = std::stoi(redirect->substr(17));
  EXPECT_FALSE(accepts_connections(port));

  services.open_browser = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no handler"));
  };
  // Fails before the wait loop is reached, so the time limit plays no part.
  EXPECT_EQ(sign_in_with_browser(services).error(), CloudError::login_failed);
  // value() requires the read itself to succeed; the secret inside must be absent, as no attempt
  // got as far as saving.
  EXPECT_FALSE(secrets.read_chunked_secret(account_secret_name).value());
}

// The browser may come back minutes after the sign-in began: its answer page is in the language the
// user switched to meanwhile, not the one the sign-in started in.
TEST(SignInFlow, the_answer_page_speaks_the_language_in_force_when_the_browser_comes_back) {
  platform::Credentials secrets(std::make_shared<platform::MemorySecretStore>(), "Tovrinax");
  auto language = std::make_shared<InterfaceLanguageSetting>();
  language->set(InterfaceLanguage::de);
  // Carries the address from the sign-in's thread to the test. A promise can be set once, so
  // opening the browser twice would throw.
  std::promise<std::string> opened;
  SignInServices services;
  services.secrets = &secrets;
  services.net_mode = std::make_shared<net::NetModeChannel>();
  services.net_mode->set(true);
  services.language = language;
  services.open_browser = [&](const std::string& url) -> std::expected<void, std::string> {
    opened.set_value(url);
    return {};
  };
  // Runs on its own thread because the call blocks until the answer comes. If an assertion below
  // ends the test early, the future's destructor waits for the sign-in, which may then run to its
  // default limit of 300 seconds.
  auto signing_in = std::async(std::launch::async, [&] { return sign_in_with_browser(services); });
  // Waits until the browser would open; the locale is already in the address by then, so the
  // switch to Japanese below can affect only the answer page.
  const auto url = opened.get_future().get();
  EXPECT_EQ(find_query_value(url, "ui_locales"), std::optional<std::string>("de")) << url;  // German signs in on German pages
  language->set(InterfaceLanguage::ja);

  auto redirect = find_query_value(url, "redirect_uri").value_or("");
  const int port = std::stoi(redirect.substr(17));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The state must be the one from the address, or the answer would be the wrong-state page and
  // the sign-in would go on waiting. The order of error and state in the query makes no
  // difference.
  const auto request = "GET /callback?error=access_denied&state=" + find_query_value(url, "state").value_or("") +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  // Reads until the server closes its side, since the answer can arrive in several pieces.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);

  EXPECT_EQ(signing_in.get().error(), CloudError::login_cancelled);
  // Only the end is compared, as the status line and headers come before the page.
  EXPECT_TRUE(answer.ends_with(render_sign_in_page(InterfaceLanguage::ja, "Mirola", false))) << answer;
}

}  // namespace
}  // namespace tovrinax::cloud
