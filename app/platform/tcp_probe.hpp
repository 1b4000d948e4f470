// Whether something listens at an IPv4 address and port: a TCP connection is opened and closed at
// once, nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tovrinax::platform {

// True when a connection to `address` (dotted IPv4) and `port` is accepted within `limit`; false
// for a refusal, no answer in time, or an address that is not dotted IPv4.
bool accepts_tcp_connection(const std::string& address, std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace tovrinax::platform
