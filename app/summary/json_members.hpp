// Reading single members out of the JSON answers of model servers, which vary from server to
// server: a member that is missing or of another kind reads as none.
#pragma once

#include "records/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax::summary {

// A JSON integer from 0 up to the unsigned 64-bit range (no fraction, not negative).
inline bool is_whole_number(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

inline std::optional<std::uint64_t> whole_number(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !is_whole_number(*found)) return std::nullopt;
  return found->get<std::uint64_t>();
}

inline std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace tovrinax::summary
