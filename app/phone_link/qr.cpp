/*
 * Turns a short text into a QR code and hands it on as text rows. The encoder's two functions are
 * looked up in a library opened at run time, and that one lookup serves the later calls too. An
 * encoding checks the length, then asks for the library, then copies the modules out of the
 * encoder's own result.
 */
#include "phone_link/qr.hpp"

#include "core/log.hpp"
#include "platform/shared_library.hpp"

#include <qrencode.h>

#include <expected>
#include <memory>

namespace tovrinax::phone_link {
namespace {

// libqrencode's functions, from the library mapped at the first pairing code: linked, it was read
// in at every start, before the first answer.
struct QrencodeFunctions {
  decltype(&::QRcode_encodeData) encode_data;
  decltype(&::QRcode_free) free;
};

// The static runs the load once, also when several threads call together, and keeps the outcome:
// after a failure, later calls get the same error without a new try.
const std::expected<QrencodeFunctions, std::string>& qrencode() {
  static const auto loaded = []() -> std::expected<QrencodeFunctions, std::string> {
    auto handle = platform::open_shared_library(TOVRINAX_QRENCODE_LIBRARY);
    if (!handle) return std::unexpected(std::string(TOVRINAX_QRENCODE_LIBRARY) + " could not be loaded: " + handle.error());
    QrencodeFunctions f{};
    std::string error;
    platform::resolve_function(*handle, "libqrencode", "QRcode_encodeData", f.encode_data, error);
    platform::resolve_function(*handle, "libqrencode", "QRcode_free", f.free, error);
    if (!error.empty()) return std::unexpected(error);
    return f;
  }();
  return loaded;
}

}  // namespace

std::optional<QrCode> encode_qr_text(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > max_qr_text_bytes) return std::nullopt;
  const auto& library = qrencode();
  if (!library) {
    LOG_ERROR("app_lib::phone_link", "The pairing code cannot be drawn: {}", library.error());
    return std::nullopt;
  }
  // Version 0 asks for the smallest version that fits. The result goes back through the library's
  // own free function, on the early return below as well.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      library->encode_data(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                           QR_ECLEVEL_M),
      library->free);
  if (!code || code->version > 20) return std::nullopt;
  QrCode out;
  out.version = code->version;
  out.size = code->width;
  out.rows.reserve(static_cast<std::size_t>(code->width));
  for (int row = 0; row < code->width; ++row) {
    std::string text(static_cast<std::size_t>(code->width), '0');
    // The modules lie row by row with the dark flag in bit 0: at width 21, row 2, column 3 is
    // data[45].
    for (int column = 0; column < code->width; ++column)
      if (code->data[row * code->width + column] & 1) text[static_cast<std::size_t>(column)] = '1';
    out.rows.push_back(std::move(text));
  }
  return out;
}

}  // namespace tovrinax::phone_link
