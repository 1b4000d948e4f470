#include "database/sqlite/pool.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>
#include <latch>
#include <thread>

namespace tovrinax::database {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

struct PoolFixture {
  explicit PoolFixture(std::size_t max = 10, std::chrono::milliseconds timeout = 30'000ms) {
    Connection::open(dir / "pool.sqlite", {.create = true})
        .execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER);");
    pool = ConnectionPool::create(
        PoolOptions{.path = dir / "pool.sqlite", .max_connections = max, .acquire_timeout = timeout});
  }
  TempDir dir;
  std::shared_ptr<ConnectionPool> pool;
};

void expect_error(const std::function<void()>& action, ErrorKind kind, std::string_view text) {
  try {
    action();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), kind);
    EXPECT_EQ(error.what(), text);
  }
}

TEST(ConnectionPool, opens_connections_with_foreign_keys_and_busy_timeout) {
  PoolFixture f;
  auto connection = f.pool->acquire();
  auto row = connection->query("PRAGMA foreign_keys");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.get<int>(0), 1);
  EXPECT_EQ(connection->busy_timeout(), 30'000ms);
}

int busy_timeout_of(PooledConnection& connection) { return static_cast<int>(connection->busy_timeout().count()); }

// The pool's wait reaches every connection it hands out: an idle one opened under the earlier
// wait, a new one, and one whose last user changed its wait for its own statements.
TEST(ConnectionPool, hands_out_every_connection_with_the_wait_set_last) {
  PoolFixture f;
  {
    auto opened_before = f.pool->acquire();
    auto second = f.pool->acquire();
  }
  f.pool->set_busy_timeout(5000ms);
  {
    auto idle = f.pool->acquire();
    auto other_idle = f.pool->acquire();
    auto opened_now = f.pool->acquire();
    EXPECT_EQ(f.pool->stats().open, 3u);
    for (auto* connection : {&idle, &other_idle, &opened_now}) EXPECT_EQ(busy_timeout_of(*connection), 5000);
    idle->set_busy_timeout(100ms);
  }
  f.pool->set_busy_timeout(30'000ms);
  for (int round = 0; round < 2; ++round) {
    auto connection = f.pool->acquire();
    EXPECT_EQ(busy_timeout_of(connection), 30000);
    connection->set_busy_timeout(100ms);
  }
}

// Another program holds the write lock while the program closes its library: a write of the
// program's waiting for it (a single statement or a transaction's start) fails as busy once the
// pool closes, instead of holding the close for the rest of its 30 s; the other program's
// transaction is untouched and commits afterwards.
TEST(ConnectionPool, closing_ends_the_wait_of_writes_for_another_programs_lock) {
  PoolFixture f;
  auto other = Connection::open(f.dir / "pool.sqlite");
  other.execute_script("BEGIN IMMEDIATE; INSERT INTO t VALUES (7)");
  std::vector<std::function<void(Connection&)>> writes{
      [](Connection& c) { c.execute("INSERT INTO t VALUES (1)"); },
      [](Connection& c) { Transaction(c, Transaction::Begin::immediate).commit(); },
  };
  std::latch holding(static_cast<std::ptrdiff_t>(writes.size()));
  std::vector<std::optional<DatabaseError>> failed(writes.size());
  std::vector<std::jthread> writers;
  for (std::size_t i = 0; i < writes.size(); ++i)
    writers.emplace_back([&, i] {
      auto connection = f.pool->acquire();
      holding.count_down();
      try {
        writes[i](*connection);
      } catch (const DatabaseError& error) {
        failed[i] = error;
      }
    });
  holding.wait();
  auto began = std::chrono::steady_clock::now();
  f.pool->close();
  auto took = std::chrono::steady_clock::now() - began;
  writers.clear();
  EXPECT_LT(took, 15s) << "the close waited out the writes";
  for (std::size_t i = 0; i < writes.size(); ++i) {
    ASSERT_TRUE(failed[i]) << "write " << i;
    EXPECT_TRUE(failed[i]->is_busy()) << failed[i]->what();
  }
  other.execute_script("COMMIT");
  auto row = other.query("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.get<std::string>(0), "7");
}

TEST(ConnectionPool, opens_only_an_existing_file) {
  TempDir dir;
  auto pool = ConnectionPool::create(PoolOptions{.path = dir / "absent.sqlite"});
  expect_error([&] { pool->acquire(); }, ErrorKind::database,
               "error returned from database: (code: 14) unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
  EXPECT_EQ(pool->stats().open, 0u) << "a failed open gives its place back";
}

TEST(ConnectionPool, caps_open_connections_and_times_out_a_caller_that_finds_none_free) {
  PoolFixture f(2, 50ms);
  auto first = f.pool->acquire();
  {
    auto second = f.pool->acquire();
    EXPECT_EQ(f.pool->stats().open, 2u);
    expect_error([&] { f.pool->acquire(); }, ErrorKind::pool_timed_out,
                 "pool timed out while waiting for an open connection");
    EXPECT_EQ(f.pool->stats().waiting, 0u);
  }
  auto third = f.pool->acquire();  // the returned connection is handed out again
  EXPECT_EQ(f.pool->stats().open, 2u);
}

TEST(ConnectionPool, serves_waiting_callers_in_arrival_order) {
  PoolFixture f(1);
  auto held = std::make_optional(f.pool->acquire());
  std::mutex order_mutex;
  std::vector<char> order;
  auto waiter = [&](char name) {
    auto connection = f.pool->acquire();
    std::lock_guard lock(order_mutex);
    order.push_back(name);
  };
  std::jthread a(waiter, 'a');
  while (f.pool->stats().waiting < 1) std::this_thread::yield();
  std::jthread b(waiter, 'b');
  while (f.pool->stats().waiting < 2) std::this_thread::yield();
  std::jthread c(waiter, 'c');
  while (f.pool->stats().waiting < 3) std::this_thread::yield();
  held.reset();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(ConnectionPool, rolls_back_a_transaction_left_open_by_its_last_user) {
  PoolFixture f(1);
  {
    auto connection = f.pool->acquire();
    connection->execute_script("BEGIN; INSERT INTO t VALUES (1);");
  }
  auto connection = f.pool->acquire();
  EXPECT_FALSE(connection->in_transaction());
  auto count = connection->query("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.get<int>(0), 0);
}

TEST(ConnectionPool, bounds_concurrent_users_and_loses_no_write) {
  PoolFixture f(10);
  constexpr int threads = 24;
  constexpr int writes = 20;
  std::atomic<std::size_t> most_open{0};
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < writes; ++i) {
          try {
            auto connection = f.pool->acquire();
            auto open = f.pool->stats().open;
            for (auto seen = most_open.load(); open > seen && !most_open.compare_exchange_weak(seen, open);) {
            }
            connection->execute("INSERT INTO t VALUES (?1)", t * writes + i);
          } catch (const DatabaseError&) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most_open.load(), 10u);
  auto connection = f.pool->acquire();
  auto count = connection->query("SELECT count(DISTINCT x) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.get<int>(0), threads * writes);
}

TEST(ConnectionPool, closes_idle_connections_past_their_idle_or_age_limit) {
  PoolFixture f;
  {
    auto a = f.pool->acquire();
    auto b = f.pool->acquire();
  }
  EXPECT_EQ(f.pool->stats().idle, 2u);
  auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(f.pool->close_expired_idle(now), 0u);
  EXPECT_EQ(f.pool->close_expired_idle(now + 601s), 2u);
  EXPECT_EQ(f.pool->stats().open, 0u) << "an idle program holds no connection";
  auto again = f.pool->acquire();  // a new one is opened on demand
  EXPECT_EQ(f.pool->stats().open, 1u);
}

TEST(ConnectionPool, after_close_refuses_every_caller_and_waits_for_connections_in_use) {
  PoolFixture f(1);
  auto held = std::make_optional(f.pool->acquire());
  std::atomic<bool> waiter_refused{false};
  std::jthread waiter([&] {
    try {
      f.pool->acquire();
    } catch (const DatabaseError& error) {
      waiter_refused = error.kind() == ErrorKind::pool_closed;
    }
  });
  while (f.pool->stats().waiting < 1) std::this_thread::yield();

  std::atomic<bool> returned{false};
  std::jthread holder([&] {
    while (!f.pool->is_closed()) std::this_thread::yield();
    returned = true;
    held.reset();
  });
  f.pool->close();
  EXPECT_TRUE(returned.load()) << "close returned while a connection was still in use";
  waiter.join();
  EXPECT_TRUE(waiter_refused.load());
  EXPECT_EQ(f.pool->stats().open, 0u);
  expect_error([&] { f.pool->acquire(); }, ErrorKind::pool_closed, "attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace tovrinax::database
