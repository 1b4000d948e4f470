// UTF-8, written and read here once for the whole program, tovrinax-mcp and kestrune:
// well-formed means no overlong forms, no surrogates and nothing above U+10FFFF; an ill-formed
// sequence reads as one U+FFFD per maximal subpart, as the WHATWG Encoding Standard decodes
// (utf8_lossy of records/text_basics.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

inline constexpr char32_t replacement_character = 0xFFFD;

// Appends `c` in one to four bytes. Callers pass scalar values; a surrogate is written in its
// three-byte form as it comes.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point at `at`, moving `at` past it; none for an ill-formed sequence, with `at` moved
// past its maximal subpart (at least one byte). `at` must be before the end.
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int needed;
  char32_t c;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2, c = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3, c = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return std::nullopt;
  }
  for (; needed > 0; --needed) {
    if (at >= text.size()) return std::nullopt;
    auto next = static_cast<unsigned char>(text[at]);
    if (next < lower || next > upper) return std::nullopt;
    lower = 0x80, upper = 0xBF;
    c = (c << 6) | (next & 0x3F);
    ++at;
  }
  return c;
}

// The characters (code points) of UTF-8 text, as lengths and limits count them; an ill-formed
// sequence counts as the one U+FFFD it reads as.
inline std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

// The first `count` characters of `text` as they stand (all of a shorter text), cut between two
// characters, never inside one.
inline std::string_view first_utf8_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) next_code_point(text, at);
  return text.substr(0, at);
}

// The first `limit` bytes of `text` (all of a shorter text), cut back to where a character starts,
// never inside one.
inline std::string_view utf8_head_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return text.substr(0, limit);
}

// Whether `text` is well-formed UTF-8 throughout.
inline bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (!next_code_point(text, at)) return false;
  return true;
}

// The characters of UTF-8 text, an ill-formed sequence read as U+FFFD; and back.
inline std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) out.push_back(next_code_point(text, at).value_or(replacement_character));
  return out;
}
inline std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace tovrinax
