// The document formats of an export, by their lower-case names only ("PDF" is not a format).
#pragma once

#include "records/record.hpp"

namespace tovrinax {

enum class ExportFormat { pdf, docx, markdown, obsidian };
constexpr std::array<std::string_view, 4> variant_names(std::type_identity<ExportFormat>) {
  return {"pdf", "docx", "markdown", "obsidian"};
}

}  // namespace tovrinax
