// Every non-overlapping occurrence of a text replaced, scanning from the start; what is inserted
// is not scanned again.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Every "{name}" of the pairs replaced in one pass from the start, so what is inserted is not
// scanned again: no value is read for the placeholders of another.
inline std::string replace_placeholders_at_once(std::string_view text,
                                                const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return std::string(text);
  std::string result;
  std::size_t start = 0;
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    auto close = text.find('}', open);
    if (close == std::string_view::npos) break;
    const auto name = text.substr(open + 1, close - open - 1);
    auto given = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; });
    if (given == pairs.end()) continue;
    result.append(text, start, open - start);
    result.append(given->second);
    start = close + 1;
    open = close;
  }
  result.append(text, start);
  return result;
}

}  // namespace tovrinax
