/*
 * Checks that a bridge address survives being written and read back, that a damaged text yields an
 * empty host and port 0 rather than a half-filled address, and that a newly made host passes the
 * page-host check.
 */
#include "core/http_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrinax {
namespace {

const std::string host = "0123456789abcdef0123456789abcdef.localhost";

TEST(BridgeAddress, reads_what_it_writes_and_nothing_from_a_damaged_file) {
  BridgeAddress kept = parse_bridge_address(format_bridge_address({host, 41234}));
  EXPECT_EQ(kept.page_host, host);
  EXPECT_EQ(kept.port, 41234);
  EXPECT_EQ(parse_bridge_address(host + " 41234\r\n").port, 41234);

  // The entries spoil the good text in different ways: a missing or low port, one above 65535,
  // upper-case digits, a third word.
  const std::vector<std::string> damaged_files = {"", host, host + " ", host + " 80", host + " 70000", host + " 4x",
                                                  "evil.example 41234", "0123456789ABCDEF0123456789ABCDEF.localhost 41234",
                                                  "0123456789abcdef.localhost 41234", host + " 41234 9"};
  for (const std::string& damaged : damaged_files) {
    BridgeAddress read = parse_bridge_address(damaged);
    EXPECT_TRUE(read.page_host.empty()) << damaged;
    EXPECT_EQ(read.port, 0) << damaged;
  }
}

TEST(BridgeAddress, a_new_host_is_a_page_host) {
  EXPECT_TRUE(is_page_host(new_page_host()));
  EXPECT_FALSE(is_page_host("tovrinax.localhost"));
}

}  // namespace
}  // namespace tovrinax
