#include "core/background_work.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace tovrinax {
namespace {

int niceness_of_this_thread() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Every thread here is made for the test, so no lowered priority outlives it.
TEST(BackgroundWork, a_job_on_its_own_thread_gives_way_to_a_recording_and_the_shared_threads_never_do) {
  BackgroundWork work;
  int base = 0;
  std::thread([&] { base = niceness_of_this_thread(); }).join();
  const int lowered = std::max(base, 10);

  int before = -100, after = -100, started = -100;
  work.run_on_own_thread([&] {
    before = niceness_of_this_thread();
    work.checkpoint();  // no recording: nothing changes
    after = niceness_of_this_thread();
    work.set_recording(true);
    work.checkpoint();
    std::thread([&] { started = niceness_of_this_thread(); }).join();  // started after: inherits it
  });
  EXPECT_EQ(before, base);
  EXPECT_EQ(after, base);
  EXPECT_EQ(started, lowered);

  // During a recording a job starts lowered; a thread that is not a job's keeps its priority at a
  // checkpoint.
  int job = -100, shared = -100;
  work.run_on_own_thread([&] { job = niceness_of_this_thread(); });
  std::thread([&] {
    work.checkpoint();
    shared = niceness_of_this_thread();
  }).join();
  EXPECT_EQ(job, lowered);
  EXPECT_EQ(shared, base);
}

// A job lowered by a recording cannot raise its thread again: once the recording has ended, its
// pieces run on new threads at the usual priority, as do the threads they start; during a
// recording, and on a thread never lowered, a piece runs where it is called.
TEST(BackgroundWork, the_pieces_of_a_job_lowered_by_a_recording_run_at_the_usual_priority_once_it_ends) {
  BackgroundWork work;
  int base = 0;
  std::thread([&] { base = niceness_of_this_thread(); }).join();
  const int lowered = std::max(base, 10);

  struct Seen {
    int piece = -100, started = -100;
    bool here = false;
  };
  auto piece_on = [&](Seen& seen) {
    const auto caller = std::this_thread::get_id();
    work.run_piece([&] {
      seen.piece = niceness_of_this_thread();
      seen.here = std::this_thread::get_id() == caller;
      std::thread([&] { seen.started = niceness_of_this_thread(); }).join();
    });
  };
  Seen unlowered, during, after;
  int job_after = -100;
  work.run_on_own_thread([&] {
    piece_on(unlowered);
    work.set_recording(true);
    work.checkpoint();
    piece_on(during);
    work.set_recording(false);
    work.checkpoint();
    piece_on(after);
    job_after = niceness_of_this_thread();
  });
  EXPECT_TRUE(unlowered.here);
  EXPECT_EQ(unlowered.piece, base);
  EXPECT_TRUE(during.here);
  EXPECT_EQ(during.piece, lowered);
  EXPECT_EQ(during.started, lowered);
  EXPECT_FALSE(after.here);
  EXPECT_EQ(after.piece, base);
  EXPECT_EQ(after.started, base);
  EXPECT_EQ(job_after, lowered);

  work.run_on_own_thread([&] {
    work.set_recording(true);
    work.checkpoint();
    work.set_recording(false);
    EXPECT_THROW(work.run_piece([] { throw std::runtime_error("disk gone"); }), std::runtime_error);
  });
}

TEST(BackgroundWork, a_jobs_exception_comes_out_of_the_call_and_the_threads_shrink_only_while_recording) {
  BackgroundWork work;
  EXPECT_THROW(work.run_on_own_thread([] { throw std::runtime_error("disk gone"); }), std::runtime_error);

  for (std::size_t usual : {1u, 2u, 8u, 64u}) {
    work.set_recording(false);
    EXPECT_EQ(work.threads_now(usual), usual);
    work.set_recording(true);
    EXPECT_GE(work.threads_now(usual), 1u);
    EXPECT_LE(work.threads_now(usual), std::max<std::size_t>(1, (BackgroundWork::processors() - 1) / 4));
  }
}

}  // namespace
}  // namespace tovrinax
