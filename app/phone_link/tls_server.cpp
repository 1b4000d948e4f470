#include "phone_link/tls_server.hpp"

#include "core/log.hpp"
#include "platform/socket_queue.hpp"
#include "records/text_basics.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace tovrinax::phone_link {

using Clock = std::chrono::steady_clock;

PhoneResponse json_response(int status, const std::string& json_text) {
  return PhoneResponse{(status >= 100 && status <= 999) ? status : 500, json_text};
}

PhoneResponse error_response(int status, std::string_view code) {
  std::string body = "{\"code\":\"";
  body.append(code).append("\"}");
  return json_response(status, body);
}

std::expected<int, std::string> bind_phone_listener(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Connections of an earlier run (or of the server just switched off) that the server closed
  // itself linger for a minute in TIME_WAIT; without this they keep the port from a restart. A
  // port another program listens on is still refused.
  const int reuse = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    std::string error = std::strerror(errno);
    close(fd);
    return std::unexpected(error);
  }
  return fd;
}

struct TlsServer::Shared {
  int listener = -1;
  int wake = -1;
  std::shared_ptr<SSL_CTX> tls;
  RequestHandler handler;
  std::function<bool(const std::string&)> admit;
  ServerLimits limits;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable all_closed;
  std::set<int> open;  // sockets of the admitted connections
  std::thread acceptor;
};

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

// One TLS connection on a non-blocking socket, every wait bounded by a deadline.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  bool wait(int ssl_error, Clock::time_point deadline) {
    short events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    for (;;) {
      // Rounded up: the last part of a millisecond is waited for too, so that a wait that ends
      // has always reached its deadline (a caller tells a peer that stalled by that).
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd entry{fd_, events, 0};
      int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) return (entry.revents & (POLLERR | POLLNVAL)) == 0 || (entry.revents & POLLIN);
    }
  }

  bool handshake(Clock::time_point deadline) {
    for (;;) {
      ERR_clear_error();
      int done = SSL_accept(ssl_);
      if (done == 1) return true;
      int error = SSL_get_error(ssl_, done);
      if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !wait(error, deadline)) return false;
    }
  }

  enum class Read { data, end, timeout, error };
  Read read(std::string& into, Clock::time_point deadline) {
    char chunk[65536];
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
        return Read::data;
      }
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return Read::end;
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return Read::error;
      if (!wait(error, deadline)) return Clock::now() >= deadline ? Read::timeout : Read::error;
    }
  }

  // The peer's FIN or reset has arrived; data still waiting to be read does not count.
  bool peer_closed() const {
    pollfd entry{fd_, POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Writes all of `data`, giving up only when the peer has taken nothing for `stall`: a phone on a
  // slow network reads a long meeting to its end.
  bool write_all(std::string_view data, std::chrono::milliseconds stall) {
    auto deadline = Clock::now() + stall;
    while (!data.empty()) {
      ERR_clear_error();
      int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        deadline = Clock::now() + stall;
        continue;
      }
      int error = SSL_get_error(ssl_, n);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
      // The system makes room for more only once much of its queue has gone, which a slow
      // peer takes long for; one that took any of it since the last look is still reading.
      int queued = unsent();
      while (!wait(error, deadline)) {
        const int still = unsent();
        if (Clock::now() < deadline || still < 0 || still >= queued) return false;
        queued = still;
        deadline = Clock::now() + stall;
      }
      // Room was made, so the peer took bytes: the stall counts from now, and the look at the
      // deadline compares the queue with one a whole stall earlier, not with one just filled.
      deadline = Clock::now() + stall;
    }
    return true;
  }

 private:
  // Bytes written to the socket that the peer has not yet acknowledged; -1 when unknown.
  int unsent() const { return platform::unacknowledged_bytes(fd_).value_or(-1); }

  int fd_;
  SSL* ssl_;
};

// The interim answer "100 Continue" to a client that asked for it ("expect: 100-continue") before
// it sends its body: sent once, when the handler first reads the body, so a request refused
// before that gets only its final answer and its body is never sent.
class ContinueAnswer {
 public:
  ContinueAnswer(Connection& connection, bool asked, std::chrono::milliseconds stall)
      : connection_(connection), owed_(asked), stall_(stall) {}
  // False when the answer was owed and could not be sent.
  bool send() {
    if (!owed_) return true;
    owed_ = false;
    return connection_.write_all("HTTP/1.1 100 Continue\r\n\r\n", stall_);
  }

 private:
  Connection& connection_;
  bool owed_;
  std::chrono::milliseconds stall_;
};

// The body of one request: first what already sits in the connection's buffer, then reads, never
// past the announced length.
class LengthBody : public BodyReader {
 public:
  LengthBody(Connection& connection, std::string& buffer, std::uint64_t length, ContinueAnswer& continue_answer)
      : connection_(connection), buffer_(buffer), remaining_(length), continue_answer_(continue_answer) {}

  Piece next(std::chrono::milliseconds wait) override {
    if (failed_) return {Status::error, {}};
    if (remaining_ == 0) return {Status::end, {}};
    if (!continue_answer_.send()) {
      failed_ = true;
      return {Status::error, {}};
    }
    if (buffer_.empty()) {
      auto read = connection_.read(buffer_, Clock::now() + wait);
      if (read == Connection::Read::timeout) {
        failed_ = true;
        return {Status::timeout, {}};
      }
      if (read != Connection::Read::data) {
        failed_ = true;
        return {Status::error, {}};
      }
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
    piece_.assign(buffer_, 0, take);
    buffer_.erase(0, take);
    remaining_ -= take;
    return {Status::data, piece_};
  }

  bool complete() const { return remaining_ == 0 && !failed_; }
  bool peer_closed() override { return connection_.peer_closed(); }

 private:
  Connection& connection_;
  std::string& buffer_;
  std::uint64_t remaining_;
  ContinueAnswer& continue_answer_;
  std::string piece_;
  bool failed_ = false;
};

// A body sent in chunks ("transfer-encoding: chunked"), as a client that does not know the length
// beforehand sends it: each chunk's data reaches the handler as it arrives; chunk extensions and
// trailer fields are read and dropped. Every wait of one `next` counts against its one limit.
class ChunkedBody : public BodyReader {
 public:
  ChunkedBody(Connection& connection, std::string& buffer, ContinueAnswer& continue_answer)
      : connection_(connection), buffer_(buffer), continue_answer_(continue_answer) {}

  Piece next(std::chrono::milliseconds wait) override {
    if (failed_) return {Status::error, {}};
    if (done_) return {Status::end, {}};
    if (!continue_answer_.send()) return fail(Status::error);
    const auto deadline = Clock::now() + wait;
    for (;;) {
      if (stage_ == Stage::data) {
        if (buffer_.empty()) {
          if (auto read = fill(deadline); read != Status::data) return fail(read);
          continue;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        piece_.assign(buffer_, 0, take);
        buffer_.erase(0, take);
        remaining_ -= take;
        if (remaining_ == 0) stage_ = Stage::data_end;
        return {Status::data, piece_};
      }
      auto line_end = buffer_.find("\r\n");
      if (line_end == std::string::npos) {
        // A size line, the line end after a chunk's data or the trailer fields, each bounded.
        const std::size_t limit = stage_ == Stage::trailers ? max_request_head_bytes : 1024;
        if (buffer_.size() > limit || trailer_bytes_ + buffer_.size() > max_request_head_bytes) return fail(Status::error);
        if (auto read = fill(deadline); read != Status::data) return fail(read);
        continue;
      }
      const std::string line = buffer_.substr(0, line_end);
      buffer_.erase(0, line_end + 2);
      if (stage_ == Stage::data_end) {
        if (!line.empty()) return fail(Status::error);
        stage_ = Stage::size_line;
      } else if (stage_ == Stage::size_line) {
        auto size = chunk_size(line);
        if (!size) return fail(Status::error);
        remaining_ = *size;
        stage_ = *size == 0 ? Stage::trailers : Stage::data;
      } else if (line.empty()) {
        done_ = true;
        return {Status::end, {}};
      } else {
        trailer_bytes_ += line.size() + 2;
        if (trailer_bytes_ > max_request_head_bytes) return fail(Status::error);
      }
    }
  }

  bool complete() const { return done_ && !failed_; }
  bool peer_closed() override { return connection_.peer_closed(); }

 private:
  enum class Stage { size_line, data, data_end, trailers };

  // The size at the start of a size line, in hexadecimal digits that fit in 64 bits, followed by
  // nothing, by blanks or by a chunk extension after ";".
  static std::optional<std::uint64_t> chunk_size(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
      const char c = line[digits];
      int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (value < 0) break;
      if (digits == 16) return std::nullopt;
      size = size * 16 + static_cast<std::uint64_t>(value);
    }
    if (digits == 0) return std::nullopt;
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    return size;
  }

  Status fill(Clock::time_point deadline) {
    auto read = connection_.read(buffer_, deadline);
    if (read == Connection::Read::data) return Status::data;
    return read == Connection::Read::timeout ? Status::timeout : Status::error;
  }

  Piece fail(Status status) {
    failed_ = true;
    return {status, {}};
  }

  Connection& connection_;
  std::string& buffer_;
  ContinueAnswer& continue_answer_;
  Stage stage_ = Stage::size_line;
  std::uint64_t remaining_ = 0;
  std::size_t trailer_bytes_ = 0;
  std::string piece_;
  bool failed_ = false;
  bool done_ = false;
};

// A body whose length the head does not tell (no usable "content-length"): nothing is read.
class NoBody : public BodyReader {
 public:
  Piece next(std::chrono::milliseconds) override { return {Status::end, {}}; }
};

// Whether a "connection" field names the option "close", in any letter case and among others
// ("Connection: TE, Close").
bool asks_to_close(const RequestHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name != "connection") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (equal_ignoring_ascii_case(trim_spaces_and_tabs(rest.substr(0, comma)), "close")) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

std::string serialize(const PhoneResponse& response, bool keep_alive) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\ncontent-type: application/json\r\ncache-control: no-store\r\ncontent-length: {}\r\n"
      "connection: {}\r\n\r\n{}",
      response.status, reason_phrase(response.status), response.body.size(), keep_alive ? "keep-alive" : "close",
      response.body);
}

// Serves the connection's requests until one ends it; true when the last was answered without
// being read to its end, so the peer may still be sending.
bool serve_requests(Connection& connection, TlsServer::Shared& shared, const std::string& peer) {
  std::string buffer;
  for (;;) {
    const auto head_deadline = Clock::now() + shared.limits.request_head;
    HeadParse parsed = parse_request_head(buffer);
    while (parsed.status == HeadStatus::incomplete) {
      if (connection.read(buffer, head_deadline) != Connection::Read::data) return false;
      parsed = parse_request_head(buffer);
    }
    const auto stall = shared.limits.write_stall;
    if (parsed.status == HeadStatus::bad) {
      connection.write_all(serialize(error_response(400, "bad"), false), stall);
      return true;
    }
    buffer.erase(0, parsed.consumed);
    const RequestHead& head = parsed.head;
    // A body comes with one plain length or in chunks; one announced both ways, twice, in another
    // coding or by an HTTP/1.0 client is refused rather than guessed at.
    const std::size_t codings = head.count("transfer-encoding");
    const bool chunked = codings == 1 && equal_ignoring_ascii_case(*head.header("transfer-encoding"), "chunked");
    if ((codings > 0 && (!chunked || head.http_1_0 || head.count("content-length") > 0)) ||
        head.count("content-length") > 1) {
      connection.write_all(serialize(error_response(400, "bad"), false), stall);
      return true;
    }
    auto expect = head.header("expect");
    ContinueAnswer continue_answer(connection, !head.http_1_0 && expect && equal_ignoring_ascii_case(*expect, "100-continue"),
                                   stall);
    std::optional<std::uint64_t> length = std::uint64_t{0};
    if (auto declared = head.header("content-length")) length = parse_content_length(*declared);

    PhoneResponse response;
    bool body_done = false;
    if (chunked) {
      ChunkedBody body(connection, buffer, continue_answer);
      response = shared.handler(head, body, peer);
      body_done = body.complete();
    } else if (length) {
      LengthBody body(connection, buffer, *length, continue_answer);
      response = shared.handler(head, body, peer);
      body_done = body.complete();
    } else {
      NoBody body;
      response = shared.handler(head, body, peer);
    }
    bool keep_alive = body_done && !head.http_1_0 && !shared.stopping.load() && !asks_to_close(head);
    if (!connection.write_all(serialize(response, keep_alive), stall)) return false;
    if (!keep_alive) return !body_done;
  }
}

// Reads and drops what the peer still sends after the answer, at most 30 s and until 5 s pass
// without a byte (nginx's lingering close): a phone still sending the body of a request that was
// answered unread (a removed phone's upload, one too large) reads the answer once it has sent
// it, where closing on its unread bytes would reset the connection and lose the answer with it.
void linger(int fd, const std::atomic<bool>& stopping) {
  shutdown(fd, SHUT_WR);
  const auto end = Clock::now() + std::chrono::seconds(30);
  char sink[65536];
  while (!stopping.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(std::min<long long>(left, 5000))) != 1) return;
    if (recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

void serve_phone_connection(std::shared_ptr<TlsServer::Shared> shared, int fd, std::string peer) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a peer gone mid-write is no reason to die
  if (SSL* ssl = SSL_new(shared->tls.get())) {
    if (SSL_set_fd(ssl, fd) == 1) {
      Connection connection(fd, ssl);
      if (connection.handshake(Clock::now() + shared->limits.handshake)) {
        bool unread = false;
        try {
          unread = serve_requests(connection, *shared, peer);
        } catch (const std::exception& error) {
          // A handler that throws ends its connection only.
          LOG_ERROR("app_lib::phone_link::server", "phone link: a request from {} ended its connection: {}", peer,
                    error.what());
        } catch (...) {
          LOG_ERROR("app_lib::phone_link::server", "phone link: a request from {} ended its connection", peer);
        }
        ERR_clear_error();
        SSL_shutdown(ssl);  // the close notification, once, without waiting for the peer's
        if (unread) linger(fd, shared->stopping);
      }
    }
    SSL_free(ssl);
  }
  std::lock_guard lock(shared->mutex);
  shared->open.erase(fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  shared->all_closed.notify_all();
}

std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

void run_phone_link_server(const std::shared_ptr<TlsServer::Shared>& shared) {
  while (!shared->stopping.load()) {
    pollfd entries[2] = {{shared->listener, POLLIN, 0}, {shared->wake, POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    if (shared->stopping.load() || entries[1].revents) break;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(shared->listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        LOG_WARN("app_lib::phone_link::server", "phone link: accept failed: {}", std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      continue;
    }
    std::string text = address_text(peer);
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->admit(text) || shared->open.size() >= shared->limits.max_connections) {
        close(fd);
        continue;
      }
      shared->open.insert(fd);
    }
    try {
      std::thread(serve_phone_connection, shared, fd, std::move(text)).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(shared->mutex);
      shared->open.erase(fd);
      close(fd);
    }
  }
}

}  // namespace

TlsServer::TlsServer(int listener, std::shared_ptr<SSL_CTX> tls, RequestHandler handler,
                     std::function<bool(const std::string&)> admit, ServerLimits limits)
    : shared_(std::make_shared<Shared>()) {
  shared_->listener = listener;
  shared_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  shared_->tls = std::move(tls);
  shared_->handler = std::move(handler);
  shared_->admit = std::move(admit);
  shared_->limits = limits;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) == 0) port_ = ntohs(local.sin_port);
  shared_->acceptor = std::thread(run_phone_link_server, shared_);
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::stop() {
  if (shared_->stopping.exchange(true)) return;
  std::uint64_t one = 1;
  if (write(shared_->wake, &one, sizeof one) < 0) {
    // The loop also wakes on the next connection; nothing else to do.
  }
  if (shared_->acceptor.joinable()) shared_->acceptor.join();
  close(shared_->listener);
  close(shared_->wake);
  std::unique_lock lock(shared_->mutex);
  for (int fd : shared_->open) shutdown(fd, SHUT_RDWR);
  shared_->all_closed.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->open.empty(); });
}

}  // namespace tovrinax::phone_link
