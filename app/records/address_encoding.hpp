// Percent-encoding of values placed in the program's internal addresses.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

// For the detection popup's "detect-popup?kind=…&app=…&name=…": keeps A-Z a-z 0-9 - . _ and
// writes every other byte (UTF-8 bytes one by one) as %XX with upper-case digits.
std::string encode_query_value(std::string_view text);

// For the phone pairing address: as above, but "~" is kept too (RFC 3986's unreserved set).
std::string encode_pairing_value(std::string_view text);

}  // namespace tovrinax
