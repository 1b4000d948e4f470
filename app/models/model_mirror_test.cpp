#include "models/model_mirror.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"

#include <gtest/gtest.h>

namespace tovrinax::models {
namespace {

using stand_in::ProviderStandIn;

// The headers the stand-in received for one request.
stand_in::LoggedRequest sent(ProviderStandIn& server, std::uint64_t resume_from) {
  // Several calls share one server, so the log is emptied first and its last entry belongs to this
  // call.
  server.clear_log();
  auto clients = net::default_http_client(std::make_shared<net::NetModeChannel>());
  EXPECT_TRUE(download_with_mirror(clients, server.url("/echo"), resume_from).has_value());
  auto log = server.requests();
  // With an empty log, `back()` would be undefined; a blank request makes the caller's comparison
  // fail instead.
  return log.empty() ? stand_in::LoggedRequest{} : log.back();
}

TEST(ModelMirror, a_range_only_when_resuming_and_the_file_as_stored) {
  ProviderStandIn server;
  auto fresh = sent(server, 0);
  EXPECT_EQ(fresh.headers.count("range"), 0u);
  EXPECT_EQ(fresh.header("accept-encoding"), "identity");
  EXPECT_EQ(sent(server, 5).header("range"), "bytes=5-");
  EXPECT_EQ(sent(server, 1048576).header("range"), "bytes=1048576-");
}

TEST(ModelMirror, an_error_status_is_an_answer_and_offline_is_an_error_without_traffic) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  // Comes before the clients are made, because a client reads its connection settings from the
  // environment while it is built.
  server.point_clients_here();
  auto clients = net::default_http_client(mode);
  mode->set(true);
  {
    auto missing = download_with_mirror(clients, "https://outside.example/missing.gguf", 0);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
  }
  server.clear_log();
  // The same clients are used again: the switch is read at each send, not when a client is built.
  mode->set(false);
  auto offline = download_with_mirror(clients, "https://outside.example/model.gguf", 0);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, net::NetErrorKind::offline);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tovrinax::models
