// The meeting search commands of the desktop program and the indexing task that brings the index
// up to date once after each start.
#pragma once

#include <atomic>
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

// Waits for the database (at most about two minutes), pauses 10 s so the start-up is not slowed,
// then drains the queue once. Later catching up is done by the searches themselves.
void spawn_search_indexer(App& app);

}  // namespace tovrinax::meeting_search
