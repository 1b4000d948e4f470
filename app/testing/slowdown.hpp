// For tests: how much slower than an idle developer's machine this one runs right now. A limit that
// keeps a broken program from hanging a test is written for an idle machine and stretched by this
// factor (`scaled`), so a busy or small machine waits longer instead of failing.
//
// The test command measures it once at the start of the run and passes it to every test in
// TOVRINAX_TEST_SLOWDOWN (tests/e2e/slowdown.mjs measures the same work); a test program run on its
// own measures it the first time a limit is stretched.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tovrinax::testing {

namespace slowdown_detail {

// A fixed piece of work and the processor time it takes on one idle core of the developers'
// machine; the factor is the wall time it takes now over that time, at least 1 and at most 10 (a
// machine so busy that a limit stretched further would only delay the report of a real hang).
constexpr int rounds = 8;
constexpr long iterations = 20'000'000;
constexpr double reference_ms = 26;
constexpr double most = 10;

inline double bounded(double factor) { return std::round(std::clamp(factor, 1.0, most) * 10) / 10; }

inline double measure() {
  volatile std::uint32_t sink = 0;
  auto began = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::uint32_t x = sink + 1;
    for (long i = 0; i < iterations; ++i) x = x * 1103515245u + 12345u;
    sink = x;
  }
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
  return bounded(took.count() / (rounds * reference_ms));
}

inline double given_or_measured() {
  if (const char* given = std::getenv("TOVRINAX_TEST_SLOWDOWN")) {
    char* end = nullptr;
    double factor = std::strtod(given, &end);
    if (end != given && *end == '\0' && factor > 0) return bounded(factor);
  }
  return measure();
}

}  // namespace slowdown_detail

// The factor of this run: TOVRINAX_TEST_SLOWDOWN when it holds a number, else measured once.
inline double slowdown() {
  static const double factor = slowdown_detail::given_or_measured();
  return factor;
}

// A limit of `limit` on an idle machine, stretched for this one.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  auto ms = std::chrono::duration<double, std::milli>(limit).count();
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms * slowdown())));
}

}  // namespace tovrinax::testing
