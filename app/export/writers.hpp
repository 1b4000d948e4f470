// The Markdown writer of the document model (files and notes), and the escaping of text for the
// XML of the DOCX writer.
#pragma once

#include "export/doc.hpp"

#include <string>
#include <string_view>

namespace tovrinax::export_docs {

std::string render_document_markdown(const ExportDoc& document);
std::string render_markdown_blocks(const Blocks& blocks);
// Emphasis is written so that CommonMark readers close it: white space, and punctuation next to a
// word, stays outside the markers ("**Name:** text", "**王小明**：text"). A literal run's markup
// characters are written after a backslash ("Bob \<CEO>", "\*Star\*"), as is the document's title.
std::string render_markdown_runs(const Runs& runs);

// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string escape_html(std::string_view text);

}  // namespace tovrinax::export_docs
