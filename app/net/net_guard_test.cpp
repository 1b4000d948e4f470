/*
 * Tests the navigation rule in two layers. The first test feeds a table of addresses straight to
 * is_allowed_navigation; the second goes through a built guard, whose check asks the same function
 * and adds a warning on refusal. A change to the rule therefore shows in the table, a change to
 * the warning's wording or log target in the second test.
 */
#include "net/net_guard.hpp"

#include "testing/captured_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(NetGuard, keeps_windows_inside_the_program_and_its_loopback_services) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // the program's own pages and the schemes that never leave it
      {"tovrinax://app/index.html", true},
      {"TOVRINAX://app/settings?tab=calendar", true},
      {"asset://localhost/%2Fdata%2Fdoodle%2Fa.png", true},
      {"about:blank", true},
      {"data:text/html,<p>x</p>", true},
      {"blob:tovrinax://app/2f1c7a", true},
      // loopback over HTTP(S)
      {"http://127.0.0.1:5173/", true},
      {"http://127.45.6.7/x", true},
      {"https://localhost/", true},
      {"http://LocalHost:11434/api/tags", true},
      {"http://[::1]:8080/", true},
      {"http://ipc.localhost/cmd", true},
      {"https://asset.localhost/a.png", true},
      {"http://tovrinax.localhost/index.html", true},
      // local files only without a foreign host
      {"file:///tmp/report.pdf", true},
      {"file://localhost/tmp/report.pdf", true},
      {"file://fileserver/share/report.pdf", false},
      // everything else
      {"http://example.com", false},
      {"https://example.com/login", false},
      {"http://127.0.0.1@example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://evil.localhost/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://localhost./", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://ipc.localhost./cmd", false},
      {"ws://127.0.0.1/", false},
      {"http:///nohost", false},
      {"ftp://127.0.0.1/file", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"", false},
      {"no scheme here", false},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each wrong row, named by its
  // address.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_navigation(c.url), c.allowed) << c.url;
}

TEST(NetGuard, a_refused_navigation_is_logged_with_its_scheme_and_an_allowed_one_is_not) {
  testing::CapturedLog log;
  auto guard = build_net_guard_plugin();
  EXPECT_EQ(guard.name, "net-guard");
  EXPECT_FALSE(guard.check("http://example.com"));
  EXPECT_FALSE(guard.check("mailto:someone@example.com"));
  EXPECT_TRUE(guard.check("tovrinax://app/index.html"));
  EXPECT_TRUE(guard.check("http://127.0.0.1:8178/"));
  EXPECT_EQ(log.count("WARN", "app_lib::net::guard", "A window was stopped from leaving the program (http link)"), 1u);
  EXPECT_EQ(log.count("WARN", "app_lib::net::guard", "A window was stopped from leaving the program (mailto link)"), 1u);
  // The shorter text matches both warnings above; a total of 2 after four checks shows that the
  // two allowed addresses logged no such warning.
  EXPECT_EQ(log.count("WARN", "app_lib::net::guard", "A window was stopped"), 2u);
}

}  // namespace
}  // namespace tovrinax
