// Walking a text line by line, skipping blank lines (LF or CRLF line ends).
#pragma once

#include <optional>
#include <string_view>

namespace tovrinax {

struct LineCursor {
  std::string_view rest;  // the text not walked yet
};

// The next line that is not empty after trimming, trimmed; nothing once the text is used up.
std::optional<std::string_view> first_nonempty_line(LineCursor& lines);

}  // namespace tovrinax
