// A name written as a template argument, so that what it names is checked while compiling: a
// command's argument key (`Arg<"projectId", std::string>`), an event (`emit<"recording-started">()`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tovrinax {

template <std::size_t N>
struct FixedName {
  char text[N]{};
  constexpr FixedName() = default;
  constexpr FixedName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace tovrinax
