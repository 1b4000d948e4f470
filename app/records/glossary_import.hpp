// The plain-text glossary import: one entry per line,
//   term | misheard forms | category | note
// with the ASCII "|" or the full-width "｜" between fields; only the term is required.
#pragma once

#include "records/glossary_term.hpp"

namespace tovrinax {

// Reads a category field; the caller that knows the page's words in every language passes its own.
using GlossaryCategoryReader = Category (*)(std::string_view);

// Every readable line of the pasted text, in order; blank lines, "#" comments and lines without
// a term are skipped.
std::vector<TermInput> glossary_import_lines(std::string_view text,
                                             GlossaryCategoryReader read_category = parse_glossary_category);

// One line; nothing when it holds no term. Misheard forms are separated by any of
// "," "，" "、" ";" "；" "/".
std::optional<TermInput> parse_glossary_import_line(std::string_view line,
                                                    GlossaryCategoryReader read_category = parse_glossary_category);

}  // namespace tovrinax
