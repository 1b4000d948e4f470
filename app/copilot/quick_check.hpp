// The quick check before the live assistant is switched on: can the model it will use keep up with
// a live meeting on this computer? An online provider gets one tiny request; every other provider
// is judged by the free graphics memory and the speed of the summaries' model, taken from a recent
// performance check or measured now.
#pragma once

#include "machine_profile/quick_check.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::copilot {

struct LlmSpeed {
  double chars_per_sec = 0;
  std::optional<std::uint64_t> first_token_ms;
};
// Measures the summaries' model on a short fixed prompt (blocking). The performance check, which
// sits above the live assistant, places it in the App's state; without it the model counts as not
// answering.
struct LlmSpeedProbe {
  std::function<std::expected<LlmSpeed, std::string>(App& app)> measure;
};

// The command's body: the verdict, or the text of an error that stopped the check.
std::expected<machine_profile::QuickCheckVerdict, std::string> run_quick_check(App& app);

}  // namespace tovrinax::copilot
