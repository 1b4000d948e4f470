// Errors as values. `caught(work)` answers what `work` returns, or the text of what it threw,
// passed through `describe` when the caller dresses it; `TRY(step)` passes a failed step's error on.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovrinax {

struct AsIs {
  std::string operator()(std::string_view what) const { return std::string(what); }
};

template <class F, class Describe = AsIs>
auto caught(F&& work, Describe describe = {}) -> std::expected<std::invoke_result_t<F>, std::string> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::invoke(std::forward<F>(work));
      return {};
    } else {
      return std::invoke(std::forward<F>(work));
    }
  } catch (const std::exception& error) {
    return std::unexpected(describe(error.what()));
  }
}

}  // namespace tovrinax

// The value of `step` (a std::expected), or, when it failed, a return of its error from the
// function around it, so the happy path reads top to bottom: `auto text = TRY(read_text(path));`.
// The function must return a std::expected whose error the step's converts to; a pass that adds
// to the error or changes it is written out by hand. A GNU statement expression (GCC and Clang;
// the build has no -Wpedantic), not for coroutines.
#define TRY(...)                                                                                   \
  ({                                                                                               \
    auto&& tovrinax_try_ = (__VA_ARGS__);                                                          \
    if (!tovrinax_try_) [[unlikely]]                                                               \
      return std::unexpected(std::forward<decltype(tovrinax_try_)>(tovrinax_try_).error());        \
    *std::forward<decltype(tovrinax_try_)>(tovrinax_try_);                                         \
  })
