// For tests: an HTTP server on a free loopback port, answering with the handlers a test gives it,
// stopped when it goes out of scope.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace tovrinax::net::testing {

class StandInServer {
 public:
  StandInServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; wait for the accept loop so a stop() cannot come first.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~StandInServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tovrinax::net::testing
