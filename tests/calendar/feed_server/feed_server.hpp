// The stand-in for the servers that publish calendar feeds: a loopback HTTP server that answers
// GET of a path with the feed text put there, or with the status a test sets, and counts requests.
// The program calendar-feed-server (feed_server_main.cpp) serves a folder with it.
//
//   CalendarFeedServer feeds;
//   feeds.serve("/team.ics", text);
//   ... the program downloads feeds.url("/team.ics") ...
//   feeds.answer_status("/team.ics", 404);
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tovrinax::testing {

class CalendarFeedServer {
 public:
  // Answers from a function of the path (status, body) instead of the feeds put here.
  using Answer = std::function<std::pair<int, std::string>(const std::string& path)>;

  explicit CalendarFeedServer(Answer answer = {}) {
    server_.Get(".*", [this, answer](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++requests_[request.path];
      accept_[request.path] = request.get_header_value("Accept");
      if (answer) {
        // Answered without the lock: a slow answer holds up only its own request.
        lock.unlock();
        auto [status, body] = answer(request.path);
        response.status = status;
        response.set_content(body, status == 200 ? "text/calendar; charset=utf-8" : "text/plain");
        return;
      }
      auto status = statuses_.find(request.path);
      if (status != statuses_.end()) {
        response.status = status->second;
        response.set_content("refused", "text/plain");
        return;
      }
      auto feed = feeds_.find(request.path);
      if (feed == feeds_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(feed->second, "text/calendar; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CalendarFeedServer() {
    server_.stop();
    thread_.join();
  }
  CalendarFeedServer(const CalendarFeedServer&) = delete;
  CalendarFeedServer& operator=(const CalendarFeedServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The feed answered at `path` from now on (a status set before is dropped).
  void serve(const std::string& path, std::string text) {
    std::lock_guard lock(mutex_);
    feeds_[path] = std::move(text);
    statuses_.erase(path);
  }
  // Every later request of `path` gets this status and no feed.
  void answer_status(const std::string& path, int status) {
    std::lock_guard lock(mutex_);
    statuses_[path] = status;
  }
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }
  std::string last_accept(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = accept_.find(path);
    return found == accept_.end() ? std::string() : found->second;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> feeds_;
  std::map<std::string, int> statuses_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::string> accept_;
};

}  // namespace tovrinax::testing
