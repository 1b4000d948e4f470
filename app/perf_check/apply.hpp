// Applies the one-click actions of the performance check to the settings they concern: speaker
// analysis on the processor, the live assistant's suggestions and notes interval, and the
// thinking switches of four kinds of model requests.
#pragma once

#include "perf_check/perf_check.hpp"

namespace tovrinax::perf_check {

// In list order, each a full read-change-write; the first failure ends it (earlier actions stay
// applied). Answers how many were applied.
std::expected<std::size_t, std::string> apply_perf_actions(App& app, const std::vector<Action>& actions);

}  // namespace tovrinax::perf_check
