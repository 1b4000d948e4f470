// How far a connected socket's peer has read: the bytes written to it that the peer has not yet
// acknowledged, by which a writer tells a slow reader (the queue shrinks) from a stalled one.
#pragma once

#include <optional>

namespace tovrinax::platform {

// The bytes in the socket's send queue that the peer has not acknowledged; none when the system
// cannot tell.
std::optional<int> unacknowledged_bytes(int socket);

}  // namespace tovrinax::platform
