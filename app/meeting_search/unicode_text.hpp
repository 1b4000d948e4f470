// The Unicode text handling of meeting search: texts are UTF-8, but lengths, positions and cuts
// count characters (Unicode scalar values), and letter case follows the full Unicode mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrinax::meeting_search {

// Characters of UTF-8 text; a malformed byte reads as U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

std::size_t count_chars(std::string_view text);
// The first `count` characters (all of a shorter text), as well-formed UTF-8.
std::string first_chars(std::string_view text, std::size_t count);

// The full lower-case mapping of the whole text (a character may become several; a final capital
// sigma becomes the final small sigma).
std::string lowercase(std::string_view text);
std::u32string lowercase(std::u32string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
std::u32string_view trim_white_space(std::u32string_view text);
// Empty or only white space.
bool is_blank(std::string_view text);

}  // namespace tovrinax::meeting_search
