#include "engine.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace brindle {
namespace {

TEST(RequestThreads, the_prompt_takes_the_most_asleep_and_the_free_processors_spinning_the_answer_a_thread_per_400m_parameters) {
  using tovrinax::ThreadWaits;
  struct Case {
    int usual;
    ThreadWaits waits;
    std::optional<int> free;
    std::uint64_t parameters;
    RequestThreads threads;
  };
  constexpr std::uint64_t million = 1'000'000;
  constexpr auto asleep = ThreadWaits::asleep, spinning = ThreadWaits::spinning;
  const Case cases[] = {
      {6, spinning, 6, 135 * million, {6, 1}},      // idle: all of them for the prompt, one for a small model's tokens
      {6, spinning, 14, 360 * million, {6, 1}},     // more free than the most it takes
      {8, spinning, 8, 850 * million, {8, 2}},
      {6, spinning, 3, 1'700 * million, {3, 3}},    // four for the tokens, but only three are free
      {6, spinning, 0, 7'000 * million, {1, 1}},    // a crowded machine: one
      {6, spinning, std::nullopt, 3'000 * million, {6, 6}},  // free processors unknown: the most
      {6, asleep, 0, 135 * million, {6, 1}},        // asleep, a crowded machine costs the prompt no threads
      {6, asleep, std::nullopt, 1'700 * million, {6, 4}},
      {6, asleep, 0, 360 * million, {6, 2}},        // asleep with none free: a thread per 133 M for the tokens
      {6, asleep, 0, 1'700 * million, {6, 6}},
      {6, asleep, 5, 360 * million, {6, 1}},        // some free: a thread per 400 M
      {0, spinning, 5, 135 * million, {1, 1}},
      {0, asleep, std::nullopt, 135 * million, {1, 1}},
  };
  for (const auto& [usual, waits, free, parameters, threads] : cases) {
    const auto chosen = request_threads(usual, waits, free, parameters);
    EXPECT_EQ(chosen, threads) << usual << " at most, " << (waits == asleep ? "asleep, " : "spinning, ")
                               << (free ? std::to_string(*free) : "unknown") << " free, " << parameters / million
                               << " M parameters: " << chosen.prompt << " and " << chosen.generation;
  }
}

}  // namespace
}  // namespace brindle
