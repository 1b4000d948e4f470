/*
 * Collects request heads on one gate thread and passes each complete one to `serve_`. Other
 * threads hand in connections through `arriving_` and count finished strangers, both under
 * `mutex_`, then write to the wake pipe. The gate thread moves each arrival into `silent_` or
 * `waiting_`, reads bytes with `receive`, parses them with `examine` and sends finished heads on
 * with `dispatch_ready`. Those two lists have no lock: they belong to the gate thread until `stop`
 * has joined it. Removing a connection from its list normally drops the last pointer, which closes
 * the socket.
 */
#include "core/bridge_connections.hpp"

#include "core/panic.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace tovrinax {
namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is still read (and what arrives thrown away) after its answer, so
// that closing it does not reset the connection before the client has read the answer.
constexpr auto linger_time = std::chrono::seconds(2);

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// Returns an empty string when the address cannot be read or is neither IPv4 nor IPv6; such
// connections then count as one client in the per-client limits.
std::string peer_address(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  return text;
}

// Best effort: the answer to a refused head is small and the socket's buffer empty.
void send_now(int fd, std::string_view bytes) {
  // A short send goes on with the rest. A full socket buffer ends the loop instead of blocking the
  // gate thread, and MSG_NOSIGNAL turns a vanished client into an error rather than a SIGPIPE.
  while (!bytes.empty()) {
    auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

// The first match wins. The view points into `fields`, so it is good only while this head lives
// unchanged.
std::optional<std::string_view> RequestHead::field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (equal_ignoring_ascii_case(key, name)) return value;
  return std::nullopt;
}

// A blank line with a bare LF counts as an end too, so that a head with wrong line ends is refused
// at once by `check_request_head` instead of waiting for its timeout. The earlier of the two ends
// wins. In "GET / HTTP/1.1\r\n\r\n" the first pattern is found at 15, which gives 18, the full
// length.
std::optional<std::size_t> find_head_end(std::string_view bytes) {
  std::optional<std::size_t> end;
  if (auto at = bytes.find("\n\r\n"); at != std::string_view::npos) end = at + 3;
  if (auto at = bytes.find("\n\n"); at != std::string_view::npos && (!end || at + 2 < *end)) end = at + 2;
  return end;
}

// The head must end with a line feed, because the splitting loop counts on finding one for each
// line. `out` is filled as the checks go on, so after a fault it may be half filled and must not
// be used.
std::optional<HeadFault> check_request_head(std::string_view head, const BridgeLimits& limits, RequestHead& out) {
  if (head.size() > limits.max_head)
    return HeadFault{431, "the request head is longer than " + std::to_string(limits.max_head) + " bytes"};
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < head.size();) {
    auto end = head.find('\n', at);
    lines.push_back(head.substr(at, end - at));
    at = end + 1;
  }
  for (auto& line : lines) {
    if (!line.ends_with('\r')) return HeadFault{400, "every line of the request head must end with CR LF"};
    line.remove_suffix(1);
  }
  // The last line is the blank one that ends the head.
  lines.pop_back();
  if (lines.empty()) return HeadFault{400, "the request line is missing"};

  std::string_view request_line = lines.front();
  if (request_line.size() > limits.max_request_line)
    return HeadFault{414, "the request line is longer than " + std::to_string(limits.max_request_line) + " bytes"};
  // Taking the first and the last space leaves any extra ones inside the target, where the next
  // check refuses them: "GET /a b HTTP/1.1" gives the target "/a b".
  auto first_space = request_line.find(' ');
  auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space)
    return HeadFault{400, "the request line must be: method, target, HTTP version"};
  out.method = request_line.substr(0, first_space);
  out.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  out.version = request_line.substr(last_space + 1);
  // The cast matters where char is signed: without it bytes from 0x80 up would be negative and
  // count as control characters.
  bool target_ok = !out.target.empty() && std::none_of(out.target.begin(), out.target.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  if (!is_http_token(out.method) || !target_ok || (out.version != "HTTP/1.1" && out.version != "HTTP/1.0"))
    return HeadFault{400, "the request line must be: method, target, HTTP version"};

  std::optional<std::string> content_length;
  std::size_t hosts = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.size() > limits.max_header_line)
      return HeadFault{431, "a header field is longer than " + std::to_string(limits.max_header_line) + " bytes"};
    if (line.starts_with(' ') || line.starts_with('\t'))
      return HeadFault{400, "header fields folded over several lines are not accepted"};
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_http_token(line.substr(0, colon)))
      return HeadFault{400, "malformed header field"};
    auto name = line.substr(0, colon);
    auto value = trim_spaces_and_tabs(line.substr(colon + 1));
    // Only the CR at the end of the line has been removed, so one in the middle of a value is
    // caught here.
    if (std::any_of(value.begin(), value.end(), [](char c) {
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        }))
      return HeadFault{400, "a header field holds a control character"};
    // With two Host fields, which one counts depends on who reads them.
    if (equal_ignoring_ascii_case(name, "host") && ++hosts > 1) return HeadFault{400, "more than one Host header"};
    if (equal_ignoring_ascii_case(name, "content-length")) {
      // `from_chars` below would stop at the first other character and read "12x" as 12, so
      // anything but digits is refused first.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return HeadFault{400, "malformed Content-Length"};
      // The texts are compared, not the numbers: "5" twice passes, "5" and "05" conflict.
      if (content_length && *content_length != value) return HeadFault{400, "conflicting Content-Length headers"};
      content_length = std::string(value);
    }
    out.fields.emplace_back(std::string(name), std::string(value));
  }
  // A body must say its length up front, so that one beyond the limit is refused before it is read.
  if (out.field("Transfer-Encoding")) return HeadFault{411, "a request body must come with its Content-Length"};
  // With digits only, the one fault left is a number too big for size_t, and that is surely beyond
  // the body limit as well. A length equal to the limit passes.
  if (content_length) {
    std::size_t length = 0;
    auto [end, fault] = std::from_chars(content_length->data(), content_length->data() + content_length->size(), length);
    if (fault != std::errc() || length > limits.max_body)
      return HeadFault{413, "the request body is larger than " + std::to_string(limits.max_body) + " bytes"};
  }
  return std::nullopt;
}

std::string fault_answer(const HeadFault& fault) {
  auto body = write_json(Json{{"ok", false}, {"error", fault.reason}});
  return "HTTP/1.1 " + std::to_string(fault.status) + " " + std::string(reason_phrase(fault.status)) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Runs when the last ConnectionPtr goes, which is how the gate closes a connection it erases or
// lets fall. The shutdown ends the connection even if a duplicate of the descriptor is still open.
BridgeConnection::~BridgeConnection() {
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

ConnectionGate::ConnectionGate(BridgeLimits limits, std::function<bool(const RequestHead&)> trusted,
                               std::function<void(ConnectionPtr)> serve)
    : limits_(limits), trusted_(std::move(trusted)), serve_(std::move(serve)) {}

// The thread must be joined before the pipe and the epoll set it uses are closed.
ConnectionGate::~ConnectionGate() {
  stop();
  for (int fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
  if (silent_epoll_ >= 0) ::close(silent_epoll_);
}

// The thread starts last, so `run` finds both descriptors ready. The pipe does not block: a full
// one cannot hold up a caller of `wake`, and draining it ends when it is empty.
void ConnectionGate::start() {
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the bridge's wake pipe");
  silent_epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (silent_epoll_ < 0) throw std::runtime_error("cannot create the bridge's epoll set");
  thread_ = std::thread([this] { run(); });
}

// Only the first call does the work. The lock is released before the join, because `run` needs it
// to see `stopped_`. Must not be called on the gate thread, so not from inside `serve_`, since a
// thread cannot join itself.
void ConnectionGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  arriving_.clear();
  waiting_.clear();
  silent_by_fd_.clear();
  silent_.clear();
}

// A write that fails because the pipe is full loses nothing: the pipe is readable already, so the
// gate wakes anyway.
void ConnectionGate::wake() {
  if (wake_pipe_[1] < 0) return;
  char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);
}

// Takes ownership of `fd`: from here on the connection object closes it.
void ConnectionGate::admit(int fd) {
  auto connection = std::make_shared<BridgeConnection>();
  connection->fd = fd;
  connection->peer = peer_address(fd);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // the connection closes as it goes
    arriving_.push_back(std::move(connection));
  }
  wake();
}

// The caller must leave the connection alone afterwards. `closing` is set before the handover,
// while the calling thread still owns the connection. Bytes already received for the next request
// may stay in `buffer`; `place` looks at them.
void ConnectionGate::give_back(ConnectionPtr connection, bool closing) {
  connection->closing = closing;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    arriving_.push_back(std::move(connection));
  }
  wake();
}

// Frees the slot that `dispatch_ready` took. The count goes through `strangers_finished_` because
// `strangers_running_` is the gate thread's own. If calls were missed, the slots would run out and
// no stranger would be served.
void ConnectionGate::served_stranger() {
  {
    std::lock_guard lock(mutex_);
    ++strangers_finished_;
  }
  wake();
}

// Needs no lock: the server thread owns the connection, and `limits_` and `trusted_` do not change
// after construction. `trusted_` can therefore be called from several threads at once.
bool ConnectionGate::next_head_carries_token(BridgeConnection& c, std::chrono::milliseconds wait) const {
  if (c.closing || !c.trusted) return false;
  // The end is fixed once, so bytes that trickle in do not prolong the wait.
  const auto until = Clock::now() + wait;
  for (;;) {
    if (auto end = find_head_end(c.buffer)) {
      RequestHead head;
      if (check_request_head(std::string_view(c.buffer).substr(0, *end), limits_, head) || !trusted_(head)) return false;
      c.head = std::move(head);
      c.head_trusted = true;
      return true;
    }
    // A head this long is no quick call: the gate reads the rest, or refuses it.
    if (c.buffer.size() > limits_.max_request_line) return false;
    // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and not an early end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd entry{c.fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16 * 1024];
    auto got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) return false;  // an error, or the client's end: the gate finds it too
    c.buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// Erases at most one connection; a null `peer` means any address. `waiting_` is in waiting order,
// so the first match is the oldest, but the kind counts before age: a closing connection goes
// before an older one in the middle of a request.
void ConnectionGate::evict_oldest(bool trusted, const std::string* peer) {
  auto of_kind = [&](const ConnectionPtr& c) { return c->trusted == trusted && (!peer || c->peer == *peer); };
  // One already answered loses nothing; one whose whole head lacks the token is surely not the
  // program's own client; one that has sent nothing yet may be, if its bytes are late; one in the
  // middle of a request goes last.
  const std::function<bool(const BridgeConnection&)> in_turn[] = {
      [](const BridgeConnection& c) { return c.closing; },
      [](const BridgeConnection& c) { return c.head && !c.head_trusted; },
      [](const BridgeConnection& c) { return !c.receiving && !c.head; },
      [](const BridgeConnection&) { return true; },
  };
  for (const auto& chosen : in_turn) {
    auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [&](const ConnectionPtr& c) { return of_kind(c) && chosen(*c); });
    if (oldest != waiting_.end()) {
      waiting_.erase(oldest);
      return;
    }
  }
}

void ConnectionGate::linger(BridgeConnection& c) {
  ::shutdown(c.fd, SHUT_WR);
  // Only the sending side is shut, so the client can still read the answer. Without a head the
  // connection is polled again and `dispatch_ready` passes it by; it goes when the client closes
  // or the deadline comes.
  c.closing = true;
  c.head.reset();
  c.buffer.clear();
  c.deadline = Clock::now() + linger_time;
}

// Sorts each arrival, new or given back. A new one without bytes goes to `silent_`; one with
// bytes, a kept-alive one and a closing one go to `waiting_`. `served` equal to 0 is what marks a
// connection as new.
void ConnectionGate::place(ConnectionPtr connection) {
  auto now = Clock::now();
  auto& c = *connection;
  c.since = now;
  c.head.reset();
  c.receiving = !c.buffer.empty() && !c.closing;
  // A new connection must bring its first byte at once and its head in time; a kept-alive one may
  // rest a while first.
  c.deadline = now + (c.receiving ? limits_.head_timeout : c.served == 0 ? limits_.silent_timeout : limits_.idle_timeout);
  // A new connection's head has mostly arrived with it: read and examined before it is counted,
  // the program's own client shows its token at once and is never taken for a stranger that a
  // crowd of strangers may push out.
  if (c.served == 0 && !c.closing && c.buffer.empty() && !receive(c)) return;
  // Bytes left over from the previous request are already in the buffer, where poll cannot report
  // them, so they must be examined now.
  if (c.closing)
    linger(c);
  else if (c.receiving && !examine(connection))
    return;
  if (c.served == 0 && !c.closing && !c.receiving) return keep_silent(std::move(connection));
  wait_in_turn(std::move(connection));
}

// Each silent connection gets the same timeout in order of arrival, so the front of the list has
// the earliest deadline. `run` and `hear_silent` look only there.
void ConnectionGate::keep_silent(ConnectionPtr connection) {
  if (silent_.size() >= limits_.silent_connections) forget_silent(silent_.front()->fd);
  epoll_event watched{};
  watched.events = EPOLLIN | EPOLLRDHUP;
  watched.data.fd = connection->fd;
  if (::epoll_ctl(silent_epoll_, EPOLL_CTL_ADD, connection->fd, &watched) != 0) return;  // closed as it goes
  // Copied before the pointer is moved away.
  int fd = connection->fd;
  silent_by_fd_[fd] = silent_.insert(silent_.end(), std::move(connection));
}

// The descriptor leaves the epoll set before the erase, which may close it and free its number for
// a new connection. An unknown number is ignored.
void ConnectionGate::forget_silent(int fd) {
  auto found = silent_by_fd_.find(fd);
  if (found == silent_by_fd_.end()) return;
  ::epoll_ctl(silent_epoll_, EPOLL_CTL_DEL, fd, nullptr);
  silent_.erase(found->second);
  silent_by_fd_.erase(found);
}

void ConnectionGate::hear_silent(Clock::time_point now) {
  epoll_event ready[256];
  for (;;) {
    int count = ::epoll_wait(silent_epoll_, ready, 256, 0);
    if (count <= 0) break;
    for (int i = 0; i < count; ++i) {
      auto found = silent_by_fd_.find(ready[i].data.fd);
      if (found == silent_by_fd_.end()) continue;
      // This copy keeps the socket open when `forget_silent` drops the list's pointer. If
      // `receive` found the connection over, the copy is the last one and closes it.
      auto connection = *found->second;
      if (receive(*connection) && !connection->receiving) continue;  // nothing yet after all
      forget_silent(connection->fd);
      if (connection->receiving && examine(connection)) wait_in_turn(std::move(connection));
    }
    // A full batch may mean that more are ready. Deadlines are checked only after the reading, so
    // a connection whose bytes have come is heard before it can expire.
    if (count < 256) break;
  }
  while (!silent_.empty() && silent_.front()->deadline <= now) forget_silent(silent_.front()->fd);
}

void ConnectionGate::wait_in_turn(ConnectionPtr connection) {
  auto& c = *connection;
  auto of_kind = [&](bool trusted, const std::string* peer) {
    return static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), [&](const ConnectionPtr& other) {
      return other->trusted == trusted && (!peer || other->peer == *peer);
    }));
  };
  // Make room by letting the oldest of the same kind go, never by turning the newcomer away: the
  // program's own client must always get through, however many slow strangers share its address.
  if (c.trusted) {
    if (of_kind(true, &c.peer) >= limits_.idle_per_client) evict_oldest(true, &c.peer);
  } else {
    // The client's own oldest goes first, which lowers the total too. With 256 strangers, 32 of
    // them from this address, that leaves 255, and no other client loses a connection.
    if (of_kind(false, &c.peer) >= limits_.strangers_per_client) evict_oldest(false, &c.peer);
    if (of_kind(false, nullptr) >= limits_.strangers_in_total) evict_oldest(false, nullptr);
  }
  waiting_.push_back(std::move(connection));
}

// Reads at most one chunk, so a fast sender cannot keep the gate thread to itself; poll reports
// the rest again. True also means that nothing was there to read.
bool ConnectionGate::receive(BridgeConnection& c) {
  char chunk[16 * 1024];
  for (;;) {
    auto got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    if (c.closing) return true;  // the answer is out; what follows it is ignored
    // The head's time runs from its first byte and later bytes do not extend it.
    if (!c.receiving) {
      c.receiving = true;
      c.deadline = Clock::now() + limits_.head_timeout;
    }
    c.buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

bool ConnectionGate::examine(const ConnectionPtr& connection) {
  auto& c = *connection;
  if (c.closing) return true;
  auto refuse = [&](const HeadFault& fault) {
    send_now(c.fd, fault_answer(fault));
    linger(c);
    return true;
  };
  auto end = find_head_end(c.buffer);
  if (!end) {
    // An endless line is refused before its head is complete, so the buffer cannot grow without
    // bound.
    if (c.buffer.find('\n') == std::string::npos && c.buffer.size() > limits_.max_request_line)
      return refuse({414, "the request line is longer than " + std::to_string(limits_.max_request_line) + " bytes"});
    if (c.buffer.size() > limits_.max_head)
      return refuse({431, "the request head is longer than " + std::to_string(limits_.max_head) + " bytes"});
    return true;
  }
  RequestHead head;
  if (auto fault = check_request_head(std::string_view(c.buffer).substr(0, *end), limits_, head)) return refuse(*fault);
  // `head_trusted` belongs to this head, `trusted` stays with the connection. A later head without
  // the token still takes a stranger's slot, though the connection is evicted only among the
  // trusted ones.
  c.head_trusted = trusted_(head);
  if (c.head_trusted) c.trusted = true;
  c.head = std::move(head);
  return true;
}

// Strangers without a free slot are passed over, not waited for. With four running and a stranger
// ahead of a trusted head, the trusted one is served and the stranger stays in the list.
void ConnectionGate::dispatch_ready() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    auto& c = **it;
    if (!c.head) {
      ++it;
      continue;
    }
    if (!c.head_trusted) {
      if (strangers_running_ >= limits_.stranger_threads) {
        ++it;
        continue;
      }
      ++strangers_running_;
    }
    // Taken out of the list before the call, because a server thread may own it from then on.
    auto connection = std::move(*it);
    it = waiting_.erase(it);
    serve_(std::move(connection));
  }
}

void ConnectionGate::run() {
  set_current_thread_name("bridge-gate");
  std::vector<pollfd> polled;
  std::vector<std::list<ConnectionPtr>::iterator> polled_connections;
  for (;;) {
    std::vector<ConnectionPtr> arrived;
    std::size_t finished = 0;
    {
      // The lock covers only the exchange. Placing and serving happen without it, so `serve_` may
      // call `give_back` without a deadlock.
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      arrived.swap(arriving_);
      finished = std::exchange(strangers_finished_, 0);
    }
    // The minimum keeps the unsigned count from wrapping below zero.
    strangers_running_ -= std::min(finished, strangers_running_);
    for (auto& connection : arrived) place(std::move(connection));
    dispatch_ready();

    auto now = Clock::now();
    // Shortened below to the nearest deadline. One already past counts as zero, since a negative
    // timeout would make poll wait forever.
    auto wait = std::chrono::milliseconds(1000);
    if (!silent_.empty())
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(silent_.front()->deadline - now, Clock::duration::zero())));
    // The first two entries are fixed, so connection `i` is at `i + 2`. The epoll descriptor
    // becomes readable when a silent connection has something to report.
    polled.assign(1, pollfd{wake_pipe_[0], POLLIN, 0});
    polled.push_back(pollfd{silent_epoll_, POLLIN, 0});
    polled_connections.clear();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max((*it)->deadline - now, Clock::duration::zero())));
      if ((*it)->head) continue;  // complete; waiting for a server thread, not for bytes
      polled.push_back(pollfd{(*it)->fd, POLLIN, 0});
      polled_connections.push_back(it);
    }
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) continue;
    if (polled[0].revents) {
      char drain[64];
      while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
      }
    }
    // Must come before `hear_silent`, which can evict from `waiting_` and leave a saved iterator
    // dangling. Erasing here is fine, as a list keeps its other iterators valid.
    for (std::size_t i = 0; i < polled_connections.size(); ++i) {
      if (!polled[i + 2].revents) continue;
      auto it = polled_connections[i];
      if (!receive(**it) || !examine(*it)) waiting_.erase(it);
    }
    now = Clock::now();
    hear_silent(now);
    // Only a request that has begun but lacks its full head is told of the timeout; resting,
    // closing and complete ones are closed without an answer.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if ((*it)->deadline > now) {
        ++it;
        continue;
      }
      if ((*it)->receiving && !(*it)->head && !(*it)->closing)
        send_now((*it)->fd, fault_answer({408, "the request head did not arrive in time"}));
      it = waiting_.erase(it);
    }
    dispatch_ready();
  }
}

}  // namespace tovrinax
