#include "engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brindle {
namespace {

TEST(ThreadCount, a_core_of_a_larger_machine_is_left_to_the_rest_of_it_and_a_process_held_to_some_takes_them_all) {
  struct Case {
    unsigned machine_cores, own_cores;
    int processors;
    const char* omp_num_threads;
    int threads;
  };
  const Case cases[] = {
      {8, 8, 8, nullptr, 7},     // the whole of a larger machine: one core left to the rest of it
      {15, 15, 15, nullptr, 14},
      {4, 4, 4, nullptr, 4},     // a small one: every core
      {5, 5, 5, nullptr, 4},
      {15, 7, 7, nullptr, 7},    // held to seven of fifteen, the rest of the machine has the other eight
      {15, 5, 5, nullptr, 5},
      {15, 3, 3, nullptr, 3},
      {4, 2, 4, nullptr, 2},     // four processors of two cores: a thread per core
      {15, 7, 3, nullptr, 3},    // a quota of three processors
      {15, 7, 7, "4", 4},        // the user's cap
      {15, 7, 7, "0", 7},        // a cap that reads as none
      {15, 7, 7, "many", 7},
      {1, 1, 1, nullptr, 1},
      {0, 0, 0, nullptr, 1},
  };
  for (const auto& [machine_cores, own_cores, processors, omp_num_threads, threads] : cases)
    EXPECT_EQ(thread_count(machine_cores, own_cores, processors, omp_num_threads), threads)
        << own_cores << " of " << machine_cores << " cores, " << processors << " processors to get, OMP_NUM_THREADS "
        << (omp_num_threads ? omp_num_threads : "unset");
}

TEST(RequestThreads, the_prompt_and_the_answer_take_their_threads_from_how_they_wait_the_processors_free_and_the_model) {
  using tovrinax::ThreadWaits;
  struct Case {
    int usual;
    ThreadWaits waits;
    std::optional<int> free;
    std::uint64_t parameters;
    RequestThreads threads;
  };
  constexpr std::uint64_t million = 1'000'000;
  constexpr auto asleep = ThreadWaits::asleep, spinning = ThreadWaits::spinning, briefly = ThreadWaits::briefly;
  const Case cases[] = {
      {6, spinning, 6, 135 * million, {6, 1}},      // idle: all of them for the prompt, one for a small model's tokens
      {6, spinning, 14, 360 * million, {6, 1}},     // more free than the most it takes
      {8, spinning, 8, 850 * million, {8, 2}},
      {6, spinning, 3, 1'700 * million, {3, 3}},    // four for the tokens, but only three are free
      {6, spinning, 0, 7'000 * million, {1, 1}},    // a crowded machine: one
      {6, spinning, std::nullopt, 3'000 * million, {6, 6}},  // free processors unknown: the most
      {6, asleep, 0, 135 * million, {6, 1}},        // asleep, a crowded machine costs the prompt no threads
      {6, asleep, std::nullopt, 1'700 * million, {6, 6}},
      {6, asleep, 0, 360 * million, {6, 2}},        // asleep with none free: a thread per 133 M for the tokens
      {6, asleep, 0, 1'700 * million, {6, 6}},
      {6, asleep, 5, 360 * million, {6, 3}},        // asleep with some free: a thread per 120 M
      {6, asleep, 7, 135 * million, {6, 1}},
      {6, asleep, std::nullopt, 850 * million, {6, 6}},
      {6, briefly, 7, 360 * million, {6, 6}},       // briefly, idle: all of them for both
      {6, briefly, 3, 135 * million, {3, 3}},
      {6, briefly, 0, 1'700 * million, {1, 1}},     // a crowded machine: one
      {6, briefly, std::nullopt, 135 * million, {6, 6}},
      {0, spinning, 5, 135 * million, {1, 1}},
      {0, asleep, std::nullopt, 135 * million, {1, 1}},
  };
  for (const auto& [usual, waits, free, parameters, threads] : cases) {
    const auto chosen = request_threads(usual, waits, free, parameters);
    EXPECT_EQ(chosen, threads) << usual << " at most, " << (waits == asleep ? "asleep, " : waits == briefly ? "briefly, " : "spinning, ")
                               << (free ? std::to_string(*free) : "unknown") << " free, " << parameters / million
                               << " M parameters: " << chosen.prompt << " and " << chosen.generation;
  }
}

TEST(ProcessorsSeenFree, only_a_recent_long_enough_run_whose_threads_all_had_their_processors_spares_the_look) {
  using namespace std::chrono_literals;
  const auto ended = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    RunSeen last;
    std::chrono::milliseconds after;
    bool seen_free;
  };
  const Case cases[] = {
      {"a run of seconds on all six, just ended", {6, 1400ms, 0.99, ended}, 5ms, true},
      {"the same, a second later", {6, 1400ms, 0.99, ended}, 1000ms, true},
      {"the same, longer ago: the machine may have filled", {6, 1400ms, 0.99, ended}, 1500ms, false},
      {"a thread of it shared its processor", {6, 5000ms, 0.68, ended}, 5ms, false},
      {"just enough of a share", {6, 1400ms, 0.85, ended}, 5ms, true},
      {"fewer than the most: processors may have been freed since", {3, 1400ms, 0.99, ended}, 5ms, false},
      {"a run too short to tell", {6, 30ms, 1.0, ended}, 5ms, false},
      {"a clock before the run's end", {6, 1400ms, 0.99, ended}, -5ms, false},
  };
  for (const auto& [what, last, after, seen_free] : cases)
    EXPECT_EQ(processors_seen_free(last, 6, ended + after), seen_free) << what;
}

// The counts an answer of `tokens` tokens ran on when a token on t threads took `time(t, token)`
// milliseconds.
std::vector<int> counts_of_an_answer(AnswerThreads threads, int tokens, const std::function<double(int, int)>& time) {
  std::vector<int> counts;
  for (int token = 0; token < tokens; ++token) {
    const int count = threads.next();
    counts.push_back(count);
    threads.took(std::chrono::microseconds(static_cast<long long>(time(count, token) * 1000)));
  }
  return counts;
}

TEST(AnswerThreads, the_answer_moves_to_the_fastest_count_of_the_machine_it_runs_on_and_looks_again_as_it_grows) {
  using Times = std::map<int, double>;
  struct Case {
    const char* machine;
    int start, most;
    Times per_token;  // ms on each count
    int fastest;
  };
  const Case cases[] = {
      {"idle, a long context: three threads", 1, 6, {{1, 28}, {2, 24}, {3, 18}, {4, 19}, {5, 22}, {6, 25}}, 3},
      {"crowded: one", 1, 6, {{1, 60}, {2, 66}, {3, 80}, {4, 90}, {5, 95}, {6, 99}}, 1},
      {"from the most down to four", 6, 6, {{1, 40}, {2, 30}, {3, 24}, {4, 20}, {5, 22}, {6, 25}}, 4},
      {"no count 5 % faster than the last: the fastest tried", 2, 6, {{1, 20.5}, {2, 20}, {3, 19.5}, {4, 19.2}, {5, 20}, {6, 21}}, 4},
      {"idle, flat from four: past a count that gains too little to one that gains more", 3, 6,
       {{1, 60}, {2, 40}, {3, 31}, {4, 27.1}, {5, 26.6}, {6, 25.6}}, 6},
      {"two counts alike, the third slower: the faster of the two", 1, 6, {{1, 30}, {2, 20}, {3, 19.8}, {4, 23}, {5, 26}, {6, 28}}, 3},
      {"one thread is all there is", 1, 1, {{1, 30}}, 1},
  };
  for (const auto& [machine, start, most, per_token, fastest] : cases) {
    // Every eighth token the system took the processor from a thread for 50 ms.
    const auto counts = counts_of_an_answer(AnswerThreads(start, most), 400, [&](int count, int token) {
      EXPECT_GE(count, 1) << machine;
      EXPECT_LE(count, most) << machine;
      return per_token.at(count) + (token % 8 == 3 ? 50 : 0);
    });
    EXPECT_EQ(counts.back(), fastest) << machine;
    // After the first look, at most a window in each look every 64 tokens is spent on another count.
    const auto elsewhere = std::count_if(counts.begin() + 100, counts.end(), [&](int c) { return c != fastest; });
    EXPECT_LE(elsewhere, 300 / 64 * 2 * AnswerThreads::window) << machine;
  }

  // The fastest count changes as the answer goes: the context grows, or another program's threads
  // come to take the processors.
  struct Change {
    const char* what;
    int start;
    Times early, late;  // before and from the 300th token
    int fastest_early, fastest_late;
  };
  const Change changes[] = {
      {"the context grows: one thread, then three", 1, {{1, 16}, {2, 17}, {3, 18}, {4, 20}, {5, 22}, {6, 24}},
       {{1, 30}, {2, 24}, {3, 18}, {4, 19}, {5, 22}, {6, 25}}, 1, 3},
      {"the machine fills: four threads, then one", 4, {{1, 40}, {2, 30}, {3, 24}, {4, 20}, {5, 22}, {6, 25}},
       {{1, 45}, {2, 50}, {3, 60}, {4, 70}, {5, 80}, {6, 90}}, 4, 1},
  };
  for (const auto& [what, start, early, late, fastest_early, fastest_late] : changes) {
    const auto counts = counts_of_an_answer(AnswerThreads(start, 6), 600, [&](int count, int token) {
      return (token < 300 ? early : late).at(count);
    });
    EXPECT_EQ(counts[290], fastest_early) << what;
    EXPECT_EQ(counts.back(), fastest_late) << what;
  }
}

// A generation its time limit ended is told apart from the helper's other failures, so that the
// desktop program can say the answer took too long rather than that the model failed; a stop the
// shutdown line asked for is not one.
TEST(Generation, one_its_time_limit_ended_is_named_a_time_out) {
  GenerateRequest request;
  request.prompt = "x\n";
  request.max_tokens = 64;
  request.context_size = 256;
  request.model_path = (std::filesystem::path(BRINDLE_FIXTURES_DIR) / "scripted.gguf").string();
  Engine engine(1);
  ASSERT_TRUE(engine.generate(request, Interrupt{})) << "the model answers without a limit";

  Interrupt expired{.deadline = std::chrono::steady_clock::now(), .limit = std::chrono::seconds(890)};
  auto late = engine.generate(request, expired);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, "timedOut");
  EXPECT_EQ(late.error().message, "No answer within the time limit of 890 s");

  std::atomic<bool> stopping{true};
  auto stopped = engine.generate(request, Interrupt{.stopping = &stopping});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, "");
}

}  // namespace
}  // namespace brindle
