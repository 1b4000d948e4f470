#include "text/repetition.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovrinax {
namespace {

// Layout: blanks, the ASCII signs of rules and tables ("-", "=", "|", "*"), dashes, and box-drawing
// and block characters. Emoji, ellipses and the signs of other scripts are not. A character the
// budget cut in half says nothing either way.
bool is_layout(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const bool layout = c < 0 || (c < 0x80 && !u_isalnum(c)) || u_isUWhiteSpace(c) || (c >= 0x2010 && c <= 0x2015) ||
                        (c >= 0x2500 && c <= 0x259F);
    if (!layout) return false;
  }
  return true;
}

}  // namespace

bool ends_in_a_loop(std::string_view reply) {
  constexpr std::size_t shortest_loop = 120;
  // Rules, table borders and padding repeat one character by nature: a wide table's separator row or
  // a rule of box-drawing characters takes a few hundred bytes, and a reply cut off in one was only
  // cut off. A model stuck writing them fills the rest of its budget with them.
  constexpr std::size_t shortest_layout_loop = 1024;
  auto tail = reply.substr(reply.size() - std::min<std::size_t>(reply.size(), 4096));
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The budget may stop a number halfway ("4" of "41"): it is left out.
  while (!tail.empty() && is_digit(tail.back())) tail.remove_suffix(1);
  // The tail as pieces: each byte, a number (a run of digits) as one piece.
  struct Piece {
    std::string_view text;
    std::optional<std::uint64_t> number;
  };
  std::vector<Piece> pieces;
  std::vector<std::size_t> bytes_before{0};
  for (std::size_t at = 0; at < tail.size();) {
    std::size_t to = at + 1;
    if (is_digit(tail[at]))
      while (to < tail.size() && is_digit(tail[to])) ++to;
    Piece piece{tail.substr(at, to - at), std::nullopt};
    if (is_digit(tail[at])) {
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(piece.text.data(), piece.text.data() + piece.text.size(), value);
      if (error == std::errc() && end == piece.text.data() + piece.text.size()) piece.number = value;
    }
    pieces.push_back(piece);
    bytes_before.push_back(to);
    at = to;
  }
  auto copies = [](const Piece& later, const Piece& earlier) {
    if (later.number && earlier.number) return *later.number == *earlier.number || *later.number == *earlier.number + 1;
    return later.text == earlier.text;
  };
  const std::size_t n = pieces.size();
  for (std::size_t period = 1; period * 3 <= n; ++period) {
    // The pieces from the end that copy the piece one period before them.
    std::size_t matched = 0;
    while (matched + period < n && copies(pieces[n - 1 - matched], pieces[n - 1 - matched - period])) ++matched;
    const std::size_t looped = matched + period;
    if (looped < 3 * period) continue;
    const std::string_view loop = tail.substr(bytes_before[n - looped]);
    if (loop.size() >= (is_layout(loop) ? shortest_layout_loop : shortest_loop)) return true;
  }
  return false;
}

}  // namespace tovrinax
