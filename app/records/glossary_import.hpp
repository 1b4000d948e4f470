// The plain-text glossary import: one entry per line,
//   term | misheard forms | category | note
// with the ASCII "|" or the full-width "｜" between fields; only the term is required.
#pragma once

#include "records/glossary_term.hpp"

namespace tovrinax {

// Every readable line of the pasted text, in order; blank lines, "#" comments and lines without
// a term are skipped.
std::vector<TermInput> glossary_import_lines(std::string_view text);

// One line; nothing when it holds no term. Misheard forms are separated by any of
// "," "，" "、" ";" "；" "/".
std::optional<TermInput> parse_glossary_import_line(std::string_view line);

}  // namespace tovrinax
