#include "core/http_bridge.hpp"

#include "core/app.hpp"
#include "core/bridge_connections.hpp"
#include "core/elastic_pool.hpp"
#include "core/log.hpp"
#include "core/media_scope.hpp"
#include "core/plugins.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

namespace tovrinax {
namespace {

constexpr std::string_view log_target = "app_lib::bridge";
constexpr std::string_view cookie_name = "tovrinax_token";
constexpr auto ping_interval = std::chrono::seconds(15);
// Each open event stream holds one server thread; the pool leaves room for many windows and
// concurrent calls besides them.
constexpr std::size_t server_threads = 128;
constexpr std::size_t large_answer_bytes = 1 << 20;
// Set by a request whose answer was large, on the thread that served it.
thread_local bool trim_after_this_request = false;
constexpr std::size_t requests_per_connection = 100'000;
constexpr auto read_timeout = std::chrono::seconds(5);
constexpr auto write_timeout = std::chrono::seconds(5);
// How long a server thread that has answered a connection showing the token waits for its next call.
constexpr auto next_call_wait = std::chrono::milliseconds(1);
// A body's first piece up to this size goes out in one send with the answer's head.
constexpr std::size_t joined_body_bytes = 64 * 1024;

// The events sent lately, each with its number: a stream opened again (the browser's reconnect,
// a page back from the browser's back/forward cache) first gets what it missed.
constexpr std::size_t kept_events = 1024;
constexpr std::size_t kept_event_bytes = 4 << 20;
// The event a stream opened again gets first when some of what it missed is no longer kept.
constexpr std::string_view events_lost_event = "bridge-events-lost";

struct SentEvent {
  std::uint64_t id;
  std::string target;  // the window it went to; empty for every window
  std::string message;
};

struct EventStream {
  std::string window;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  bool closed = false;
};

// The head of a request for an allowed recording.
bool is_known_media(MediaScope& scope, std::string_view target) {
  if (!target.starts_with("/media/")) return false;
  target.remove_prefix(7);
  return scope.file_of(target.substr(0, target.find('?'))).has_value();
}

bool same_token(std::string_view given, std::string_view token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  std::string_view rest = header;
  while (!rest.empty()) {
    auto end = rest.find(';');
    auto part = rest.substr(0, end);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// The HTTP library compresses every answer whose type is exactly "application/json" (or any
// "text/" type) with brotli at its top quality whenever the client accepts it, as browsers do:
// several seconds for the pages' script, and work wasted on every answer over loopback. It leaves
// other types and content given through a provider as they are, so the bridge's answers name their
// character set and the pages' files go out through a provider.
constexpr const char* json_type = "application/json; charset=utf-8";

void answer_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(write_json(body), json_type);
}

// Whether an Accept-Encoding header takes brotli: "br" among its codings, without "q=0".
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    auto end = header.find(',');
    auto coding = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    auto parameters = coding.find(';');
    auto name = trim_whitespace(coding.substr(0, parameters));
    if (name != "br") continue;
    if (parameters == std::string_view::npos) return true;
    auto quality = trim_whitespace(coding.substr(parameters + 1));
    if (!quality.starts_with("q=")) return true;
    quality.remove_prefix(2);
    return quality.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void answer_error(httplib::Response& response, int status, std::string_view text) {
  answer_json(response, status, Json{{"ok", false}, {"error", text}});
}

// A call's answer as the server thread waits for it. A command run at once has answered before
// the wait begins, which then makes no system call (a promise's made one for every call).
struct PendingAnswer {
  using Outcome = std::variant<CommandResult, AnswerWriter>;
  std::mutex mutex;
  std::condition_variable given;
  std::optional<Outcome> outcome;
  bool dropped = false;

  // The answer; none when the call was dropped without one.
  std::optional<Outcome> wait() {
    std::unique_lock lock(mutex);
    given.wait(lock, [&] { return outcome || dropped; });
    return std::move(outcome);
  }
};

// Held by the call's responders: the first answer is kept, and the last responder to go without
// one ends the wait.
class AnswerPromise {
 public:
  explicit AnswerPromise(std::shared_ptr<PendingAnswer> pending) : pending_(std::move(pending)) {}
  AnswerPromise(const AnswerPromise&) = delete;
  AnswerPromise& operator=(const AnswerPromise&) = delete;
  ~AnswerPromise() { settle(std::nullopt); }

  void keep(PendingAnswer::Outcome outcome) { settle(std::move(outcome)); }

 private:
  void settle(std::optional<PendingAnswer::Outcome> outcome) {
    {
      std::lock_guard lock(pending_->mutex);
      if (pending_->outcome || pending_->dropped) return;
      if (outcome)
        pending_->outcome = std::move(outcome);
      else
        pending_->dropped = true;
    }
    pending_->given.notify_one();
  }

  std::shared_ptr<PendingAnswer> pending_;
};

// A request refused before its body was read leaves that body on the connection; closing it keeps
// the next request on the same connection from being read out of the leftover bytes.
void refuse(httplib::Response& response, int status, std::string_view reason) {
  answer_error(response, status, reason);
  response.set_header("Connection", "close");
}

// What a request shows of where it comes from and whose it is.
struct CallerMarks {
  std::string host;
  std::string authorization;
  std::string cookie;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;
};

CallerMarks marks_of(const httplib::Request& request) {
  auto optional_header = [&](const char* name) {
    return request.has_header(name) ? std::optional(request.get_header_value(name)) : std::nullopt;
  };
  return {request.get_header_value("Host"), request.get_header_value("Authorization"),
          request.get_header_value("Cookie"), optional_header("Origin"), optional_header("Sec-Fetch-Site")};
}

CallerMarks marks_of(const RequestHead& head) {
  auto text = [&](std::string_view name) { return std::string(head.field(name).value_or("")); };
  auto optional_text = [&](std::string_view name) {
    auto value = head.field(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  return {text("Host"), text("Authorization"), text("Cookie"), optional_text("Origin"), optional_text("Sec-Fetch-Site")};
}

// A connection as the server's request reader sees it: first what the gate already received,
// then the socket.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(BridgeConnection& connection) : connection_(connection) {}
  ~ConnectionStream() override { connection_.buffer.erase(0, offset_); }  // what is left belongs to the next request

  using httplib::Stream::write;

  bool is_readable() const override { return offset_ < connection_.buffer.size() || wait_for(POLLIN, read_timeout); }
  bool is_writable() const override {
    if (!wait_for(POLLOUT, write_timeout)) return false;
    char byte;
    return ::recv(connection_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;  // 0: the client has gone
  }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == connection_.buffer.size()) {
      connection_.buffer.clear();
      offset_ = 0;
      char chunk[16 * 1024];
      for (;;) {
        if (!wait_for(POLLIN, read_timeout)) return -1;
        auto got = ::recv(connection_.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return got;
        connection_.buffer.append(chunk, static_cast<std::size_t>(got));
        break;
      }
    }
    auto n = std::min(size, connection_.buffer.size() - offset_);
    std::memcpy(ptr, connection_.buffer.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  // The server writes an answer's head and then its body. A head that announces a body is held
  // and goes out with the body's first piece: sent apart, the head reached the client as a packet
  // of its own, which woke it once for the head and again for the body.
  ssize_t write(const char* ptr, size_t size) override {
    std::string_view bytes(ptr, size);
    if (note_answer(bytes) && held_.empty() && announces_body(bytes)) {
      held_.assign(bytes);
      return static_cast<ssize_t>(size);
    }
    if (!held_.empty()) {
      if (size <= joined_body_bytes) {
        held_.append(bytes);
        return send_all(std::exchange(held_, {})) ? static_cast<ssize_t>(size) : -1;
      }
      if (!send_all(std::exchange(held_, {}))) return -1;
    }
    return send_all(bytes) ? static_cast<ssize_t>(size) : -1;
  }

  // Sends a head still held (an answer to HEAD, whose body never comes); false when that fails.
  bool flush() { return held_.empty() || send_all(std::exchange(held_, {})); }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!connection_.peer_end) connection_.peer_end = address_of(::getpeername);
    ip = connection_.peer_end->ip;
    port = connection_.peer_end->port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!connection_.local_end) connection_.local_end = address_of(::getsockname);
    ip = connection_.local_end->ip;
    port = connection_.local_end->port;
  }
  socket_t socket() const override { return connection_.fd; }

  // The answer's head says the connection ends, or its status is one after which the rest of the
  // connection cannot be trusted to hold a request.
  bool answer_closes() const { return answer_closes_; }

 private:
  bool wait_for(short events, std::chrono::seconds timeout) const {
    pollfd entry{connection_.fd, events, 0};
    for (;;) {
      int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(timeout).count()));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && (entry.revents & (events | POLLHUP)) != 0;
    }
  }

  // Tries the send first: the socket's buffer has room for an answer almost always, and waiting
  // to be told so first cost a system call for every piece.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(connection_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_for(POLLOUT, write_timeout)) return false;
        continue;
      }
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The connection's two ends are asked for on every request; the system is asked once.
  ConnectionEnd address_of(int (*query)(int, sockaddr*, socklen_t*)) const {
    ConnectionEnd end;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (query(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
      return end;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    end.ip = text;
    end.port = ntohs(address.sin_port);
    return end;
  }

  // The server writes an answer's status line and header fields in one piece, before its body.
  // True for that piece.
  bool note_answer(std::string_view bytes) {
    if (answer_seen_ || !bytes.starts_with("HTTP/1.")) return false;
    if (bytes.size() > 9 && bytes[9] == '1') return false;  // "100 Continue" comes before the answer
    answer_seen_ = true;
    auto head = ascii_lowercase(bytes.substr(0, bytes.find("\r\n\r\n"))) + "\r\n";
    bool protocol_error = head.starts_with("http/1.1 400") || head.starts_with("http/1.1 413") ||
                          head.starts_with("http/1.1 414") || head.starts_with("http/1.1 431");
    answer_closes_ = protocol_error || head.find("\r\nconnection: close\r\n") != std::string::npos;
    auto length = head.find("\r\ncontent-length:");
    announced_body_ = length != std::string::npos &&
                      parse_unsigned<std::size_t>(trim_spaces_and_tabs(std::string_view(head).substr(
                          length + 17, head.find("\r\n", length + 2) - length - 17))).value_or(0) > 0;
    return true;
  }

  // The piece is a whole head (nothing after its blank line) and says a body follows.
  bool announces_body(std::string_view head) const { return announced_body_ && head.ends_with("\r\n\r\n"); }

  BridgeConnection& connection_;
  std::size_t offset_ = 0;
  bool answer_seen_ = false;
  bool answer_closes_ = false;
  bool announced_body_ = false;
  std::string held_;  // the answer's head, until its body's first piece
};

// The media route answers byte ranges itself: the server library would refuse a Range field it
// cannot parse with a bare 416 before any route sees it, where a field the server may ignore
// asks for the whole file. The field of the head waiting in `buffer` is handed on under a name of
// the bridge's own.
constexpr std::string_view media_range_field = "X-Bridge-Media-Range";

void hand_range_to_media_route(std::string& buffer) {
  auto head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  for (auto line = buffer.find("\r\n"); line != std::string::npos && line < head_end; line = buffer.find("\r\n", line + 2)) {
    auto name_start = line + 2;
    auto colon = buffer.find(':', name_start);
    if (colon == std::string::npos || colon > head_end) break;
    std::string_view name(buffer.data() + name_start, colon - name_start);
    if (ascii_lowercase(name) != "range") continue;
    buffer.replace(name_start, name.size(), media_range_field);
    head_end += media_range_field.size() - 5;
  }
}

// The HTTP server with its connections handed to the gate rather than to a thread each.
class BridgeServer final : public httplib::Server {
 public:
  void set_gate(ConnectionGate* gate) { gate_ = gate; }

  // The server listens with a queue of 5 connections: a burst of connections would leave the
  // program's own client waiting for the kernel to retry its handshake, seconds later. A
  // connection is handed over only once its first bytes have come (or after about a second
  // without): the program's own client sends its request at once, so its connection reaches the
  // gate with the token in it, while connections that send nothing wait in the kernel rather
  // than among the gate's silent ones.
  void widen_listen_queue() {
    int seconds = 1;
    ::setsockopt(svr_sock_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    ::listen(svr_sock_, SOMAXCONN);
  }

  // Serves the request whose head waits in the connection's buffer; answers whether the connection
  // may carry another one.
  bool serve(BridgeConnection& connection, bool last) {
    if (connection.head && connection.head->target.starts_with("/media/")) hand_range_to_media_route(connection.buffer);
    ConnectionStream stream(connection);
    bool closed = false;
    bool ok = process_request(stream, last, closed, nullptr);
    ok = stream.flush() && ok;
    return ok && !closed && !last && !stream.answer_closes();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    gate_->admit(sock);
    return true;
  }

  ConnectionGate* gate_ = nullptr;
};

// The accept loop hands each new connection over at once: admitting it only queues it for the gate.
class AdmitAtOnce final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

namespace {

// From the kernel's generator: OpenSSL's would first set up its own generators, about a
// millisecond of the start before the first answer.
std::string random_hex(std::size_t bytes_wanted) {
  std::vector<unsigned char> bytes(bytes_wanted);
  for (std::size_t filled = 0; filled < bytes.size();) {
    auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("no random bytes for the bridge");
    filled += static_cast<std::size_t>(got);
  }
  return lowercase_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string new_bridge_token() { return random_hex(32); }

std::string new_page_host() { return random_hex(16) + ".localhost"; }

bool is_page_host(std::string_view host) {
  constexpr std::string_view suffix = ".localhost";
  if (host.size() != 32 + suffix.size() || !host.ends_with(suffix)) return false;
  for (char c : host.substr(0, 32))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

BridgeAddress parse_bridge_address(std::string_view text) {
  auto space = text.find(' ');
  if (space == std::string_view::npos) return {};
  std::string_view host = text.substr(0, space);
  std::string_view rest = text.substr(space + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  int port = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (error != std::errc() || end != rest.data() + rest.size() || port < 1024 || port > 65535 || !is_page_host(host))
    return {};
  return {std::string(host), port};
}

std::string format_bridge_address(const BridgeAddress& address) {
  return address.page_host + " " + std::to_string(address.port) + "\n";
}

struct HttpBridge::Impl {
  std::shared_ptr<App> app;
  AssetLookup assets;
  LockedPageWords locked_words;
  HttpBridgeInfo info;
  BridgeServer server;
  std::unique_ptr<ConnectionGate> gate;
  std::unique_ptr<ElasticPool> workers;
  std::atomic<bool> stopping = false;
  bool stopped_all = false;
  std::thread thread;
  std::uint64_t sink_id = 0;
  std::mutex streams_mutex;
  std::list<std::shared_ptr<EventStream>> streams;
  std::deque<SentEvent> recent;
  std::size_t recent_bytes = 0;
  std::uint64_t last_event_id = 0;
  std::uint64_t forgotten_through = 0;  // the newest event no longer kept
  bool stopped = false;

  std::string port_suffix() const { return ":" + std::to_string(info.port); }

  bool host_is_ours(const CallerMarks& marks) const {
    auto port = port_suffix();
    return marks.host == "127.0.0.1" + port || marks.host == "localhost" + port || is_page_host(marks);
  }

  // The pages' own host name, made up anew for each run: browsers keep a cookie for the host that
  // set it (whatever the port), so no other local server can be sent the token's cookie unless it
  // is reached by this name, which only the printed address tells.
  bool is_page_host(const CallerMarks& marks) const { return marks.host == info.page_host + port_suffix(); }

  bool carries_token(const CallerMarks& marks) const {
    std::string_view authorization = marks.authorization;
    if (authorization.starts_with("Bearer ") && same_token(authorization.substr(7), info.token)) return true;
    if (!is_page_host(marks)) return false;
    auto cookie = cookie_value(marks.cookie, cookie_name);
    return !cookie.empty() && same_token(cookie, info.token);
  }

  // A request that a browser marks as coming from a page elsewhere is refused even when it carries
  // the cookie.
  bool comes_from_elsewhere(const CallerMarks& marks) const {
    if (marks.origin) {
      auto port = port_suffix();
      const auto& origin = *marks.origin;
      if (origin != "http://127.0.0.1" + port && origin != "http://localhost" + port &&
          origin != "http://" + info.page_host + port)
        return true;
    }
    if (marks.fetch_site && *marks.fetch_site != "same-origin" && *marks.fetch_site != "none") return true;
    return false;
  }

  bool admitted(const CallerMarks& marks) const {
    return host_is_ours(marks) && !comes_from_elsewhere(marks) && carries_token(marks);
  }

  // A page, never the API's raw answer, for a browser that opens a page address without the token:
  // the API's own paths keep their JSON answers, which the pages read.
  static bool is_page_address(const httplib::Request& request) {
    return (request.method == "GET" || request.method == "HEAD") && !request.path.starts_with("/ipc/");
  }

  httplib::Server::HandlerResponse show_locked_page(const httplib::Request& request, httplib::Response& response,
                                                    bool earlier_key) {
    auto words = locked_words ? locked_words(request.get_header_value("Accept-Language"), earlier_key)
                              : LockedPage{"en", "Mirola", "Open the address Mirola printed when it started."};
    response.status = 401;
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.set_content(
        "<!doctype html>\n<html lang=\"" + html_escaped(words.language) + "\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" + html_escaped(words.title) +
            "</title><style>body{font-family:system-ui,sans-serif;max-width:36rem;margin:4rem auto;padding:0 1rem;"
            "line-height:1.5;color:#1f2937}</style></head>\n<body><h1>" + html_escaped(words.title) + "</h1><p>" +
            html_escaped(words.text) + "</p></body></html>\n",
        "text/html; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }

  httplib::Server::HandlerResponse guard(const httplib::Request& request, httplib::Response& response) {
    auto marks = marks_of(request);
    if (!host_is_ours(marks)) {
      refuse(response, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A recording is fetched by the pages' media player, which sends no cookie from the custom
    // scheme's pages: the file's own token in the path is its only key, and it opens nothing else.
    if (request.path.starts_with("/media/")) {
      if (request.method != "GET" && request.method != "HEAD") {
        refuse(response, 405, "method not allowed");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (comes_from_elsewhere(marks)) {
      refuse(response, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The printed address carries the token once; the answer moves it into a cookie of the pages'
    // own host. Reached under another name, the address first leads there.
    if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
      // The address an earlier run printed.
      if (!same_token(request.get_param_value("token"), info.token)) return show_locked_page(request, response, true);
      if (!is_page_host(marks)) {
        response.set_redirect(info.url + "/?token=" + info.token, 302);
        return httplib::Server::HandlerResponse::Handled;
      }
      response.set_header("Set-Cookie",
                          std::string(cookie_name) + "=" + info.token + "; HttpOnly; SameSite=Strict; Path=/");
      response.set_redirect("/index.html", 302);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!carries_token(marks)) {
      if (is_page_address(request))
        return show_locked_page(request, response,
                                !marks.authorization.empty() || !cookie_value(marks.cookie, cookie_name).empty());
      refuse(response, 401, "unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void handle_invoke(const httplib::Request& request, httplib::Response& response) {
    // Only JSON: a form or text/plain post is what another page could send without asking first.
    if (!request.get_header_value("Content-Type").starts_with("application/json"))
      return answer_error(response, 415, "the body must be application/json");
    CommandRequest call;
    try {
      call = read_call(request.body);
    } catch (const std::exception& error) {
      return answer_error(response, 400, error.what());
    }
    auto pending = std::make_shared<PendingAnswer>();
    {
      // Only the responders keep the promise: a call dropped unanswered then ends the wait.
      auto promise = std::make_shared<AnswerPromise>(pending);
      call.respond = [promise](CommandResult value) { promise->keep(std::move(value)); };
      call.respond_in_pieces = [promise](AnswerWriter writer) { promise->keep(std::move(writer)); };
    }
    app->wait_until_started();
    invoke(std::move(call), *app);
    auto outcome = pending->wait();
    if (!outcome) return answer_error(response, 500, "the call ended without an answer");
    if (auto* writer = std::get_if<AnswerWriter>(&*outcome)) return send_in_pieces(response, std::move(*writer));
    answer_json(response, 200, call_answer(std::move(std::get<CommandResult>(*outcome))));
    if (response.body.size() >= large_answer_bytes) trim_after_this_request = true;
  }

  // The answer goes out while it is written, in chunks: neither the whole text nor the rows it
  // was written from are held at once.
  static void send_in_pieces(httplib::Response& response, AnswerWriter writer) {
    response.status = 200;
    response.set_chunked_content_provider(
        json_type, [writer = std::move(writer)](std::size_t, httplib::DataSink& sink) {
          std::size_t sent = 0;
          try {
            bool complete = write_call_answer(writer, [&](std::string_view piece) {
              sent += piece.size();
              return sink.write(piece.data(), piece.size());
            });
            if (sent >= large_answer_bytes) trim_after_this_request = true;
            if (!complete) return false;
          } catch (const std::exception& error) {
            LOG_ERROR(log_target, "An answer failed after {} bytes had been sent: {}", sent, error.what());
            return false;
          }
          sink.done();
          return true;
        });
  }

  // The number of the last event a stream opened again had: the browser's own reconnect says it
  // in Last-Event-ID, a page that opens its stream anew in the address.
  static std::optional<std::uint64_t> had_until(const httplib::Request& request) {
    auto text = request.has_header("Last-Event-ID") ? request.get_header_value("Last-Event-ID")
                                                    : request.has_param("since") ? request.get_param_value("since") : "";
    std::uint64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
  }

  void handle_events(const httplib::Request& request, httplib::Response& response) {
    auto stream = std::make_shared<EventStream>();
    stream->window = request.has_param("window") ? request.get_param_value("window") : "main";
    auto had = had_until(request);
    {
      std::lock_guard lock(streams_mutex);
      if (stopped) {
        response.status = 503;
        return;
      }
      // Under the lock that sending takes: nothing is sent twice or between the two.
      if (had && *had <= last_event_id) {
        if (*had < forgotten_through)
          stream->pending.push_back(event_message(std::nullopt, std::string(events_lost_event), nullptr));
        for (const auto& sent : recent)
          if (sent.id > *had && (sent.target.empty() || sent.target == stream->window)) stream->pending.push_back(sent.message);
      }
      streams.push_back(stream);
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          if (stream->pending.empty() && !stream->closed) {
            if (!stream->wake.wait_for(lock, ping_interval, [&] { return !stream->pending.empty() || stream->closed; })) {
              lock.unlock();
              return sink.write(": ping\n\n", 8);
            }
          }
          if (stream->closed) {
            sink.done();
            return true;
          }
          std::string out;
          while (!stream->pending.empty()) {
            out += stream->pending.front();
            stream->pending.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
          std::lock_guard lock(streams_mutex);
          streams.remove(stream);
        });
  }

  static std::string event_message(std::optional<std::uint64_t> id, const std::string& event, const Json& payload) {
    auto data = "data: " + write_json(Json{{"event", event}, {"payload", payload}}) + "\n\n";
    return id ? "id: " + std::to_string(*id) + "\n" + data : data;
  }

  // Answers the open streams of the target's pages it was handed to.
  std::size_t deliver(const std::string& target, const std::string& event, const Json& payload) {
    std::lock_guard lock(streams_mutex);
    auto id = ++last_event_id;
    auto message = event_message(id, event, payload);
    recent.push_back({id, target, message});
    recent_bytes += message.size();
    while (recent.size() > kept_events || recent_bytes > kept_event_bytes) {
      recent_bytes -= recent.front().message.size();
      forgotten_through = recent.front().id;
      recent.pop_front();
    }
    std::size_t reached = 0;
    for (const auto& stream : streams) {
      if (!target.empty() && stream->window != target) continue;
      {
        std::lock_guard stream_lock(stream->mutex);
        if (stream->closed) continue;
        stream->pending.push_back(message);
      }
      stream->wake.notify_one();
      ++reached;
    }
    return reached;
  }

  void handle_asset(const httplib::Request& request, httplib::Response& response) {
    std::string path = request.path == "/" ? "/index.html" : request.path;
    // A browser takes the file as the program carries it, compressed; anyone else gets it unpacked.
    bool packed_taken = accepts_brotli(request.get_header_value("Accept-Encoding"));
    auto asset = assets ? assets(path, packed_taken) : std::nullopt;
    if (!asset) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    if (asset->mime.starts_with("text/html"))
      response.set_header("Content-Security-Policy", app->config().content_security_policy);
    response.status = asset->status;
    // The scripts, style sheets and fonts the pages load are named by their content's hash, so a
    // name never stands for other bytes: the window keeps them (and the compiled scripts) across
    // page loads instead of fetching, unpacking and compiling the same 3 MB script on every one.
    // The pages themselves name the files of the program that serves them and are asked for again.
    if (asset->status == 200 && path.starts_with("/assets/"))
      response.set_header("Cache-Control", "public, max-age=31536000, immutable");
    response.set_header("Vary", "Accept-Encoding");
    auto body = std::make_shared<std::string>();
    std::string_view sent;
    if (!asset->brotli.empty() && packed_taken) {
      response.set_header("Content-Encoding", "br");
      sent = asset->brotli;
    } else {
      *body = std::move(asset->body);
      sent = *body;
    }
    response.set_content_provider(
        sent.size(), asset->mime, [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(sent.data() + offset, std::min(length, sent.size() - offset));
        });
  }

  // An allowed recording, whole or by the byte range asked (the server answers 206 or 416).
  void handle_media(const httplib::Request& request, httplib::Response& response) {
    auto file = media_scope(*app).file_of(request.matches[1].str());
    std::error_code error;
    auto size = file ? std::filesystem::file_size(*file, error) : 0;
    if (!file || error) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    auto stream = std::make_shared<std::ifstream>(*file, std::ios::binary);
    if (!*stream) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("Cache-Control", "no-store");
    // The range is answered here, whole: the server's own range handling would announce one
    // length and send another near the end of the file, and add its own Content-Range to a 416
    // (the field reaches this route under the bridge's own name, see hand_range_to_media_route).
    const std::string range_field(media_range_field);
    auto range = resolve_media_range(request.has_header(range_field.c_str())
                                         ? std::optional<std::string_view>(request.get_header_value(range_field.c_str()))
                                         : std::nullopt,
                                     size);
    if (range.kind == MediaRange::Kind::unsatisfiable) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content("range not satisfiable", "text/plain");
      return;
    }
    std::uintmax_t start = 0;
    std::uintmax_t length = size;
    if (range.kind == MediaRange::Kind::part) {
      start = range.first;
      length = range.length;
      response.status = 206;
      response.set_header("Content-Range", fmt::format("bytes {}-{}/{}", start, start + length - 1, size));
    }
    if (length == 0) {
      response.set_content(std::string(), media_type_of(*file));
      return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(length), media_type_of(*file),
        [stream, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          stream->clear();
          stream->seekg(static_cast<std::streamoff>(start + offset));
          while (length > 0) {
            auto want = std::min(length, sizeof buffer);
            stream->read(buffer, static_cast<std::streamsize>(want));
            auto got = static_cast<std::size_t>(stream->gcount());
            if (got == 0) return false;  // the file shrank under us
            if (!sink.write(buffer, got)) return false;
            length -= got;
          }
          return true;
        });
  }

  // Requests of a connection on a server thread; the connection then goes back to the gate. A
  // connection that showed the token is watched a moment longer on the same thread: the program's
  // own client often calls again at once, and its next request then needs no hand-over from the
  // gate's thread to a server thread, which took longer than most answers.
  void serve(ConnectionPtr connection) {
    workers->post([this, connection] {
      for (;;) {
        bool stranger = !connection->head_trusted;
        bool keep = !stopping && server.serve(*connection, ++connection->served >= requests_per_connection);
        // The memory a large answer took (rows, JSON, the body) is free now; handing it back to the
        // system keeps the program's size from staying at its largest answer.
        if (std::exchange(trim_after_this_request, false)) ::malloc_trim(0);
        if (stranger) gate->served_stranger();
        connection->head.reset();
        if (!keep || stranger || stopping || !gate->next_head_carries_token(*connection, next_call_wait)) {
          gate->give_back(connection, !keep);
          return;
        }
      }
    });
  }

  void close_streams() {
    std::lock_guard lock(streams_mutex);
    stopped = true;
    for (const auto& stream : streams) {
      {
        std::lock_guard stream_lock(stream->mutex);
        stream->closed = true;
      }
      stream->wake.notify_all();
    }
  }
};

std::unique_ptr<HttpBridge> HttpBridge::start(std::shared_ptr<App> app, AssetLookup assets, const BridgeAddress& earlier,
                                              LockedPageWords locked_words) {
  auto bridge = std::unique_ptr<HttpBridge>(new HttpBridge());
  auto& impl = *(bridge->impl_ = std::make_unique<Impl>());
  impl.app = std::move(app);
  impl.assets = std::move(assets);
  impl.locked_words = std::move(locked_words);
  impl.info.token = new_bridge_token();
  impl.info.page_host = is_page_host(earlier.page_host) ? earlier.page_host : new_page_host();
  BridgeLimits limits;
  // The gate keeps thousands of silent connections, a descriptor each: a desktop session lets a
  // program open 1024 files until it asks for more, up to the session's hard limit.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    auto wanted = std::min<rlim_t>(files.rlim_max, 65536);
    if (files.rlim_cur < wanted) {
      rlimit raised{wanted, files.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    limits.silent_connections = std::min<std::size_t>(limits.silent_connections, files.rlim_cur / 4);
  }
  // Each open event stream holds a thread; the threads are started as connections arrive.
  impl.workers = std::make_unique<ElasticPool>(ElasticPoolOptions{.thread_name = "tovrinax-http", .max_threads = server_threads});
  impl.gate = std::make_unique<ConnectionGate>(
      limits,
      [&impl](const RequestHead& head) {
        // The printed address carries the token in its query: the browser's first request is no stranger's.
        auto marks = marks_of(head);
        return impl.admitted(marks) || (impl.host_is_ours(marks) && is_known_media(media_scope(*impl.app), head.target)) ||
               (impl.host_is_ours(marks) && head.method == "GET" && head.target.starts_with("/?token=") &&
                same_token(std::string_view(head.target).substr(8), impl.info.token));
      },
      [&impl](ConnectionPtr connection) { impl.serve(std::move(connection)); });
  impl.server.set_gate(impl.gate.get());
  impl.server.new_task_queue = [] { return new AdmitAtOnce(); };
  impl.server.set_keep_alive_max_count(requests_per_connection);  // as the answers' Keep-Alive header says
  impl.server.set_payload_max_length(limits.max_body);
  impl.server.set_read_timeout(read_timeout);
  impl.server.set_write_timeout(write_timeout);
  // The pages' host name stays with them: no address of theirs goes out in a Referer.
  impl.server.set_default_headers({{"Referrer-Policy", "no-referrer"}});
  impl.server.set_pre_routing_handler(
      [&impl](const httplib::Request& request, httplib::Response& response) { return impl.guard(request, response); });
  impl.server.Post("/ipc/invoke", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_invoke(request, response);
  });
  impl.server.Get("/ipc/events", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_events(request, response);
  });
  impl.server.Get(R"(/media/([0-9a-f]{64}))", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_media(request, response);
  });
  impl.server.Get(R"(/.*)", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_asset(request, response);
  });
  // The library's default would also set SO_REUSEPORT, letting a second program listen on the same
  // port and take a share of our connections. SO_REUSEADDR alone still lets a restarted run take its
  // port back while old connections linger.
  impl.server.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The earlier port keeps the pages' origin; taken by another program, a free one serves instead.
  int port = earlier.port > 0 && impl.server.bind_to_port("127.0.0.1", earlier.port) ? earlier.port : 0;
  if (port <= 0) port = impl.server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind the loopback bridge");
  impl.server.widen_listen_queue();
  impl.info.port = port;
  impl.info.url = "http://" + impl.info.page_host + ":" + std::to_string(port);
  media_scope(*impl.app).set_origin("http://127.0.0.1:" + std::to_string(port));
  impl.sink_id = impl.app->events().add_window_sink(
      [&impl](const std::string& target, const std::string& event, const Json& payload) {
        return impl.deliver(target, event, payload);
      });
  impl.gate->start();
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // The socket listens already (a connection waits in its queue); this only waits for the server's
  // loop to begin, so that a stop can end it. That takes microseconds, and the start goes on from
  // here to the first answer: yield to the new thread rather than sleep a whole millisecond.
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !impl.server.is_running() && std::chrono::steady_clock::now() < limit;)
    std::this_thread::yield();
  // Not the pages' host name: like the token, it is what keeps the cookie from other servers.
  LOG_INFO(log_target, "Bridge listening on 127.0.0.1:{}", impl.info.port);
  return bridge;
}

const HttpBridgeInfo& HttpBridge::info() const { return impl_->info; }

void HttpBridge::stop() {
  // Also after a start that failed half-way: the server threads must be joined before they go.
  if (!impl_ || std::exchange(impl_->stopped_all, true)) return;
  if (impl_->sink_id) impl_->app->events().remove_window_sink(impl_->sink_id);
  impl_->stopping = true;
  impl_->close_streams();
  impl_->gate->stop();
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
  impl_->workers->shutdown(true);
}

HttpBridge::~HttpBridge() { stop(); }

}  // namespace tovrinax
