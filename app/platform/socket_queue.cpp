/*
 * Asks the kernel through the SIOCOUTQ ioctl how many sent bytes await the peer's acknowledgement.
 */
#include "platform/socket_queue.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace tovrinax::platform {

std::optional<int> unacknowledged_bytes(int socket) {
  int bytes = 0;
  if (::ioctl(socket, SIOCOUTQ, &bytes) != 0) return std::nullopt;
  return bytes;
}

}  // namespace tovrinax::platform
