/*
 * Lends out database connections up to a fixed cap, queues callers when none is free, and closes
 * connections that grow too old or sit idle too long. A returned connection goes straight to the
 * first waiter, or to the idle set when nobody waits. `mutex_` guards the queue, the idle set and
 * the `open_` count; connections are opened and closed outside it, so slow file work does not
 * block other callers. A place stays counted in `open_` until its connection is really closed,
 * which keeps the cap exact and lets close() wait for zero.
 */
#include "database/sqlite/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tovrinax::database {

namespace {

DatabaseError pool_closed_error() {
  return DatabaseError(ErrorKind::pool_closed, "attempted to acquire a connection on a closed pool");
}

DatabaseError pool_timed_out_error() {
  return DatabaseError(ErrorKind::pool_timed_out, "pool timed out while waiting for an open connection");
}

}  // namespace

// PooledConnection

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() noexcept {
  // A moved-from handle has no entry, so its destructor returns nothing. The pool reference is
  // dropped last, because the pool must outlive the call that takes the entry back.
  if (entry_) pool_->give_back(std::move(entry_));
  pool_.reset();
}

// ConnectionPool

std::shared_ptr<ConnectionPool> ConnectionPool::create(PoolOptions options) {
  // The constructor is private, so every pool is owned by a shared_ptr, which shared_from_this()
  // in acquire() depends on.
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(options)));
}

ConnectionPool::ConnectionPool(PoolOptions options)
    : options_(std::move(options)), busy_timeout_ms_(options_.connection.busy_timeout.count()) {
  // Started in the body, once all members the thread uses exist. It holds a plain `this` and does
  // not keep the pool alive, so the destructor has to join it.
  reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
}

ConnectionPool::~ConnectionPool() {
  // Every PooledConnection holds the pool, so nothing is in use here; the reaper stops first
  // (declared last), then the idle connections close with idle_.
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
}

bool ConnectionPool::expired(const Entry& entry, Clock::time_point now) const {
  return now - entry.created >= options_.max_lifetime || now - entry.last_used >= options_.idle_timeout;
}

std::unique_ptr<PooledConnection::Entry> ConnectionPool::open_entry() {
  auto now = Clock::now();
  auto options = options_.connection;
  options.stop_waiting = closing_;
  auto entry = std::make_unique<Entry>(Entry{Connection::open(options_.path, options), now, now});
  // The hook gets the shared watch list as its context, so listeners added later also reach
  // connections already open. The list's mutex is held while a listener runs: a listener that
  // called watch_table() would deadlock.
  sqlite3_update_hook(
      entry->connection.handle(),
      [](void* context, int, const char*, const char* table, sqlite3_int64) {
        auto& watch = *static_cast<TableWatch*>(context);
        std::lock_guard lock(watch.mutex);
        for (const auto& [watched, listener] : watch.listeners)
          if (watched == table) listener();
      },
      watch_.get());
  return entry;
}

// Connections already handed out keep their wait; acquire() applies the new one at the next
// handover.
void ConnectionPool::set_busy_timeout(std::chrono::milliseconds wait) { busy_timeout_ms_.store(wait.count()); }

void ConnectionPool::watch_table(std::string table, std::function<void()> listener) {
  std::lock_guard lock(watch_->mutex);
  watch_->listeners.emplace_back(std::move(table), std::move(listener));
}

PooledConnection ConnectionPool::acquire() {
  auto deadline = Clock::now() + options_.acquire_timeout;
  std::unique_ptr<Entry> entry;
  std::unique_ptr<Entry> stale;  // an expired idle connection whose place this caller takes
  {
    std::unique_lock lock(mutex_);
    if (closed_) throw pool_closed_error();
    bool room = false;
    // A newcomer may not overtake the queue. An expired idle connection gives up its place without
    // touching `open_`, since its replacement takes the same slot.
    if (waiters_.empty()) {
      if (!idle_.empty()) {
        entry = std::move(idle_.back());
        idle_.pop_back();
        if (expired(*entry, Clock::now())) {
          stale = std::move(entry);
          room = true;
        }
      } else if (open_ < options_.max_connections) {
        ++open_;
        room = true;
      }
    }
    if (!entry && !room) {
      Waiter waiter;
      auto place = waiters_.insert(waiters_.end(), &waiter);
      waiter.wake.wait_until(lock, deadline, [&] { return waiter.granted || closed_; });
      // Whoever grants has already removed the waiter from the list; after a timeout or close it
      // must remove itself, as the list points into this stack frame.
      if (!waiter.granted) {
        waiters_.erase(place);
        throw closed_ ? pool_closed_error() : pool_timed_out_error();
      }
      entry = std::move(waiter.entry);  // null: room to open a new one
    }
  }
  stale.reset();
  if (!entry) {
    try {
      entry = open_entry();
    } catch (...) {
      std::lock_guard lock(mutex_);
      // The slot was reserved before opening. Unless it is released, the cap would shrink for good
      // and close() would wait forever.
      free_slot_locked();
      throw;
    }
  }
  if (std::chrono::milliseconds wait(busy_timeout_ms_.load()); entry->connection.busy_timeout() != wait)
    entry->connection.set_busy_timeout(wait);
  {
    std::lock_guard lock(mutex_);
    // The pool may have closed while this connection was being opened or set up without the lock;
    // it is then closed here and its slot released, which lets close() finish.
    if (!closed_) return PooledConnection(shared_from_this(), std::move(entry));
  }
  entry.reset();
  std::lock_guard lock(mutex_);
  free_slot_locked();
  throw pool_closed_error();
}

void ConnectionPool::give_back(std::unique_ptr<Entry> entry) noexcept {
  if (entry->connection.in_transaction()) {
    try {
      entry->connection.execute_script("ROLLBACK");
    } catch (...) {
      // Checked below: a connection still inside a transaction is not reused.
    }
  }
  auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    // Only age counts here, since the idle time starts now.
    bool reusable = !closed_ && !entry->connection.in_transaction() && now - entry->created < options_.max_lifetime;
    if (reusable) {
      entry->last_used = now;
      if (!waiters_.empty()) {
        Waiter* first = waiters_.front();
        waiters_.pop_front();
        first->entry = std::move(entry);
        first->granted = true;
        first->wake.notify_one();
      } else {
        idle_.push_back(std::move(entry));
        reaper_kicked_ = true;
        reaper_wake_.notify_all();
      }
      return;
    }
  }
  entry.reset();
  std::lock_guard lock(mutex_);
  free_slot_locked();
}

// Needs `mutex_` held. With 10 of 10 open and a caller waiting, a closed connection leaves `open_`
// at 10, because the waiter inherits the place and opens its own. With no waiter, or once the pool
// is closed, the count drops.
void ConnectionPool::free_slot_locked() {
  if (!closed_ && !waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->granted = true;
    first->wake.notify_one();
    return;
  }
  --open_;
  if (open_ == 0) all_returned_.notify_all();
}

std::size_t ConnectionPool::close_expired_idle(Clock::time_point now) {
  std::vector<std::unique_ptr<Entry>> expired_entries;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(**it, now)) {
        expired_entries.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto count = expired_entries.size();
  // Closed before their slots are released, so a waiter cannot open a replacement while the old
  // connection still exists.
  expired_entries.clear();
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) free_slot_locked();
  return count;
}

std::shared_ptr<void> ConnectionPool::kept(std::type_index type, const std::function<std::shared_ptr<void>()>& make) {
  std::lock_guard lock(kept_mutex_);
  auto& slot = kept_[type];
  // `make` runs under the lock, so concurrent first calls share one object; if it throws, the slot
  // stays null and the next call tries again.
  if (!slot) slot = make();
  return slot;
}

void ConnectionPool::reap(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    auto kicked = [this] { return std::exchange(reaper_kicked_, false); };
    if (idle_.empty()) {
      reaper_wake_.wait(lock, stop, kicked);
      continue;
    }
    auto next = Clock::time_point::max();
    for (const auto& entry : idle_) {
      // Sleeps until the earliest limit of any idle connection. With the default limits, one
      // created 25 minutes ago and just returned is due in 5 minutes by age, before its 10 idle
      // minutes are up.
      next = std::min({next, entry->last_used + options_.idle_timeout, entry->created + options_.max_lifetime});
    }
    if (reaper_wake_.wait_until(lock, stop, next, kicked)) continue;
    // close_expired_idle() locks `mutex_` itself, so it must be free here.
    lock.unlock();
    close_expired_idle(Clock::now());
    lock.lock();
  }
}

void ConnectionPool::close() {
  std::deque<std::unique_ptr<Entry>> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closing_->store(true);
    for (Waiter* waiter : waiters_) waiter->wake.notify_one();
    idle.swap(idle_);
  }
  // Joined without `mutex_`, which the reaper needs to leave its wait.
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
  auto count = idle.size();
  idle.clear();
  std::unique_lock lock(mutex_);
  // The idle connections are subtracted here in one go; those in use are counted down by
  // free_slot_locked(), whose last call ends the wait.
  open_ -= count;
  all_returned_.wait(lock, [this] { return open_ == 0; });
}

bool ConnectionPool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

PoolStats ConnectionPool::stats() const {
  std::lock_guard lock(mutex_);
  // `open_` also counts places reserved for connections still being opened.
  return PoolStats{open_, idle_.size(), waiters_.size()};
}

}  // namespace tovrinax::database
