// Language tags and codes as the language settings compare them.
#pragma once

#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <string>
#include <string_view>

namespace tovrinax {

// Trimmed of white space (U+3000 included), lower case by the Unicode rules, "_" read as "-".
inline std::string fold_language_tag(std::string_view tag) {
  std::string text = lowercase_unicode(trim_whitespace(tag));
  for (char& c : text)
    if (c == '_') c = '-';
  return text;
}

}  // namespace tovrinax
