// Every benchmark figure beside its goal and a verdict: "met" or "NOT MET". A benchmark ends with
// `exit_status()`, non-zero when any goal was missed, so a script can tell.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class Goals {
 public:
  // One line: what was measured, the figure as text, the goal as text, and whether it was met.
  void judge(const char* what, const std::string& figure, const char* goal, bool met) {
    std::printf("%-48s %-44s goal %-34s %s\n", what, figure.c_str(), goal, met ? "met" : "NOT MET");
    missed_ += met ? 0 : 1;
  }
  // A figure with no goal of its own, shown for comparison.
  void show(const char* what, const std::string& figure) { std::printf("%-48s %s\n", what, figure.c_str()); }
  int exit_status() const {
    if (missed_) std::printf("%d goal(s) NOT MET\n", missed_);
    else std::printf("every goal met\n");
    return missed_ ? 1 : 0;
  }

 private:
  int missed_ = 0;
};

// The middle value (the mean of the middle two of an even count).
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Two sides timed against each other in pairs taken in turns: `side(pair, ours)` runs one side
// once (ours or the baseline) and answers whether it ran. Our side runs first in even pairs, the
// baseline in odd ones, so that a change of the machine's load meets both sides alike and neither
// always finds the caches the other left. False as soon as a side failed.
template <class Side>
bool take_turns(int pairs, Side&& side) {
  for (int pair = 0; pair < pairs; ++pair) {
    const bool ours_first = pair % 2 == 0;
    if (!side(pair, ours_first) || !side(pair, !ours_first)) return false;
  }
  return true;
}

// Each pair's ratio of our side to the baseline.
inline std::vector<double> pair_ratios(const std::vector<double>& ours, const std::vector<double>& baseline) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(ours.size(), baseline.size()); ++i) ratios.push_back(ours[i] / baseline[i]);
  return ratios;
}

// The spread of the pairs' ratios, in the order they were taken: "pairs 0.95 / 1.12 / 1.86".
inline std::string pairs_spread(const std::vector<double>& ratios) {
  std::string text = "pairs";
  for (std::size_t i = 0; i < ratios.size(); ++i) text += fmt::format("{}{:.2f}", i ? " / " : " ", ratios[i]);
  return text;
}

}  // namespace bench
