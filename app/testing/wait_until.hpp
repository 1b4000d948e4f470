// For tests: waits for something another thread does, instead of sleeping for a guessed time.
#pragma once

#include "testing/slowdown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tovrinax::testing {

// Whether `condition` held within `limit` (on an idle machine; stretched by the run's slowdown).
// The limit only keeps a broken program from hanging the test, so it is generous. A failure says
// how long it waited, beside the condition that EXPECT_TRUE/ASSERT_TRUE prints.
inline ::testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto stretched = scaled(limit);
  auto end = std::chrono::steady_clock::now() + stretched;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return ::testing::AssertionFailure() << "still not so after " << stretched.count() << " ms ("
                                           << limit.count() << " ms on an idle machine, slowdown " << slowdown() << ")";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tovrinax::testing
