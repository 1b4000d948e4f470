// The meeting search commands of the desktop program and the indexing task that keeps the index
// following the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::meeting_search {

// Makes the search index's term lists in the background when they are due (after an upgrade's
// rebuild, or once enough chunks came or went), one making at a time; stopped at exit.
class TermListMaker {
 public:
  void request(std::shared_ptr<database::ConnectionPool> pool);
  void stop();

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::jthread thread_;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

void register_meeting_search_commands(CommandTable& table);

// Keeps the search index following the library: waits for the database (at most about two
// minutes), pauses 10 s so the start-up is not slowed and drains the queue; then, whenever a
// write of the program queues a meeting (a save, an import, an edit), drains it again a moment
// later, so a new or changed meeting is searchable within seconds. Its workers are background
// work (fewer, and at a lower priority, while a recording runs). Stopped at exit.
class IndexFollower {
 public:
  void start(App& app);
  void stop();

  // How long after a change the queue is drained: the writes of one save come together.
  static constexpr std::chrono::milliseconds follow_delay{1000};

 private:
  struct Bell {
    std::mutex mutex;
    std::condition_variable_any wake;
    bool rung = false;
  };
  void follow(std::stop_token stop, std::weak_ptr<App> handle);
  std::shared_ptr<Bell> bell_ = std::make_shared<Bell>();
  std::jthread thread_;
};

}  // namespace tovrinax::meeting_search
