// Every benchmark figure beside its goal and a verdict: "met" or "NOT MET". A benchmark ends with
// `exit_status()`, non-zero when any goal was missed, so a script can tell.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace bench
