// The command edge's way with steps that answer a text on failure: their value, or that text as
// the command's failure.
#pragma once

#include "core/commands.hpp"

#include <expected>
#include <string>
#include <utility>

namespace tovrinax {

template <class T>
T or_fail(std::expected<T, std::string> value) {
  if (!value) throw CommandError(value.error());
  return std::move(*value);
}

inline void or_fail(std::expected<void, std::string> value) {
  if (!value) throw CommandError(value.error());
}

}  // namespace tovrinax
