// Numbers in the back end's sentences, written as the interface language writes them: "4,096" in
// Korean, "4 096" in French, "4096" but "40.960" in Spanish, as the pages write theirs.
#pragma once

#include "text/ui_language.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tovrinax {

std::string written_signed_number(InterfaceLanguage language, std::int64_t value);
std::string written_unsigned_number(InterfaceLanguage language, std::uint64_t value);

// Any whole number the caller holds, of either sign and up to 64 bits, written exactly: a count
// above the largest signed value is no negative figure.
template <std::integral Number>
  requires(!std::same_as<Number, bool>)
std::string written_number(InterfaceLanguage language, Number value) {
  static_assert(sizeof(Number) <= sizeof(std::uint64_t), "a number wider than 64 bits");
  if constexpr (std::is_signed_v<Number>)
    return written_signed_number(language, static_cast<std::int64_t>(value));
  else
    return written_unsigned_number(language, static_cast<std::uint64_t>(value));
}

// A time in a recording as the transcript shows it, whatever the language: "04:05", "1:02:03" from
// the first hour on; a negative or unknown time reads as its start.
std::string written_recording_time(double seconds);

}  // namespace tovrinax
