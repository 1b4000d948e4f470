// The front of the loopback bridge: connections wait here, on one thread that polls them all, until
// a whole request head has arrived, so a client that trickles its headers in never holds a server
// thread. Heads that break the rules are answered here and the connection closed; the others go to
// the server's threads, requests that carry the token before those of strangers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovrinax {

struct BridgeLimits {
  std::chrono::milliseconds head_timeout{5000};  // from the first byte of a request to the end of its head
  // A new connection that has sent nothing: a client sends its request as soon as it has connected,
  // and the kernel hands over a connection only once its first bytes are in or about a second has
  // passed (TCP_DEFER_ACCEPT), so one still silent this much later is a stranger's.
  std::chrono::milliseconds silent_timeout{1000};
  std::chrono::milliseconds idle_timeout{5000};  // a kept-alive connection between requests
  std::size_t max_request_line = 8192;
  std::size_t max_header_line = 8192;
  std::size_t max_head = 64 * 1024;
  // Far above what any page sends (a transcript of a day-long meeting is a few megabytes).
  std::size_t max_body = 16 * 1024 * 1024;
  // New connections that have sent nothing yet, of any client: all loopback clients share one
  // address, so a crowd of them must not push out the program's own client's connection in the
  // moment before its request arrives. Each costs no more than its descriptor; the oldest gives
  // way to a newer one.
  std::size_t silent_connections = 4096;
  // Connections of one client address that have sent bytes without the token; the oldest gives
  // way to a newer one.
  std::size_t strangers_per_client = 32;
  std::size_t strangers_in_total = 256;
  std::size_t idle_per_client = 64;  // kept-alive connections of clients that showed the token
  // Server threads that requests without the token may hold at once; the rest stay free for the token's.
  std::size_t stranger_threads = 4;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> fields;  // in arrival order, names as sent

  // The value of the one field of that name (any letter case), or nothing.
  std::optional<std::string_view> field(std::string_view name) const;
};

// Why a head is refused: an HTTP status and a sentence for the answer.
struct HeadFault {
  int status;
  std::string reason;
};

// Where the head of the request at the start of `bytes` ends (just after its blank line); nothing
// while it is incomplete.
std::optional<std::size_t> find_head_end(std::string_view bytes);

// Checks a complete head (as `find_head_end` delimits it) against the rules the bridge keeps:
// CR LF line ends, an HTTP/1.0 or 1.1 request line no longer than the limit, well-formed fields
// no longer than the limit, one Host, one Content-Length within the body limit and no body of
// unknown length.
std::optional<HeadFault> check_request_head(std::string_view head, const BridgeLimits& limits, RequestHead& out);

// The whole answer to a refused head; it closes the connection.
std::string fault_answer(const HeadFault& fault);

// One end of a connection as the server's request reader names it.
struct ConnectionEnd {
  std::string ip;
  int port = 0;
};

// One client connection while it belongs to the gate or to a server thread.
struct BridgeConnection {
  int fd = -1;
  std::string peer;    // the client's address, without its port
  std::string buffer;  // received and not yet handed to a request
  bool trusted = false;  // has shown the token: strangers never push it out
  std::size_t served = 0;
  std::chrono::steady_clock::time_point since;     // when it began waiting, for "oldest first"
  std::chrono::steady_clock::time_point deadline;  // when waiting ends
  bool receiving = false;                          // a byte of the next request has arrived
  std::optional<RequestHead> head;                 // complete head, waiting for a server thread
  bool head_trusted = false;                       // that head carries the token
  bool closing = false;  // answered and half closed; read (and ignored) until the client closes too
  // Its two ends, once a request has asked for them.
  std::optional<ConnectionEnd> peer_end;
  std::optional<ConnectionEnd> local_end;

  ~BridgeConnection();  // closes the socket
};

using ConnectionPtr = std::shared_ptr<BridgeConnection>;

class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;

  // `trusted(head)` tells whether a head carries the token; `serve(connection)` runs the request
  // whose head is in the connection's buffer on a server thread and must end with `give_back`,
  // `served_stranger` (for a connection that was not trusted) or by dropping the connection.
  ConnectionGate(BridgeLimits limits, std::function<bool(const RequestHead&)> trusted,
                 std::function<void(ConnectionPtr)> serve);
  ~ConnectionGate();

  void start();
  // Closes every waiting connection; later arrivals are closed at once.
  void stop();

  void admit(int fd);                      // a new connection
  // After a request: to wait for the next one, or, with `closing`, to be closed once the client
  // has read the answer.
  void give_back(ConnectionPtr connection, bool closing = false);
  void served_stranger();                  // a server thread finished a stranger's request
  // On the server thread that has just answered a connection that showed the token: waits up to
  // `wait` for the whole head of its next request and checks it as the gate would. True when it
  // has come and carries the token: the request is served on that thread at once. Anything else
  // (nothing yet, part of a head, a head that breaks the rules or lacks the token) stays in the
  // connection for `give_back`, and the gate takes it on from there as it would have.
  bool next_head_carries_token(BridgeConnection& connection, std::chrono::milliseconds wait) const;

  const BridgeLimits& limits() const { return limits_; }

 private:
  void run();
  void wake();
  void place(ConnectionPtr connection);
  // A connection that has sent bytes (or was served) waits its turn among the others.
  void wait_in_turn(ConnectionPtr connection);
  void keep_silent(ConnectionPtr connection);
  void forget_silent(int fd);
  // Reads the silent connections that have something to say, and lets go of those that kept quiet too long.
  void hear_silent(Clock::time_point now);
  void evict_oldest(bool trusted, const std::string* peer);
  void linger(BridgeConnection& connection);
  // Reads what has arrived; false when the connection is over.
  bool receive(BridgeConnection& connection);
  // Once the head is complete: answers a fault, or queues the request for a server thread.
  bool examine(const ConnectionPtr& connection);
  void dispatch_ready();

  BridgeLimits limits_;
  std::function<bool(const RequestHead&)> trusted_;
  std::function<void(ConnectionPtr)> serve_;
  std::mutex mutex_;
  std::vector<ConnectionPtr> arriving_;  // handed over by other threads
  std::size_t strangers_finished_ = 0;
  bool stopped_ = false;
  std::list<ConnectionPtr> waiting_;  // the gate thread's own, in the order they began waiting
  // New connections that have sent nothing, in the order they arrived, watched through an epoll
  // set of their own: thousands of them cost the gate nothing until one speaks.
  std::list<ConnectionPtr> silent_;
  std::unordered_map<int, std::list<ConnectionPtr>::iterator> silent_by_fd_;
  int silent_epoll_ = -1;
  std::size_t strangers_running_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tovrinax
