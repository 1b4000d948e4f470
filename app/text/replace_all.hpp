// Every non-overlapping occurrence of a text replaced, scanning from the start; what is inserted
// is not scanned again.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    result.append(text, start, at - start);
    result.append(to);
  }
  result.append(text, start);
  return result;
}

}  // namespace tovrinax
