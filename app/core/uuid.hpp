// UUIDs in their 36-character hyphenated lower-case form, for row ids: random ones (version 4),
// and ones made from a name (version 8 over its SHA-256), which the same name always gives again.
#pragma once

#include "core/sha256.hpp"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace tovrinax {

inline std::string new_uuid_v4() {
  thread_local std::random_device source;  // the kernel's random numbers
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    auto word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0f]);
  }
  return text;
}

inline std::string uuid_of_name(std::string_view name) {
  Sha256 hash;
  hash.update(name);
  std::string digits = hash.hex().substr(0, 32);
  digits[12] = '8';  // version 8
  static constexpr char variant[] = "89ab";  // RFC 4122 variant
  digits[16] = variant[(digits[16] <= '9' ? digits[16] - '0' : digits[16] - 'a' + 10) & 3];
  for (std::size_t at : {20, 16, 12, 8}) digits.insert(at, 1, '-');
  return digits;
}

}  // namespace tovrinax
