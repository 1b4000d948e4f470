// The connection pool through which every part of the program reaches the database file: a
// bounded set of connections handed out one caller at a time, first come first served.
#pragma once

#include "database/sqlite/sqlite.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace tovrinax::database {

struct PoolOptions {
  std::filesystem::path path;
  // The cap keeps a burst of tasks queueing instead of exhausting file handles.
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  // An idle program holds no connection: idle ones close after this.
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  // The pool only opens an existing file; the file is created before the pool is built.
  ConnectionOptions connection{.create = false};
};

struct PoolStats {
  std::size_t open = 0;     // connections that exist, in use or idle
  std::size_t idle = 0;     // of those, waiting in the pool
  std::size_t waiting = 0;  // callers queued for a connection
};

class ConnectionPool;

// A connection taken from the pool; given back when destroyed. A transaction left open is rolled
// back on the way back, so the next user never inherits it.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  // Only on a named handle: a statement prepared through a temporary would outlive the handle and
  // keep using the connection after another thread has taken it.
  Connection& operator*() & { return entry_->connection; }
  Connection* operator->() & { return &entry_->connection; }
  Connection& operator*() && = delete;
  Connection* operator->() && = delete;

 private:
  friend class ConnectionPool;
  struct Entry {
    Connection connection;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point last_used;
  };
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Entry> entry)
      : pool_(std::move(pool)), entry_(std::move(entry)) {}
  void give_back() noexcept;

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Entry> entry_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens no connection yet; the first acquire() does.
  static std::shared_ptr<ConnectionPool> create(PoolOptions options);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Waits up to the acquire timeout; throws "pool timed out while waiting for an open connection",
  // "attempted to acquire a connection on a closed pool", or the error of opening a new connection.
  PooledConnection acquire();

  // Hands out nothing from now on, fails every waiting caller, ends the wait of statements that
  // wait for a lock another program holds (they fail as busy), waits until every connection in
  // use has been given back and closes all. Must not be called while holding a connection.
  void close();
  bool is_closed() const;

  PoolStats stats() const;
  const std::filesystem::path& path() const { return options_.path; }
  const ConnectionOptions& connection_options() const { return options_.connection; }

  // How long a statement waits for a lock another program holds, on every connection handed out
  // from now on (the options' wait until it is first set).
  void set_busy_timeout(std::chrono::milliseconds wait);

  // Calls `listener` whenever a statement on a connection of this pool inserts, changes or deletes
  // a row of `table` (the writes of its triggers included), on the writing thread and inside its
  // statement, before the write is committed (or rolled back): the listener only takes note.
  // Writes of other processes are not seen.
  void watch_table(std::string table, std::function<void()> listener);

  // Closes the idle connections that are past their idle or age limit at `now`; answers how many.
  // The pool's own reaper calls it; tests call it with a chosen time.
  std::size_t close_expired_idle(std::chrono::steady_clock::time_point now);

  // What a room keeps beside this database for as long as the pool lives (a cache of what it
  // read, the lock of one run over its tables): one T per pool, default-made by the first call.
  template <class T>
  std::shared_ptr<T> kept() {
    return std::static_pointer_cast<T>(kept(std::type_index(typeid(T)), [] { return std::make_shared<T>(); }));
  }

 private:
  using Entry = PooledConnection::Entry;
  using Clock = std::chrono::steady_clock;
  friend class PooledConnection;

  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
    std::unique_ptr<Entry> entry;  // granted with a connection, or with room to open one when null
  };

  explicit ConnectionPool(PoolOptions options);
  bool expired(const Entry& entry, Clock::time_point now) const;
  std::unique_ptr<Entry> open_entry();
  void give_back(std::unique_ptr<Entry> entry) noexcept;
  // Room for one more connection: the first waiter may open it, or the count goes down.
  void free_slot_locked();
  void reap(std::stop_token stop);
  std::shared_ptr<void> kept(std::type_index type, const std::function<std::shared_ptr<void>()>& make);

  // The watched tables, which every connection's update hook reads.
  struct TableWatch {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::function<void()>>> listeners;
  };

  PoolOptions options_;
  std::unique_ptr<TableWatch> watch_ = std::make_unique<TableWatch>();
  mutable std::mutex mutex_;
  std::condition_variable all_returned_;
  std::condition_variable_any reaper_wake_;
  std::deque<std::unique_ptr<Entry>> idle_;  // most recently used at the back
  std::list<Waiter*> waiters_;               // first come, first served
  std::size_t open_ = 0;
  std::atomic<std::chrono::milliseconds::rep> busy_timeout_ms_;
  // Set by close(): the statements of connections still in use stop waiting for a lock.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  bool closed_ = false;
  bool reaper_kicked_ = false;  // the idle set changed: the reaper recomputes its next wake
  std::jthread reaper_;
  std::mutex kept_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> kept_;
};

}  // namespace tovrinax::database
