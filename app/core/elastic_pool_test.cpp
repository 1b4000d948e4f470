#include "core/elastic_pool.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tovrinax {
namespace {

using namespace std::chrono_literals;

::testing::AssertionResult eventually(const std::function<bool()>& condition) {
  return testing::wait_until(condition, 5s);
}

TEST(ElasticPool, grows_to_the_cap_under_load_and_ends_its_threads_when_idle) {
  ElasticPool pool({.thread_name = "test-pool", .max_threads = 3, .idle_timeout = 100ms});
  EXPECT_EQ(pool.threads(), 0u) << "no thread before there is work";
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running = 0, done = 0;
  for (int i = 0; i < 6; ++i)
    pool.post([&, released] {
      ++running;
      released.wait();
      ++done;
    });
  EXPECT_TRUE(eventually([&] { return running == 3; }));
  EXPECT_EQ(pool.threads(), 3u) << "never more threads than the cap";
  release.set_value();
  EXPECT_TRUE(eventually([&] { return done == 6; })) << "queued jobs run once threads are free";
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << "idle threads end";
  pool.post([&] { ++done; });
  EXPECT_TRUE(eventually([&] { return done == 7; })) << "new work after idling starts a thread again";
}

TEST(ElasticPool, shutdown_runs_or_drops_what_is_queued_as_asked) {
  for (bool drain : {true, false}) {
    ElasticPool pool({.max_threads = 1});
    std::promise<void> release;
    std::atomic<int> done = 0;
    std::atomic<bool> started = false;
    pool.post([&, released = release.get_future().share()] {
      started = true;
      released.wait();
      ++done;
    });
    pool.post([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::thread releaser([&] {
      std::this_thread::sleep_for(50ms);
      release.set_value();
    });
    pool.shutdown(drain);
    releaser.join();
    EXPECT_EQ(done, drain ? 2 : 1) << "drain " << drain << ": the running job always finishes";
    EXPECT_EQ(pool.threads(), 0u);
    pool.post([&] { ++done; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done, drain ? 2 : 1) << "work after shutdown is dropped";
  }
}

}  // namespace
}  // namespace tovrinax
