/*
 * Bytes become 6-bit digits and digits become bytes again, with one encoder and one decoder for
 * both alphabets. The public functions choose the alphabet and deal with the padding, so an "="
 * that still reaches the decoder is refused like any other foreign character.
 */
#include "records/base64.hpp"

#include <cstdint>

namespace tovrinax {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes fill 24 bits, read from the top as four digits. Missing bytes of the last group
// count as zero: "a" (0x61) gives digits 24 and 16, "YQ", then "==" if `pad` is set.
std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t value = std::uint32_t(static_cast<unsigned char>(bytes[at])) << 16;
    if (at + 1 < bytes.size()) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (at + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    if (at + 1 < bytes.size()) out.push_back(alphabet[(value >> 6) & 63]);
    else if (pad) out.push_back('=');
    if (at + 2 < bytes.size()) out.push_back(alphabet[value & 63]);
    else if (pad) out.push_back('=');
  }
  return out;
}

// Unpadded text of `alphabet`: none for a character outside it, a length no bytes give, or unused
// bits that are not zero.
std::optional<std::string> decode_unpadded(std::string_view text, std::string_view alphabet) {
  // A single digit left over has 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    auto value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    // Used bits may fall off the top: only the lowest `count` bits are still needed.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Two digits leave 4 spare bits, three leave 2. "YR" ends in digit 17, whose lowest bit is set,
  // so it is refused.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

std::string encode_base64url(std::string_view bytes) { return encode(bytes, url_alphabet, false); }

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two are cut off; a third "=" fails in the decoder.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  return decode_unpadded(text.substr(0, text.size() - padding), standard_alphabet);
}

std::optional<std::string> decode_base64url(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  return decode_unpadded(text, url_alphabet);
}

}  // namespace tovrinax
