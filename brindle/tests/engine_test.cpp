#include "engine.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace brindle {
namespace {

TEST(RequestThreads, the_prompt_takes_the_free_processors_and_the_answer_a_thread_per_400m_parameters) {
  struct Case {
    int usual;
    std::optional<int> free;
    std::uint64_t parameters;
    RequestThreads threads;
  };
  constexpr std::uint64_t million = 1'000'000;
  const Case cases[] = {
      {6, 6, 135 * million, {6, 1}},      // idle: all of them for the prompt, one for a small model's tokens
      {6, 14, 360 * million, {6, 1}},     // more free than the most it takes
      {8, 8, 850 * million, {8, 2}},
      {6, 3, 1'700 * million, {3, 3}},    // four for the tokens, but only three are free
      {6, 0, 7'000 * million, {1, 1}},    // a crowded machine: one
      {6, std::nullopt, 3'000 * million, {6, 6}},  // free processors unknown: the most
      {0, 5, 135 * million, {1, 1}},
  };
  for (const auto& [usual, free, parameters, threads] : cases) {
    const auto chosen = request_threads(usual, free, parameters);
    EXPECT_EQ(chosen, threads) << usual << " at most, " << (free ? std::to_string(*free) : "unknown") << " free, "
                               << parameters / million << " M parameters: " << chosen.prompt << " and "
                               << chosen.generation;
  }
}

}  // namespace
}  // namespace brindle
