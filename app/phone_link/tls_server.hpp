// The phone-link server's plumbing: a TCP listener on every IPv4 interface, one thread per
// admitted connection (at most 16), TLS from the shared configuration with a 10 s handshake
// limit, HTTP/1.1 with keep-alive and a 10 s limit for each request head, and request bodies, of
// an announced length or in chunks, handed to the handler as a stream (with the interim
// "100 Continue" to a client that waits for it). Peers the admission test refuses are closed
// before any TLS.
#pragma once

#include "phone_link/request_head.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

namespace tovrinax::phone_link {

// The body of one request, read piece by piece as it arrives.
class BodyReader {
 public:
  enum class Status { data, end, timeout, error };
  struct Piece {
    Status status = Status::end;
    std::string_view bytes;  // valid until the next call
  };
  virtual ~BodyReader() = default;
  // The next piece, waiting at most `wait` for it.
  virtual Piece next(std::chrono::milliseconds wait) = 0;
  // Whether the peer has closed or reset its connection, looked at without waiting; a handler
  // that waits on something else (the user's answer) asks it to give up for a phone that left.
  virtual bool peer_closed() { return false; }
};

struct PhoneResponse {
  int status = 200;
  std::string body;  // JSON text
};

// Always "content-type: application/json" and "cache-control: no-store"; a status outside 100 to
// 999 becomes 500.
PhoneResponse json_response(int status, const std::string& json_text);
PhoneResponse error_response(int status, std::string_view code);

using RequestHandler = std::function<PhoneResponse(const RequestHead& head, BodyReader& body, const std::string& peer)>;

struct ServerLimits {
  std::size_t max_connections = 16;
  std::chrono::milliseconds handshake = std::chrono::seconds(10);
  std::chrono::milliseconds request_head = std::chrono::seconds(10);
  // How long a peer may take none of an answer before the connection is given up.
  std::chrono::milliseconds write_stall = std::chrono::seconds(30);
};

// A listening socket on 0.0.0.0 and `port` (0: the system's choice); the system's error text.
std::expected<int, std::string> bind_phone_listener(std::uint16_t port);

class TlsServer {
 public:
  // Takes the listening socket; serves until `stop`. `admit` sees each peer's address text.
  TlsServer(int listener, std::shared_ptr<SSL_CTX> tls, RequestHandler handler,
            std::function<bool(const std::string&)> admit, ServerLimits limits = {});
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the listener and every open connection at once, in the middle of a request too, and
  // waits a little for the connection threads to end.
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
};

}  // namespace tovrinax::phone_link
