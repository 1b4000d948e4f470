// Trimming as the records use it: white space is every Unicode White_Space character (so the
// ideographic space U+3000 and the no-break space count), not only ASCII.
#pragma once

#include <string_view>

namespace tovrinax {

std::string_view trim_whitespace(std::string_view text);

}  // namespace tovrinax
