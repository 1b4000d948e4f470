/*
 * Starts a non-blocking connect, waits for its outcome with poll and reads the result from the
 * socket, which UniqueFd closes on every return.
 */
#include "platform/tcp_probe.hpp"

#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tovrinax::platform {

bool accepts_tcp_connection(const std::string& address, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return false;
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd) return false;
  if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return true;
  // EINPROGRESS means the handshake is under way; other errors are final.
  if (errno != EINPROGRESS) return false;
  pollfd entry{socket_fd.get(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connection ends the poll as well, so only an SO_ERROR of 0 proves success.
  return ::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace tovrinax::platform
