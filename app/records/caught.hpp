// Work whose exceptions become errors: `caught(work)` answers what `work` returns, or the text of
// what it threw, passed through `describe` when the caller dresses it.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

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
