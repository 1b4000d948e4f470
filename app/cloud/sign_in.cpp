/*
 * Signs the user in through the browser with an authorization code and PKCE. The calling thread
 * opens a loopback port, hands the browser the authorization address and sits in a poll loop,
 * while each accepted connection is answered on its own detached thread. Those threads pass a code
 * or a refusal back through a shared, mutex-guarded slot, whose pipe wakes the loop. The loop ends
 * on an outcome, a cancel or the deadline. The account is saved only after the ID token's
 * signature and claims have passed.
 */
#include "cloud/sign_in.hpp"

#include "cloud/id_token.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "net/net_mode.hpp"
#include "net/url.hpp"
#include "platform/secret_store.hpp"
#include "platform/unique_fd.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tovrinax::cloud {

// One sign-in's cancellation: a flag and a pipe whose read end wakes the waiting loop.
class SignInToken {
 public:
  // Both ends are non-blocking, so cancel() can't hang on a full pipe, and close-on-exec, so a
  // program the app starts doesn't inherit them.
  SignInToken() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the sign-in");
    read_end_ = std::make_unique<platform::UniqueFd>(ends[0]);
    write_end_ = std::make_unique<platform::UniqueFd>(ends[1]);
  }
  // The flag is set before the byte is written, so a loop woken by the pipe already sees it.
  // Nothing reads the byte back: the read end stays readable, and a cancel that comes before the
  // poll still ends it at once.
  void cancel() {
    cancelled_ = true;
    (void)!::write(write_end_->get(), "c", 1);
  }
  bool cancelled() const { return cancelled_; }
  int wake_fd() const { return read_end_->get(); }

 private:
  std::atomic<bool> cancelled_{false};
  std::unique_ptr<platform::UniqueFd> read_end_;
  std::unique_ptr<platform::UniqueFd> write_end_;
};

namespace {

constexpr std::string_view sign_in_target = "app_lib::cloud::auth";
constexpr std::string_view commands_target = "app_lib::cloud::commands";
constexpr std::size_t max_head_bytes = 8192;
// Covers the whole head, not each read, so a client that sends a byte at a time can't hold its
// thread longer.
constexpr auto head_time_limit = std::chrono::seconds(5);

using Fd = platform::UniqueFd;

// The attempt's outcome slot: the first outcome a connection forwards, while the attempt listens.
struct OutcomeSlot {
  std::mutex mutex;
  // Cleared when the attempt stops waiting; an answer that comes later is dropped.
  bool listening = true;
  std::optional<CallbackCheck> outcome;
  std::shared_ptr<SignInToken> wake;  // written to when an outcome arrives
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns '+' into a space and %XX into one byte: %2F gives 2 * 16 + 15 = 47, a slash. An escape
// that is cut short or has a wrong digit passes through unchanged, so "100%" stays "100%".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The request head: bytes up to and including the first blank line (and whatever came with it);
// none on end of stream, error, time-out, more than 8192 bytes or text that is not UTF-8.
std::optional<std::string> read_callback_request_head(int fd) {
  auto deadline = std::chrono::steady_clock::now() + head_time_limit;
  std::string bytes;
  char buffer[1024];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    // Checked before appending, so the text stays within the limit: 8000 bytes held and 300 more
    // make 8300, over 8192, and the connection is dropped without an answer.
    if (bytes.size() + static_cast<std::size_t>(got) > max_head_bytes) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > 3 && bytes.find("\r\n\r\n") != std::string::npos) {
      if (!valid_utf8(bytes)) return std::nullopt;
      return bytes;
    }
  }
}

void write_callback_answer(int fd, int status, std::string_view body) {
  auto answer = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n{}",
      status, status == 200 ? "OK" : "Error", body.size(), body);
  std::string_view rest = answer;
  while (!rest.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a connection the browser has already closed into an error return; without it SIGPIPE would
    // by default end the process.
    auto sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd, SHUT_WR);
}

// Runs on a detached thread that can outlive the sign-in, so it holds its own copies of the
// strings and shares ownership of the setting and the slot. product is only a view and must point
// to text that lives as long as the program, as the literals from sign_in_product_name do.
void serve_sign_in_callback(int raw_fd, std::uint16_t port, std::string state, std::string issuer,
                            std::string_view product, std::shared_ptr<const InterfaceLanguageSetting> setting,
                            std::shared_ptr<OutcomeSlot> slot) {
  Fd connection(raw_fd);
  auto head = read_callback_request_head(connection.get());
  if (!head) return;
  auto checked = check_callback_request(*head, port, state, issuer);
  // A reject leaves the slot alone: a stray request, such as one for /favicon.ico, gets its status
  // and the sign-in waits on.
  if (auto* reject = std::get_if<CallbackReject>(&checked)) {
    write_callback_answer(connection.get(), reject->status, "");
    return;
  }
  const InterfaceLanguage language = setting->get();
  if (std::holds_alternative<CallbackWrongState>(checked)) {
    // Not this sign-in's answer: whoever sent it is told so, and the sign-in waits on for its own.
    LOG_WARN(sign_in_target, "A sign-in callback carried the state of another sign-in; still waiting for this one's");
    write_callback_answer(connection.get(), 400, render_wrong_state_page(language, product));
    return;
  }
  // The page goes out before the outcome is handed over, so the browser doesn't wait for the token
  // exchange. It can thus say that the redirect was received, not that the sign-in succeeded.
  write_callback_answer(connection.get(), 200, render_sign_in_page(language, product, std::holds_alternative<CallbackCode>(checked)));
  std::lock_guard lock(slot->mutex);
  if (!slot->listening || slot->outcome) return;
  slot->outcome = std::move(checked);
  slot->wake->cancel();
}

struct Listener {
  Fd fd;
  std::uint16_t port = 0;
};

// Binds to port 0, which lets the system pick a free port, and then reads the chosen one back with
// getsockname for the redirect address. Only this computer can reach a loopback address.
std::optional<Listener> bind_loopback_listener() {
  Listener listener;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  Fd owned(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  listener.port = ntohs(address.sin_port);
  std::swap(listener.fd, owned);
  return listener;
}

enum class WaitEnd { cancelled, timed_out, outcome };

std::string sign_in_page_html(std::string_view lang, std::string_view product, std::string_view message) {
  return fmt::format(
      "<!doctype html><html lang=\"{}\"><meta charset=\"utf-8\"><title>{}</title><body style=\"font:18px "
      "sans-serif;text-align:center;padding:64px 24px\"><p>{}</p></body></html>",
      lang, product, message);
}

}  // namespace

// Decodes names as well as values. An absent name gives none, but a name without '=' gives an
// empty string: in "?a=1&b#x", b is empty and c is none. A '#' ends the query.
std::optional<std::string> find_query_value(std::string_view url, std::string_view name) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The order of the checks decides the answer. Method, path, Host and URL come first; the state
// comes before iss, error and code, so a redirect of another sign-in that carries an error can't
// end this one.
CallbackCheck check_callback_request(std::string_view request, std::uint16_t port, std::string_view state,
                                     std::string_view issuer) {
  auto line_end = request.find("\r\n");
  auto request_line = request.substr(0, line_end);
  auto space = request_line.find(' ');
  auto method = request_line.substr(0, space);
  if (method != "GET") return CallbackReject{405};
  if (space == std::string_view::npos) return CallbackReject{404};
  auto target = request_line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  // Takes the exact path or one followed by '?'; /callback/ and /callbacks get 404.
  if (target != "/callback" && !target.starts_with("/callback?")) return CallbackReject{404};
  auto expected_host = fmt::format("127.0.0.1:{}", port);
  std::optional<std::string_view> host;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : request.substr(line_end + 2);
  while (!rest.empty() && !host) {
    auto end = rest.find("\r\n");
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    // A colon at index 4 means a four-letter name, so substr(5) starts right after it. The first
    // Host line ends the search.
    if (colon == 4 && equal_ignoring_ascii_case(line.substr(0, 4), "host")) host = trim_whitespace(line.substr(5));
  }
  if (!host || *host != expected_host) return CallbackReject{400};
  auto url = fmt::format("http://{}{}", expected_host, target);
  if (!net::parse_url(url)) return CallbackReject{400};
  auto given_state = find_query_value(url, "state");
  if (!given_state || *given_state != state) return CallbackWrongState{};
  if (auto iss = find_query_value(url, "iss"); iss && *iss != issuer) return CallbackReject{400};
  if (find_query_value(url, "error")) return CallbackRefused{};
  auto code = find_query_value(url, "code");
  if (!code || code->empty()) return CallbackReject{400};
  return CallbackCode{std::move(*code)};
}

namespace {

enum class PageMessage { received, refused, wrong_state };

// The callback page in an interface language, its texts from the message catalogue.
std::string render_page(InterfaceLanguage language, std::string_view given_product, PageMessage message) {
  std::string product(given_product);
  auto key = message == PageMessage::received  ? "signIn.received"
             : message == PageMessage::refused ? "signIn.refused"
                                               : "signIn.wrongState";
  return sign_in_page_html(interface_language_code(language), product, lookup_message(language, key, {{"product", product}}));
}

}  // namespace

std::string_view sign_in_product_name(bool release_candidate) { return release_candidate ? "Mirola RC" : "Mirola"; }

std::string render_sign_in_page(InterfaceLanguage language, std::string_view product, bool received) {
  return render_page(language, product, received ? PageMessage::received : PageMessage::refused);
}

std::string render_wrong_state_page(InterfaceLanguage language, std::string_view product) {
  return render_page(language, product, PageMessage::wrong_state);
}

void cancel_pending_sign_in(PendingSignIn& pending) {
  std::shared_ptr<SignInToken> token;
  {
    std::lock_guard lock(pending.mutex);
    // Taken out under the lock, so a second call finds nothing; the cancel itself runs after the
    // lock is released.
    token = std::exchange(pending.token, nullptr);
  }
  if (token) token->cancel();
}

std::expected<std::string, CloudError> sign_in_with_browser(const SignInServices& services) {
  // Checked before the pending token is replaced, so a try made offline doesn't end a sign-in that
  // is already running.
  if (!net::read_net_mode(services.net_mode)) return std::unexpected(CloudError::netoff);
  auto token = std::make_shared<SignInToken>();
  {
    std::shared_ptr<SignInToken> old;
    {
      std::lock_guard lock(services.pending->mutex);
      old = std::exchange(services.pending->token, token);
    }
    if (old) old->cancel();
  }
  auto issuer = resolve_cloud_endpoints(services.release_candidate).issuer;
  auto listener = bind_loopback_listener();
  if (!listener) return std::unexpected(CloudError::login_failed);
  auto redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port);
  // Three separate random values: the verifier stays here until the token request while only its
  // challenge goes through the browser, the state ties the redirect to this attempt, and the nonce
  // ties the ID token to it.
  auto code_verifier = random_url_token();
  auto state = random_url_token();
  auto nonce = random_url_token();
  auto challenge = pkce_challenge(code_verifier);
  auto locale = sign_in_locale(services.language->get());
  auto address = TRY(build_authorization_url({.issuer = issuer,
                                              .redirect_uri = redirect_uri,
                                              .state = state,
                                              .nonce = nonce,
                                              .code_challenge = challenge,
                                              .locale = locale}));
  if (auto opened = services.open_browser(address); !opened) {
    LOG_WARN(commands_target, "The browser could not be opened for the sign-in");
    return std::unexpected(CloudError::login_failed);
  }

  auto slot = std::make_shared<OutcomeSlot>();
  // A separate token from the user's cancel, so an arriving outcome doesn't look like a
  // cancellation.
  slot->wake = std::make_shared<SignInToken>();
  auto deadline = std::chrono::steady_clock::now() + services.time_limit;
  auto wait_end = WaitEnd::timed_out;
  while (true) {
    if (token->cancelled()) {
      wait_end = WaitEnd::cancelled;
      break;
    }
    {
      std::lock_guard lock(slot->mutex);
      if (slot->outcome) {
        wait_end = WaitEnd::outcome;
        break;
      }
    }
    // Rounded up, so a remainder of 0.4 ms polls for 1 ms instead of ending before the deadline.
    // Each poll is capped at 60 s, so a limit of 300 s takes several rounds.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting[3] = {{listener->fd.get(), POLLIN, 0}, {token->wake_fd(), POLLIN, 0}, {slot->wake->wake_fd(), POLLIN, 0}};
    int ready = ::poll(waiting, 3, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    // Only a new connection needs work here. A cancel or an outcome makes the loop go round, and
    // the checks at its top deal with it.
    if (ready <= 0 || !(waiting[0].revents & POLLIN)) continue;
    int connection = ::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::thread(serve_sign_in_callback, connection, listener->port, state, issuer,
                sign_in_product_name(services.release_candidate), services.language, slot)
        .detach();
  }
  // Closes the port before the token requests, as the attempt takes one outcome and no more.
  listener->fd.reset();
  std::optional<CallbackCheck> outcome;
  {
    std::lock_guard lock(slot->mutex);
    slot->listening = false;
    outcome = std::move(slot->outcome);
  }
  if (wait_end == WaitEnd::cancelled) return std::unexpected(CloudError::login_cancelled);
  if (wait_end == WaitEnd::timed_out) return std::unexpected(CloudError::login_timeout);
  auto* code = std::get_if<CallbackCode>(&*outcome);
  // The slot takes just a code or a refusal, so no code here means a refusal.
  if (!code) return std::unexpected(CloudError::login_cancelled);

  // The redirect address must be the same string as in the authorization request, and the verifier
  // lets the server recompute the challenge it got there.
  auto tokens = request_cloud_tokens(services.net_mode, issuer, {{"grant_type", "authorization_code"},
                                              {"client_id", std::string(client_id)},
                                              {"code", code->code},
                                              {"redirect_uri", redirect_uri},
                                              {"code_verifier", code_verifier}});
  if (!tokens) {
    auto error = tokens.error();
    return std::unexpected(error == CloudError::offline || error == CloudError::netoff ? error
                                                                                      : CloudError::login_failed);
  }
  if (!tokens->id_token || !tokens->refresh_token) return std::unexpected(CloudError::login_failed);
  // The claims count only once the token is known to come from the server's own keys.
  if (auto signed_by_server = verify_id_token_signature(services.net_mode, *services.key_sets, *tokens->id_token, issuer); !signed_by_server) {
    auto error = signed_by_server.error();
    bool kept = error == CloudError::offline || error == CloudError::netoff || error == CloudError::login_unverified;
    return std::unexpected(kept ? error : CloudError::login_failed);
  }
  auto email = check_id_token(*tokens->id_token, issuer, nonce, static_cast<std::int64_t>(std::time(nullptr)));
  if (!email) return std::unexpected(CloudError::login_failed);
  {
    auto& cache = *services.access_token;
    auto lock = cache.lock();
    // The token requests above aren't given the cancel token, so a cancel that came during them is
    // honoured here, before anything is saved.
    if (token->cancelled()) return std::unexpected(CloudError::login_cancelled);
    TRY(save_online_account(*services.secrets, {issuer, *tokens->refresh_token, *email}));
    cache.entry() = cached_access_token_from(*tokens);
    LOG_INFO(sign_in_target, "Signed in to the online account");
  }
  // Called after the cache lock is released, so the callback can take that lock itself.
  if (services.signed_in) services.signed_in();
  return *email;
}

}  // namespace tovrinax::cloud
