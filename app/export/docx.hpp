// The DOCX writer: one export document as a WordprocessingML package (nine parts in a ZIP archive
// built in memory), with fixed A4 page, styles, list numbering, a header with the title and a
// footer with the page number. Every table has its column grid, as the schema requires and DOCX
// libraries insist on, and the text carries the language tags of its writing.
#pragma once

#include "export/doc.hpp"
#include "export/languages.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::export_docs {

std::expected<std::vector<std::uint8_t>, std::string> build_docx(const ExportDoc& document,
                                                                const DocumentLanguages& languages);

// The document part and the numbering part.
std::pair<std::string, std::string> write_docx_body(const ExportDoc& document, const DocumentLanguages& languages);
// A run; `east_asian_tag` names its writing where it differs from the document's.
std::string write_docx_run(const DocRun& run, std::string_view east_asian_tag = {});
// The paragraph style of a heading level of the document model.
std::string docx_heading_style(int level);
std::string write_docx_paragraph(std::optional<std::string_view> style, std::string_view extra_properties,
                                 std::string_view runs_xml);

}  // namespace tovrinax::export_docs
