// The glossary replacer over 10,000 transcript lines with a 2,000-term glossary (a misheard
// spelling each), beside a plain substring search of the same misheard spellings in the same lines
// (std::string::find, one pass per spelling and line), the two taking turns in five pairs, the
// first of each pair alternating. Goal: the median of the pairs' ratios at most 2. Prints the
// figures with "met" or "NOT MET"; exits 1 when the goal is missed.
#include "goals.hpp"

#include "glossary/replacer.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int terms = 2000;
constexpr int lines = 10'000;
constexpr double goal = 2.0;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main() {
  namespace g = tovrinax::glossary;
  std::mt19937 random(48);
  const std::vector<std::string> syllables = {"甘", "特", "圖", "途", "晴", "川", "預", "算", "客", "戶", "ka", "ro", "mi", "te"};
  auto word = [&](int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += syllables[random() % syllables.size()];
    return out;
  };
  std::vector<g::TermPair> pairs;
  for (int i = 0; i < terms; ++i) pairs.push_back({fmt::format("Term{}", i), {word(3) + fmt::format("{}", i % 97)}});
  std::vector<std::string> texts;
  for (int i = 0; i < lines; ++i) {
    std::string text;
    for (int w = 0; w < 12; ++w) text += word(2) + (w % 3 ? "" : " ");
    if (i % 5 == 0) text += pairs[random() % terms].misheard[0];
    texts.push_back(std::move(text));
  }

  auto start = Clock::now();
  auto replacer = g::build_glossary_replacer(pairs, {});
  double built = ms_since(start);
  std::size_t replaced = 0, found = 0;
  std::vector<double> ours, search;
  bench::take_turns(5, [&](int, bool replacer_side) {
    const auto at = Clock::now();
    if (replacer_side) {
      replaced = 0;
      for (const auto& text : texts) replaced += g::apply_glossary_replacer(replacer, text).matches.size();
      ours.push_back(ms_since(at));
    } else {
      found = 0;
      for (const auto& text : texts)
        for (const auto& pair : pairs) found += text.find(pair.misheard[0]) != std::string::npos;
      search.push_back(ms_since(at));
    }
    return true;
  });

  const auto ratios = bench::pair_ratios(ours, search);
  const double ratio = bench::median(ratios);
  bool met = ratio <= goal;
  std::printf("build %.2f ms; replacer median %.1f ms (%zu replacements); substring search median %.1f ms (%zu lines hit)\n",
              built, bench::median(ours), replaced, bench::median(search), found);
  std::printf("replacer / search: %.2fx, median of pairs (%s) (goal <= %.1fx) %s\n", ratio,
              bench::pairs_spread(ratios).c_str(), goal, met ? "met" : "NOT MET");
  return met ? 0 : 1;
}
