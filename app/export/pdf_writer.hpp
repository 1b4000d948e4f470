// The PDF writer: an export document laid out with Pango and drawn onto cairo's PDF surface, A4
// with the title heading every page and the page number in the footer. No display and no web
// view is involved, so it works headless as in the desktop session; the fonts are embedded as
// the font programs they are (subsets, never Type 3 glyph procedures: colour and bitmap fonts
// are left out), and since Pango hands cairo the text of every glyph cluster, the text layer
// gives back exactly the characters of the document. Ligatures are switched off so that no
// reader finds "ﬀ" where "ff" was written.
//
// Pango and cairo bring a dozen libraries (X11's among them), so the writer lives in a library of
// its own, "libtovrinax-pdf.so", that the program loads from its folder on the first PDF export.
#pragma once

#include "export/doc.hpp"
#include "export/languages.hpp"

#include <expected>
#include <string>

namespace tovrinax::export_docs {

struct PdfInput {
  const ExportDoc* document = nullptr;
  DocumentLanguages languages;
  WritingOfText writing_of;  // the East Asian tag a text's own letters decide, or empty
};

// The one table the library hands the program, found by its symbol's name.
struct PdfPieces {
  int version = 0;
  // The PDF file's bytes, or the reason it could not be made.
  std::expected<std::string, std::string> (*render)(const PdfInput& input) = nullptr;
};

// Raised whenever the table or the records it takes change, so a stale library is refused.
inline constexpr int pdf_pieces_version = 2;
inline constexpr const char* pdf_pieces_symbol = "tovrinax_pdf_pieces";
inline constexpr const char* pdf_library_name = "libtovrinax-pdf.so";

// In the program: loads the library on first use and renders the document with it.
std::expected<std::string, std::string> render_document_pdf(const ExportDoc& document, const DocumentLanguages& languages);

}  // namespace tovrinax::export_docs
