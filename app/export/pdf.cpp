/*
 * Turns an export document into PDF bytes through a function table that a separate library hands
 * out, fetched once and reused by later exports.
 */
#include "export/pdf_writer.hpp"

#include "platform/program_library.hpp"
#include "records/caught.hpp"

#include <mutex>

namespace tovrinax::export_docs {
namespace {

using Entry = const PdfPieces* (*)();

std::expected<const PdfPieces*, std::string> load_pdf_pieces() {
  auto entry = TRY(platform::program_library_symbol(pdf_library_name, pdf_pieces_symbol));
  const PdfPieces* pieces = reinterpret_cast<Entry>(entry)();
  // The version is compared before `render` is read, as a table of another version may not keep
  // that field in the same place.
  if (!pieces || pieces->version != pdf_pieces_version || !pieces->render)
    return std::unexpected(std::string(pdf_library_name) + " does not match this program");
  return pieces;
}

}  // namespace

std::expected<std::string, std::string> render_document_pdf(const ExportDoc& document, const DocumentLanguages& languages) {
  // Loaded on the first PDF export only, so a start maps none of Pango's and cairo's libraries.
  static std::once_flag once;
  static std::expected<const PdfPieces*, std::string> pieces = std::unexpected(std::string());
  // A load that returns an error is kept like a success: later exports get the same error without
  // another try, until the program restarts.
  std::call_once(once, [] { pieces = load_pdf_pieces(); });
  if (!pieces) return std::unexpected(pieces.error());
  // The input points at the caller's document, which must outlive the render call.
  PdfInput input{&document, languages,
                 [spoken = languages.spoken](std::string_view text) { return east_asian_tag_in(text, spoken); }};
  return (*pieces)->render(input);
}

}  // namespace tovrinax::export_docs
