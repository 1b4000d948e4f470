// Two list filters of the glossary features: cleaning a suggested term's misheard forms, and
// dropping entries that repeat an earlier one once trimmed.
#pragma once

#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

// The misheard list a language model suggested, reduced to trimmed, non-empty strings that differ
// from the suggested term; numbers, nulls and other non-strings are dropped.
std::vector<std::string> clean_misheard_values(const Json& misheard, std::string_view suggested_term);

// Keeps the entries in order, skipping each whose trimmed text equals that of an earlier entry.
// `text_of` gives an entry's text (the entry itself for plain strings).
template <class T, class TextOf = std::identity>
std::vector<T> unique_by_trimmed_text(std::vector<T> entries, TextOf text_of = {}) {
  std::set<std::string, std::less<>> seen;
  std::vector<T> kept;
  for (T& entry : entries) {
    std::string_view text = trim_whitespace(std::invoke(text_of, entry));
    if (seen.emplace(text).second) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace tovrinax
