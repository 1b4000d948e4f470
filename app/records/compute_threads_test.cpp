#include "records/compute_threads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tovrinax {
namespace {

using std::chrono::milliseconds;

TEST(ComputeThreads, a_run_whose_threads_waited_for_the_processor_cuts_them_and_full_runs_win_them_back) {
  ComputeThreads threads(8);
  EXPECT_EQ(threads.next(), 8);
  // Each run: its time, the program's processor time meanwhile, the threads of the next run.
  const std::tuple<int, int, int> runs[] = {
      {1000, 7800, 8},  // every thread had its processor
      {1000, 4800, 8},  // 0.6 each: a slow step, not a crowded machine
      {1000, 3200, 3},  // 0.4 each: crowded, the run had 3.2 processors' worth
      {2000, 2400, 1},  // 0.4 each of three
      {3000, 900, 1},   // never fewer than one
      {40, 0, 1},       // too short to tell
      {1000, 900, 2},   // the processor is back: one more a run
      {1000, 1800, 3},
      {1000, 2700, 4},
  };
  for (const auto& [wall, processor, next] : runs) {
    threads.ran(threads.next(), milliseconds(wall), milliseconds(processor));
    EXPECT_EQ(threads.next(), next) << wall << " ms, " << processor << " ms of processor";
  }
  ComputeThreads two(2);
  two.ran(2, milliseconds(1000), milliseconds(2000));
  EXPECT_EQ(two.next(), 2);  // never more than the usual count
  EXPECT_EQ(ComputeThreads(0).next(), 1);
}

TEST(ComputeThreads, starts_from_the_free_processors_and_judges_a_capped_run_by_the_threads_it_had) {
  EXPECT_EQ(ComputeThreads(8, 3).next(), 3);
  EXPECT_EQ(ComputeThreads(8, 0).next(), 1);   // a crowded machine: one
  EXPECT_EQ(ComputeThreads(8, 14).next(), 8);  // never more than the usual count
  EXPECT_EQ(ComputeThreads(8, std::nullopt).next(), 8);

  // Capped at two, a run that had its two processors is judged by those two: the next is not cut.
  ComputeThreads capped(8);
  capped.ran(2, milliseconds(1000), milliseconds(1900));
  EXPECT_EQ(capped.next(), 8);

  // A measured run gets the count, at most the cap, and its answer comes back; one whose threads
  // waited (here: slept) for all of its time cuts the next.
  int given = 0;
  EXPECT_EQ(capped.measure([&](int threads) {
    given = threads;
    std::this_thread::sleep_for(milliseconds(80));
    return 7;
  }, 3), 7);
  EXPECT_EQ(given, 3);
  EXPECT_EQ(capped.next(), 1);
}

TEST(ComputeThreads, threads_that_wait_asleep_keep_the_usual_count_on_a_crowded_machine) {
  // Asleep, a crowded start and a run whose threads had a small share cut nothing.
  ComputeThreads asleep(4, 0, ThreadWaits::asleep);
  EXPECT_EQ(asleep.next(), 4);
  asleep.ran(4, milliseconds(1000), milliseconds(800));
  EXPECT_EQ(asleep.next(), 4);

  // How libgomp reads the two variables: GOMP_SPINCOUNT, where it reads as a count, wins over the
  // policy.
  const std::tuple<const char*, const char*, ThreadWaits> cases[] = {
      {nullptr, nullptr, ThreadWaits::spinning},      // libgomp's default spins first
      {"passive", nullptr, ThreadWaits::asleep},
      {" PASSIVE\t", nullptr, ThreadWaits::asleep},
      {"active", nullptr, ThreadWaits::spinning},
      {"passively", nullptr, ThreadWaits::spinning},
      {"", nullptr, ThreadWaits::spinning},
      {nullptr, "5000", ThreadWaits::briefly},         // the program's own
      {"passive", "10000", ThreadWaits::briefly},
      {"active", " 10k ", ThreadWaits::briefly},
      {nullptr, "10001", ThreadWaits::spinning},
      {nullptr, "300000", ThreadWaits::spinning},
      {"passive", "2M", ThreadWaits::spinning},
      {nullptr, "Infinity", ThreadWaits::spinning},
      {"active", "0", ThreadWaits::asleep},            // no turns at all
      {"passive", "lots", ThreadWaits::asleep},        // a count libgomp cannot read: the policy
      {nullptr, "5000x", ThreadWaits::spinning},
      {nullptr, "99999999999999999999T", ThreadWaits::spinning},
  };
  for (const auto& [policy, spins, waits] : cases)
    EXPECT_EQ(thread_waits(policy, spins), waits) << (policy ? policy : "(unset)") << ", " << (spins ? spins : "(unset)");
}

TEST(ProcessorTicks, counts_the_idle_processors_between_two_readings) {
  const std::string first =
      "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50 0 0 0 0 0\ncpu1 50 0 50 350 50 0 0 0 0 0\nintr 5\n";
  auto before = parse_processor_ticks(first);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->processors, 2);
  EXPECT_EQ(before->idle, 800u);  // idle and waiting for input
  EXPECT_EQ(before->total, 1000u);
  // Over the next 100 ticks of each processor: idle, half idle, busy, and a clock that did not move.
  const std::tuple<const char*, int> cases[] = {
      {"cpu  100 0 100 900 100 0 0 0 0 0\ncpu0 1\ncpu1 1\n", 2},
      {"cpu  150 0 150 750 150 0 0 0 0 0\ncpu0 1\ncpu1 1\n", 1},
      {"cpu  200 0 200 700 100 0 0 0 0 0\ncpu0 1\ncpu1 1\n", 0},
      {"cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1\ncpu1 1\n", 0},
  };
  for (const auto& [text, idle] : cases) {
    auto after = parse_processor_ticks(text);
    ASSERT_TRUE(after) << text;
    EXPECT_EQ(idle_processors(*before, *after), idle) << text;
  }
  for (const char* unreadable : {"", "intr 5\n", "cpu  1 2\ncpu0 1\n", "cpu  1 2 3 4 5 6 7 8\n"})
    EXPECT_FALSE(parse_processor_ticks(unreadable)) << unreadable;
}

TEST(ProcessorTicks, a_process_held_to_some_processors_counts_the_idle_ones_among_them) {
  // Over 100 ticks each: processor 0 busy, 1 idle, 2 busy, 3 idle (the machine: two idle).
  const std::string before =
      "cpu  400 0 0 400 0 0 0 0\ncpu0 100 0 0 100 0 0 0 0\ncpu1 100 0 0 100 0 0 0 0\n"
      "cpu2 100 0 0 100 0 0 0 0\ncpu3 100 0 0 100 0 0 0 0\n";
  const std::string after =
      "cpu  600 0 0 600 0 0 0 0\ncpu0 200 0 0 100 0 0 0 0\ncpu1 100 0 0 200 0 0 0 0\n"
      "cpu2 200 0 0 100 0 0 0 0\ncpu3 100 0 0 200 0 0 0 0\n";
  struct Case {
    std::vector<int> only;
    int idle;
  };
  const Case cases[] = {
      {{}, 2},
      {{0, 2}, 0},
      {{1, 3}, 2},
      {{0, 1, 2}, 1},
  };
  for (const auto& [only, idle] : cases) {
    auto first = parse_processor_ticks(before, only), second = parse_processor_ticks(after, only);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->processors, only.empty() ? 4 : static_cast<int>(only.size()));
    EXPECT_EQ(idle_processors(*first, *second), idle) << only.size() << " processors";
  }
  EXPECT_FALSE(parse_processor_ticks(before, {7})) << "none of its processors listed";
}

TEST(ProcessorsToGet, a_cgroup_quota_allows_its_processors_rounded_up) {
  const std::tuple<const char*, std::optional<int>> cases[] = {
      {"200000 100000\n", 2},
      {"150000 100000", 2},   // one and a half processors' time: two threads can use it
      {"50000 100000", 1},
      {"max 100000\n", std::nullopt},
      {"-1 100000", std::nullopt},  // version 1's "no limit"
      {"", std::nullopt},
      {"100000 0", std::nullopt},
  };
  for (const auto& [text, processors] : cases) EXPECT_EQ(cgroup_quota_processors(text), processors) << text;
  const int got = processors_to_get();
  EXPECT_GE(got, 1);
  EXPECT_LE(got, static_cast<int>(affinity_processors().size()));
}

}  // namespace
}  // namespace tovrinax
