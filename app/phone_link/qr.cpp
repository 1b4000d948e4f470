#include "phone_link/qr.hpp"

#include <qrencode.h>

#include <memory>

namespace tovrinax::phone_link {

std::optional<QrCode> encode_qr_text(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > max_qr_text_bytes) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->version > 20) return std::nullopt;
  QrCode out;
  out.version = code->version;
  out.size = code->width;
  out.rows.reserve(static_cast<std::size_t>(code->width));
  for (int row = 0; row < code->width; ++row) {
    std::string text(static_cast<std::size_t>(code->width), '0');
    for (int column = 0; column < code->width; ++column)
      if (code->data[row * code->width + column] & 1) text[static_cast<std::size_t>(column)] = '1';
    out.rows.push_back(std::move(text));
  }
  return out;
}

}  // namespace tovrinax::phone_link
