// The glossary's storage steps give a failed statement's text as their error.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tovrinax::glossary {

template <class F>
auto guarded(F&& work) -> std::expected<decltype(work()), std::string> {
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tovrinax::glossary
