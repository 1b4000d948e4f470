/*
 * Reduces a suggested misheard list to usable strings, in their order and with repeats kept;
 * anything but a JSON array gives an empty list.
 */
#include "records/glossary_filters.hpp"

namespace tovrinax {

std::vector<std::string> clean_misheard_values(const Json& misheard, std::string_view suggested_term) {
  std::vector<std::string> kept;
  if (!misheard.is_array()) return kept;
  for (const Json& value : misheard) {
    if (!value.is_string()) continue;
    std::string_view form = trim_whitespace(value.get_ref<const std::string&>());
    if (!form.empty() && form != suggested_term) kept.emplace_back(form);
  }
  return kept;
}

}  // namespace tovrinax
