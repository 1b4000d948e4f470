#include "meeting_search/unicode_text.hpp"

#include "records/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <vector>

namespace tovrinax::meeting_search {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();)
    out.push_back(next_code_point(text, at).value_or(replacement_character));
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

std::u32string lowercase(std::u32string_view text) {
  std::vector<UChar> source;
  source.reserve(text.size());
  for (char32_t c : text) {
    UChar units[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c));
    source.insert(source.end(), units, units + n);
  }
  // Lower-casing may lengthen the text (U+0130 becomes two characters); three times is ample.
  std::vector<UChar> lowered(source.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  auto length = u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), source.data(),
                             static_cast<std::int32_t>(source.size()), "", &status);
  if (U_FAILURE(status)) return std::u32string(text);
  std::u32string out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U16_NEXT(lowered.data(), at, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string lowercase(std::string_view text) { return encode_utf8(lowercase(decode_utf8(text))); }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string first_chars(std::string_view text, std::size_t count) {
  auto chars = decode_utf8(text);
  if (chars.size() > count) chars.resize(count);
  return encode_utf8(chars);
}

bool is_blank(std::string_view text) { return trim_white_space(decode_utf8(text)).empty(); }

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tovrinax::meeting_search
