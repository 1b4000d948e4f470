#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace tovrinax {
namespace {

// A task (or blocking job) can hold the last reference to the runtime it runs on, as a command
// holding the application does. Its thread returns into the runtime after the task, so the
// runtime must not be freed under it; the sanitizer build catches a use after free here.
TEST(Runtime, the_last_reference_may_go_away_inside_one_of_its_own_tasks) {
  for (bool blocking : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      auto runtime = std::make_shared<Runtime>(RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
      std::promise<void> released, ran;
      auto outside_gone = released.get_future().share();
      auto done = ran.get_future();
      auto task = [runtime, outside_gone, &ran]() mutable {
        outside_gone.wait();
        runtime.reset();  // the last reference
        ran.set_value();
      };
      if (blocking)
        runtime->spawn_blocking(std::move(task));
      else
        runtime->spawn(std::move(task));
      runtime.reset();
      released.set_value();
      done.wait();
    }
  }
}

}  // namespace
}  // namespace tovrinax
