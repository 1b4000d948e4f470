/*
 * Takes lines off the front of the cursor until one has text left after trimming. The returned
 * view points into the walked text, which must outlive it.
 */
#include "records/text_lines.hpp"

#include "records/text_basics.hpp"

namespace tovrinax {

std::optional<std::string_view> first_nonempty_line(LineCursor& lines) {
  while (!lines.rest.empty()) {
    std::string_view line = lines.rest;
    if (auto end = line.find('\n'); end != std::string_view::npos) {
      line = line.substr(0, end);
      lines.rest.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    } else {
      lines.rest = {};  // the last line needs no line end
    }
    line = trim_whitespace(line);
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

}  // namespace tovrinax
