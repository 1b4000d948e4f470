/*
 * Uses a lock file beside the socket to decide whether this process becomes the primary or passes
 * its start to the one already running. claim_single_instance alternates between trying that lock
 * and calling hand_over. The winner binds the socket and gets a SingleInstance, whose listener
 * thread reads one JSON line per connection, answers "ok" and a stored line, then runs the
 * callback. Thread and owner share State; the stopping flag and a byte in the wake pipe end the
 * thread, and the destructor joins it before it removes the socket and releases the lock.
 */
#include "platform/single_instance.hpp"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace tovrinax::platform {
namespace {

// Limits each single wait for data; claim_single_instance doubles it, to 3000 ms, for its retries.
constexpr int handover_timeout_ms = 1500;

// Owns one descriptor, with -1 for none. A move leaves -1 in the source, so the same number is not
// closed twice.
struct HeldFd {
  int fd = -1;
  explicit HeldFd(int value) : fd(value) {}
  HeldFd(HeldFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  HeldFd& operator=(HeldFd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~HeldFd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  auto text = path.string();
  // sun_path has 108 bytes on Linux and must also hold the closing zero: a path of 107 bytes fits,
  // one of 108 is refused.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has already closed would raise SIGPIPE and by
    // default end the process.
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until a line break, the peer's end or the time limit.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string line;
  char buffer[4096];
  // Bounds the memory that a peer sending no line break can take: at 1 MiB the loop gives up and
  // returns none.
  while (line.size() < (1u << 20)) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Bytes received before the peer's end or an error count as the line; listen leaves it to the
    // JSON parser to reject a cut-off one.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    line.append(buffer, static_cast<std::size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// The running one's answer: "ok", then the line it gives back (empty while it has none), then it
// closes. An answer that ends after "ok" is whole as well.
std::optional<std::vector<std::string>> read_answer(int fd, int timeout_ms) {
  std::string text;
  char buffer[4096];
  auto lines = [&] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
  while (lines() < 2 && text.size() < (1u << 16)) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> found;
  // Only text closed by a line break becomes an entry: "ok\nabc" gives just "ok", while "ok\n\n"
  // gives "ok" and an empty line.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    found.push_back(text.substr(at, end - at));
  if (found.empty()) return std::nullopt;
  return found;
}

enum class HandOver { delivered, nobody_listening, failed };

HandOver hand_over(const sockaddr_un& address, const SecondStart& start, std::string& answer_line) {
  HeldFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return HandOver::failed;
  // Both errors occur while the primary holds the lock but has not reached listen: ENOENT before
  // bind creates the socket file, ECONNREFUSED between bind and listen. The caller retries on
  // these and gives up on others.
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return errno == ECONNREFUSED || errno == ENOENT ? HandOver::nobody_listening : HandOver::failed;
  nlohmann::json message = {{"arguments", start.arguments}, {"cwd", start.working_dir}};
  // dump escapes line breaks inside the arguments, so the message stays one line and the added
  // "\n" ends it. The replace handler substitutes bytes that are not valid UTF-8, where the
  // default one would throw.
  if (!send_all(fd.fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"))
    return HandOver::failed;
  auto answer = read_answer(fd.fd, handover_timeout_ms);
  if (!answer || answer->front() != "ok") return HandOver::failed;
  if (answer->size() > 1) answer_line = (*answer)[1];
  return HandOver::delivered;
}

}  // namespace

// Shared by the SingleInstance and its listener thread. answer is guarded by answer_mutex and
// stopping is atomic.
struct SingleInstance::State {
  HeldFd listener{-1};
  HeldFd lock{-1};  // released last, after the socket is gone
  std::filesystem::path socket_path;
  std::atomic<bool> stopping{false};
  std::mutex answer_mutex;
  std::string answer;
  std::thread thread;
  int wake_pipe[2] = {-1, -1};
};

// The friend through which claim_single_instance can build an instance, as the constructor and
// state_ are private.
struct SingleInstanceAccess {
  static std::unique_ptr<SingleInstance> make(HeldFd listener, HeldFd lock, std::filesystem::path path) {
    auto instance = std::unique_ptr<SingleInstance>(new SingleInstance());
    instance->state_ = std::make_shared<SingleInstance::State>();
    instance->state_->listener = std::move(listener);
    instance->state_->lock = std::move(lock);
    instance->state_->socket_path = std::move(path);
    // Without a pipe, listen polls the socket alone and notices stopping when its one-second wait
    // runs out.
    if (::pipe2(instance->state_->wake_pipe, O_CLOEXEC) != 0) instance->state_->wake_pipe[0] = -1;
    return instance;
  }
};

SingleInstance::~SingleInstance() {
  if (!state_) return;
  state_->stopping = true;
  // Wakes the thread from poll at once instead of after up to a second.
  if (state_->wake_pipe[1] >= 0) {
    char byte = 0;
    [[maybe_unused]] auto n = ::write(state_->wake_pipe[1], &byte, 1);
  }
  // The join comes before the descriptors are closed, because the thread still polls them and a
  // closed number could be reused.
  if (state_->thread.joinable()) state_->thread.join();
  for (int fd : state_->wake_pipe)
    if (fd >= 0) ::close(fd);
  std::error_code ec;
  // The socket file must go while the lock is held; after the release a new primary may have bound
  // the same path, and this would remove its socket.
  std::filesystem::remove(state_->socket_path, ec);
  state_->listener = HeldFd(-1);
  state_->lock = HeldFd(-1);
}

void SingleInstance::listen(std::function<void(SecondStart)> on_second_start) {
  auto state = state_;
  state->thread = std::thread([state, on_second_start = std::move(on_second_start)] {
    while (!state->stopping) {
      pollfd fds[2] = {{state->listener.fd, POLLIN, 0}, {state->wake_pipe[0], POLLIN, 0}};
      int ready = ::poll(fds, state->wake_pipe[0] >= 0 ? 2 : 1, 1000);
      if (ready <= 0 || state->stopping) continue;
      if (!(fds[0].revents & POLLIN)) continue;
      HeldFd peer(::accept4(state->listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.fd < 0) continue;
      auto line = read_line(peer.fd, handover_timeout_ms);
      if (!line) continue;
      SecondStart start;
      try {
        auto message = nlohmann::json::parse(*line);
        start.arguments = message.at("arguments").get<std::vector<std::string>>();
        start.working_dir = message.at("cwd").get<std::string>();
      } catch (const std::exception&) {
        continue;  // not one of ours: ignore it
      }
      std::string answer;
      {
        // The answer is copied out so that the mutex is not held during the send.
        std::lock_guard lock(state->answer_mutex);
        answer = state->answer;
      }
      // The answer goes out before the callback runs, so a slow callback does not use up the other
      // side's time limit. The next connection is accepted only after the callback returns.
      send_all(peer.fd, "ok\n" + answer + "\n");
      on_second_start(std::move(start));
    }
  });
}

void SingleInstance::answer_second_starts_with(std::string line) {
  // read_answer splits at line breaks, so one inside the line would cut it short.
  std::erase(line, '\n');
  std::lock_guard lock(state_->answer_mutex);
  state_->answer = std::move(line);
}

std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& socket_path,
                                                                 const SecondStart& start) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  // The lock file decides who is primary: held for the primary's whole life, so two starts at the
  // same moment cannot both bind, and a socket left by a crash is removed only by the new holder.
  auto lock_path = socket_path;
  lock_path += ".lock";
  HeldFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return std::unexpected("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handover_timeout_ms * 2);
  for (;;) {
    // Holding the lock means that no other primary is alive, so a socket file still at the path is
    // a leftover. It is unlinked because bind fails on an existing path.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());
      HeldFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (listener.fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
      if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return std::unexpected("bind " + socket_path.string() + ": " + std::strerror(errno));
      if (::listen(listener.fd, 8) != 0) return std::unexpected(std::string("listen: ") + std::strerror(errno));
      return InstanceClaim{InstanceRole::primary,
                           SingleInstanceAccess::make(std::move(listener), std::move(lock), socket_path)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    std::string answer_line;
    switch (hand_over(*address, start, answer_line)) {
      case HandOver::delivered: return InstanceClaim{InstanceRole::handed_over, nullptr, std::move(answer_line)};
      case HandOver::failed:
        return std::unexpected("the running instance did not take the second start at " + socket_path.string());
      case HandOver::nobody_listening: break;  // the primary is still starting up
    }
    // Checked after an attempt, so at least one handover is tried. Each round tries the lock again
    // too: if its holder ends meanwhile, this start becomes the primary.
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected("the running instance does not listen at " + socket_path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tovrinax::platform
