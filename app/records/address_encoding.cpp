/*
 * Percent-encodes text byte by byte in one shared loop; the two public functions differ only in
 * whether "~" is kept.
 */
#include "records/address_encoding.hpp"

namespace tovrinax {
namespace {

std::string percent_encode(std::string_view text, bool keep_tilde) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside the digits.
    auto byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '.' || byte == '_' || (keep_tilde && byte == '~');
    if (kept) {
      out += c;
    } else {
      out += '%';
      // High half first: "é" is C3 A9 and becomes "%C3%A9".
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string encode_query_value(std::string_view text) { return percent_encode(text, false); }
std::string encode_pairing_value(std::string_view text) { return percent_encode(text, true); }

}  // namespace tovrinax
