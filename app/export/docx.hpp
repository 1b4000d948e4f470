// The DOCX writer: one export document as a WordprocessingML package (nine parts in a ZIP archive
// built in memory), with fixed A4 page, styles, list numbering, a header with the title and a
// footer with the page number.
#pragma once

#include "export/doc.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::export_docs {

std::expected<std::vector<std::uint8_t>, std::string> build_docx(const ExportDoc& document);

// The document part and the numbering part.
std::pair<std::string, std::string> write_docx_body(const ExportDoc& document);
std::string write_docx_run(const DocRun& run);
std::string write_docx_paragraph(std::optional<std::string_view> style, std::string_view extra_properties,
                                 std::string_view runs_xml);

}  // namespace tovrinax::export_docs
