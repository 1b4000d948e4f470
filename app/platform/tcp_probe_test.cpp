/*
 * Runs accepts_tcp_connection against real loopback sockets made by LoopbackPort, so the tests
 * need no outside network and no fixed port number.
 */
#include "platform/tcp_probe.hpp"

#include "platform/unique_fd.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tovrinax::platform {
namespace {

using namespace std::chrono_literals;

// A socket bound to a free loopback port, listening when asked to.
struct LoopbackPort {
  explicit LoopbackPort(bool listening) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0, which lets the system choose a free port; getsockname then reports
    // which one.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    if (listening) {
      // The kernel completes connections into this backlog by itself, so the test needs no accept
      // call.
      EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

TEST(TcpProbe, a_listener_answers_and_a_bound_port_without_one_refuses) {
  LoopbackPort open(true);
  LoopbackPort closed(false);  // bound, so no one else takes the port while the test runs
  EXPECT_TRUE(accepts_tcp_connection("127.0.0.1", open.port, 3000ms));
  EXPECT_FALSE(accepts_tcp_connection("127.0.0.1", closed.port, 3000ms));
}

TEST(TcpProbe, only_dotted_ipv4_addresses_are_tried) {
  // The port does listen, so a false result comes from the form of the address and not from a
  // refusal.
  LoopbackPort open(true);
  for (const std::string address : {"localhost", "::1", "", "127.0.0.1:80", "127.0.0.256", " 127.0.0.1"})
    EXPECT_FALSE(accepts_tcp_connection(address, open.port, 3000ms)) << address;
}

}  // namespace
}  // namespace tovrinax::platform
