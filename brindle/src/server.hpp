// The helper's request loop: lines are read on a thread of their own, so a shutdown line is seen
// at once even while a generation runs (which it then ends), and answered in the order they came.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace brindle {

struct ServeOptions {
  // The helper ends itself after this long without a request; 0: never, the desktop program stops it.
  std::chrono::seconds idle_limit{0};
  // Threads for every request; none: each request's own (request_threads).
  std::optional<int> threads;
};

// Serves the requests read from `input_fd` with answers written to `output_fd`, until a shutdown
// line, the end of the input or the idle limit. Returns the exit status.
int serve(int input_fd, int output_fd, const ServeOptions& options);

// LLAMA_IDLE_TIMEOUT: an unsigned decimal number of seconds ("+" allowed); anything else gives 600.
std::chrono::seconds parse_idle_limit(const char* value);

}  // namespace brindle
