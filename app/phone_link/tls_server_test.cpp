#include "phone_link/tls_server.hpp"

#include "phone_link/certificate.hpp"
#include "testing/slowdown.hpp"
#include "testing/wait_until.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fmt/format.h>

#include <future>
#include <optional>
#include <thread>

namespace tovrinax::phone_link {
namespace {

using namespace std::chrono_literals;

// A connection to the server at `port` on 127.0.0.1, with a receive buffer of `receive_window`
// bytes when one is given; -1 when it is refused.
int connect_to(std::uint16_t port, std::optional<int> receive_window = std::nullopt) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_window) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receive_window, sizeof *receive_window);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on 127.0.0.1 at a port the system picks: the tests reach nothing but this
// computer's loopback address.
int loopback_listener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed the connection within `wait` (without sending anything).
bool closed_within(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(wait.count())) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

class PhoneTlsServer : public ::testing::Test {
 protected:
  void start(ServerLimits limits, bool admit = true) {
    auto certificate = generate_phone_certificate(std::chrono::system_clock::now());
    ASSERT_TRUE(certificate);
    auto tls = build_tls_config(certificate->cert_der, certificate->key_pkcs8);
    ASSERT_TRUE(tls);
    int listener = loopback_listener();
    ASSERT_GE(listener, 0);
    auto handler = [this](const RequestHead& head, BodyReader& body, const std::string& peer) {
      if (custom_) return custom_(body);
      std::string received;
      for (;;) {
        auto piece = body.next(2s);
        if (piece.status != BodyReader::Status::data) break;
        received.append(piece.bytes);
        ++pieces_;
      }
      peer_ = peer;
      return json_response(head.path == "/odd" ? 99 : 200, "{\"got\":\"" + received + "\"}");
    };
    server_ = std::make_unique<TlsServer>(listener, *tls, handler, [admit](const std::string&) { return admit; }, limits);
  }

  std::unique_ptr<TlsServer> server_;
  std::function<PhoneResponse(BodyReader&)> custom_;
  std::atomic<int> pieces_{0};
  std::string peer_;
};

TEST_F(PhoneTlsServer, serves_tls_1_3_requests_with_their_bodies_on_one_connection) {
  start({});
  int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  SSL* ssl = SSL_new(context.get());
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  EXPECT_STREQ(SSL_get_version(ssl), "TLSv1.3");
  auto exchange = [&](const std::string& request, std::size_t answers) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    std::string text;
    char buffer[4096];
    while (true) {
      std::size_t ends = 0;
      for (auto at = text.find("}"); at != std::string::npos; at = text.find("}", at + 1)) ++ends;
      if (ends >= answers) break;
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  };
  std::string first = exchange("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", 0);
  // The rest goes once the handler has the first piece, so the two cannot arrive as one.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return pieces_.load() >= 1; }));
  first = exchange("lo", 1);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("content-type: application/json\r\n"), std::string::npos);
  EXPECT_NE(first.find("cache-control: no-store\r\n"), std::string::npos);
  EXPECT_NE(first.find("connection: keep-alive"), std::string::npos);
  EXPECT_TRUE(first.ends_with("{\"got\":\"hello\"}"));
  EXPECT_GE(pieces_.load(), 2);  // the body reached the handler as it arrived
  EXPECT_EQ(peer_, "127.0.0.1");
  std::string second = exchange("GET /odd HTTP/1.1\r\nConnection: close\r\n\r\n", 1);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 500 ")) << second;
  EXPECT_NE(second.find("connection: close"), std::string::npos);
  SSL_free(ssl);
  close(fd);
}

// One TLS client connection to the server under test, reading what the server sends.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(connect_to(port)), context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free) {
    ssl_ = SSL_new(context_.get());
    SSL_set_fd(ssl_, fd_);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~Client() {
    SSL_free(ssl_);
    close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(std::string_view text) { return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()); }
  // What has arrived once `text` is in it, or once the server closed or 10 s passed.
  std::string read_until(std::string_view text) {
    const auto end = std::chrono::steady_clock::now() + tovrinax::testing::scaled(10s);
    while (received_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd entry{fd_, POLLIN, 0};
      if (SSL_pending(ssl_) == 0 && poll(&entry, 1, 100) != 1) continue;
      char buffer[4096];
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // Whether anything arrives within `wait`.
  bool quiet_for(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    return SSL_pending(ssl_) == 0 && poll(&entry, 1, static_cast<int>(wait.count())) == 0;
  }

 private:
  int fd_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string received_;
};

TEST_F(PhoneTlsServer, reads_chunked_bodies_and_keeps_the_connection_for_the_next_request) {
  start({});
  Client client(server_->port());
  ASSERT_TRUE(client.connected());
  // Sizes in either case, an extension after one, a trailer field after the last chunk.
  client.send("POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\nA;name=value\r\n, phone!!!\r\n");
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return pieces_.load() >= 2; }));
  // The second asks to close among other options, in capitals, as some clients write it.
  client.send("0\r\nx-trailer: dropped\r\n\r\nGET /b HTTP/1.1\r\nConnection: TE, Close\r\n\r\n");
  std::string text = client.read_until("connection: close");
  EXPECT_NE(text.find("{\"got\":\"hello, phone!!!\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("connection: keep-alive"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"got\":\"\"}"), std::string::npos) << text;  // the second request, on the same connection
  EXPECT_NE(text.find("connection: close"), std::string::npos) << text;

  // Framing the server cannot read ends the body with an error and the connection after the answer.
  struct Case {
    const char* request;
    const char* why;
  };
  const Case refused[] = {
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "no size"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", "no line end after the data"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", "a size beyond 64 bits"},
  };
  for (const auto& [request, why] : refused) {
    Client bad(server_->port());
    ASSERT_TRUE(bad.connected());
    bad.send(request);
    std::string answer = bad.read_until("connection: close");
    EXPECT_NE(answer.find("connection: close"), std::string::npos) << why << ": " << answer;
  }
  // Chunks together with a length, or in a coding the server does not read, are refused at once.
  for (const char* request : {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
                              "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                              "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    Client bad(server_->port());
    ASSERT_TRUE(bad.connected());
    bad.send(request);
    std::string answer = bad.read_until("}");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << request << answer;
  }
}

TEST_F(PhoneTlsServer, a_client_that_waits_for_100_continue_hears_it_once_the_handler_reads_the_body) {
  std::atomic<bool> read_body{true};
  custom_ = [&](BodyReader& body) {
    if (!read_body.load()) return error_response(401, "unauthorized");
    std::string received;
    for (auto piece = body.next(5s); piece.status == BodyReader::Status::data; piece = body.next(5s))
      received.append(piece.bytes);
    return json_response(201, "{\"got\":\"" + received + "\"}");
  };
  start({});
  for (const char* framing : {"Content-Length: 4", "Transfer-Encoding: chunked"}) {
    Client client(server_->port());
    ASSERT_TRUE(client.connected());
    client.send(fmt::format("POST /v1/recordings HTTP/1.1\r\n{}\r\nExpect: 100-Continue\r\n\r\n", framing));
    // The client sends nothing more until it hears the interim answer.
    std::string interim = client.read_until("\r\n\r\n");
    ASSERT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n") << framing;
    client.send(std::string_view(framing).starts_with("Content") ? "data" : "4\r\ndata\r\n0\r\n\r\n");
    std::string text = client.read_until("}");
    EXPECT_NE(text.find("HTTP/1.1 201 Created\r\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("{\"got\":\"data\"}")) << text;
  }
  // A request refused before its body is read gets its answer alone: no body is asked for.
  read_body = false;
  Client refused(server_->port());
  ASSERT_TRUE(refused.connected());
  refused.send("POST /v1/recordings HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  std::string text = refused.read_until("}");
  EXPECT_TRUE(text.starts_with("HTTP/1.1 401 ")) << text;
  EXPECT_EQ(text.find("100 Continue"), std::string::npos) << text;
  EXPECT_NE(text.find("connection: close"), std::string::npos) << text;
}

// A phone on a slow network reads a long meeting for longer than the server waits for a stalled
// peer; as long as it keeps taking bytes, it gets the whole answer.
TEST_F(PhoneTlsServer, a_slow_reader_gets_the_whole_of_a_long_answer) {
  const std::string long_text(6 << 20, 'x');
  custom_ = [&](BodyReader&) { return json_response(200, "\"" + long_text + "\""); };
  // The stall limit and the reader's pace both grow on a slow machine, so a reader the machine
  // holds back for a moment is no stalled one, and the whole read still outlasts the limit many
  // times: the reader takes a record of 16 KiB a pause, so the server's write of a megabyte waits
  // on it for over one and a half times the limit, and the limit is reached again and again.
  const auto pause = tovrinax::testing::scaled(10ms);
  start({.write_stall = 40 * pause});
  const int fd = connect_to(server_->port(), 65536);  // a small receive window, so the server waits on the reader soon
  ASSERT_GE(fd, 0);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  SSL* ssl = SSL_new(context.get());
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string request = "GET /v1/meetings/long HTTP/1.1\r\nConnection: close\r\n\r\n";
  SSL_write(ssl, request.data(), static_cast<int>(request.size()));
  // One record a read, so at most 16 KiB a pause: the 6 MiB take about 10 times the server's stall limit.
  std::string received;
  char buffer[65536];
  for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(pause);
  }
  SSL_free(ssl);
  close(fd);
  const auto body = received.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(received.size() - body - 4, long_text.size() + 2) << "the answer was cut off";
}

// A phone sends its whole upload before it reads the answer, as most HTTP clients do; an upload
// refused before its body was read (a removed phone's, one too large) still reaches its answer.
TEST_F(PhoneTlsServer, a_client_still_sending_a_refused_body_reads_the_refusal) {
  custom_ = [](BodyReader&) { return error_response(401, "unauthorized"); };
  start({});
  auto* previous = std::signal(SIGPIPE, SIG_IGN);  // a reset connection fails the writes below instead
  Client client(server_->port());
  ASSERT_TRUE(client.connected());
  const std::size_t length = 32 << 20;  // far more than the system's buffers hold
  client.send(fmt::format("POST /v1/recordings HTTP/1.1\r\nContent-Length: {}\r\n\r\n", length));
  // Like most clients, it gives up on a write that fails and never reads the answer then.
  const std::string block(1 << 20, 'x');
  std::size_t sent = 0;
  while (sent < length && client.send(block)) sent += block.size();
  EXPECT_EQ(sent, length) << "the server reset the connection before the body was sent";
  std::string text = client.read_until("}");
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(text.starts_with("HTTP/1.1 401 ")) << text.substr(0, 200);
  EXPECT_NE(text.find("connection: close"), std::string::npos);
}

TEST_F(PhoneTlsServer, closes_refused_peers_idle_handshakes_and_connections_over_the_limit) {
  start({.max_connections = 2, .handshake = 300ms, .request_head = 300ms});
  int first = connect_to(server_->port());
  int second = connect_to(server_->port());
  std::this_thread::sleep_for(50ms);
  int third = connect_to(server_->port());
  // The waits only keep a broken server from hanging the test; each close comes as soon as it is due.
  EXPECT_TRUE(closed_within(third, 5s));  // the limit, at once
  EXPECT_TRUE(closed_within(first, 10s));  // no handshake within its limit
  EXPECT_TRUE(closed_within(second, 10s));
  auto connected = std::chrono::steady_clock::now();
  int again = connect_to(server_->port());  // permits came back
  bool kept = !closed_within(again, 100ms);
  // Its own handshake limit closes it after 300 ms; only a look that ended before then can tell.
  if (std::chrono::steady_clock::now() - connected < 300ms) {
    EXPECT_TRUE(kept);
  }
  for (int fd : {first, second, third, again}) close(fd);

  server_->stop();
  start({}, false);
  int refused = connect_to(server_->port());
  EXPECT_TRUE(closed_within(refused, 5s));
  close(refused);
}

TEST_F(PhoneTlsServer, a_handler_that_waits_learns_when_the_phone_hangs_up) {
  std::promise<bool> open_at_first;
  std::promise<bool> noticed;
  custom_ = [&](BodyReader& body) {
    open_at_first.set_value(!body.peer_closed());
    noticed.set_value(tovrinax::testing::wait_until([&] { return body.peer_closed(); }, 10s));
    return json_response(200, "{}");
  };
  start({});
  int fd = connect_to(server_->port());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  SSL* ssl = SSL_new(context.get());
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string request = "POST /v1/pair HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
  SSL_write(ssl, request.data(), static_cast<int>(request.size()));
  auto first = open_at_first.get_future();
  ASSERT_EQ(first.wait_for(tovrinax::testing::scaled(5s)), std::future_status::ready);
  EXPECT_TRUE(first.get());  // a phone that sent its request and waits is still there
  SSL_free(ssl);
  close(fd);
  auto gone = noticed.get_future();
  ASSERT_EQ(gone.wait_for(tovrinax::testing::scaled(15s)), std::future_status::ready);
  EXPECT_TRUE(gone.get());
}

TEST_F(PhoneTlsServer, a_stop_closes_open_connections_and_the_listener) {
  start({});
  int fd = connect_to(server_->port());
  const auto port = server_->port();
  std::this_thread::sleep_for(50ms);
  server_->stop();
  EXPECT_TRUE(closed_within(fd, 5s));
  close(fd);
  EXPECT_EQ(connect_to(port), -1);
}

}  // namespace
}  // namespace tovrinax::phone_link
