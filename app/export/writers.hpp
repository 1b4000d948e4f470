// The text writers of the document model: Markdown files and notes, and the HTML page that is
// printed to PDF.
#pragma once

#include "export/doc.hpp"

#include <string>
#include <string_view>

namespace tovrinax::export_docs {

std::string render_document_markdown(const ExportDoc& document);
std::string render_markdown_blocks(const Blocks& blocks);
std::string render_markdown_runs(const Runs& runs);

// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string escape_html(std::string_view text);
std::string render_html_runs(const Runs& runs);
// A self-contained A4 page: inline style sheet, no script, nothing loaded from elsewhere.
std::string render_print_html(const ExportDoc& document);

}  // namespace tovrinax::export_docs
